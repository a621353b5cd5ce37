// An update installed through the development host: the host runs from a program folder of
// its own, the release replaces that folder, and the same process starts again from the new
// files after its ordinary exit has stopped the harness.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "devhost/dev_host_calls.hpp"
#include "fakes/kiv_server/release_routes.hpp"
#include "support/run_tool.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads in binary mode so that archive bytes arrive unchanged; a file that cannot be opened gives
// an empty string.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// mode is set. The mode replaces the existing bits, which makes the result independent of the
// umask.
void put_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode, fs::perm_options::replace);
}

// The children of a process, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Process folders have purely numeric names; other entries of /proc are passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last one. For "42 (a) b) S 7" the rest is "S 7", giving state S and parent
    // 7.
    const auto after = text.rfind(')');
    // A process that ended after the folder was listed leaves no text to parse and is skipped.
    if (after == std::string::npos || after + 2 >= text.size()) continue;
    std::istringstream rest(text.substr(after + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // A zombie has already exited and merely awaits its parent, so it does not count as a running
    // child.
    if (ppid == parent && state != 'Z') found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// Signal 0 sends nothing and just probes; the negative number addresses a whole process group, so
// the pid passed in has to be that of a group leader. Polls 400 times at 25 ms, about 10 seconds,
// before giving up.
bool group_gone(pid_t group) {
  for (int i = 0; i < 400; ++i) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// Builds an installed program and a signed release, serves the release over TLS, installs it
// through the running host, and then checks the restarted process, the replaced folder and the
// stopped harness.
TEST(UpdateThroughDevHost, TheSameProcessStartsAgainFromTheInstalledFiles) {
  testing::ScopedTempHome home;
  testing::ScopedTempDir dir;
  testing::ScopedEnv env;
  const fs::path program = dir.path() / "apps/kiv";

  // The installed program: a link to this build's host, with the fake harness beside it.
  fs::create_directories(program / "resources/KivSidecar/dist");
  // A hard link has a path of its own inside the program folder, where a symbolic link would
  // resolve to the build folder. It cannot cross file systems, so the error is caught and a copy
  // made instead.
  std::error_code not_linked;
  fs::create_hard_link(testing::dev_host_binary(), program / "kiv_dev_host", not_linked);
  if (not_linked) fs::copy_file(testing::dev_host_binary(), program / "kiv_dev_host");
  fs::create_symlink(fs::path(KIV_FAKES_DIR) / "sidecar/main.js", program / "resources/KivSidecar/dist/main.js");
  put_file(dir.path() / "runtime/src/runtime/main.js", "// stub runtime\n");
  // Set before the host is launched, because a process receives its environment at start.
  env.set("KIV_AE_MCP_SERVER_ROOT", (dir.path() / "runtime").string());
  env.set("KIV_NODE_PATH", "/usr/bin/node");
  env.set("KIV_FAKE_SIDECAR_MODE", "echo");
  env.set("KIV_FAKE_SIDECAR_RECORD", (dir.path() / "record").string());

  // The release: a program that marks its start and then runs this build's host.
  const fs::path release = dir.path() / "release";
  // exec replaces the shell with the host, so the pid stays the same, and "$@" hands on the
  // arguments the script was started with.
  put_file(release / "kiv_dev_host",
           "#!/bin/sh\necho KIV_RELEASE_STARTED\nexec '" + testing::dev_host_binary() + "' \"$@\"\n",
           fs::perms(0755));
  put_file(release / "resources/release-marker.txt", "0.11.0");
  const fs::path archive = dir.path() / "kiv-linux-x86_64.tar.gz";
  // Packing "." puts the release files at the top of the archive, without an enclosing folder.
  testing::run_tool_ok({"tar", "-czf", archive.string(), "-C", release.string(), "."});
  // -W creates the key without a password, so neither this step nor the signing stops at a prompt.
  testing::run_tool_ok({"minisign", "-G", "-W", "-p", (dir.path() / "key.pub").string(), "-s",
                        (dir.path() / "key.sec").string()});
  testing::run_tool_ok({"minisign", "-S", "-s", (dir.path() / "key.sec").string(), "-m", archive.string(), "-x",
                        (dir.path() / "release.minisig").string()});
  const std::string signature = base64_encode(file_text(dir.path() / "release.minisig"));
  const std::string pubkey = base64_encode(file_text(dir.path() / "key.pub"));

  const auto certificate = testing::make_test_certificate(dir.path());
  // Starts without a script because the manifest needs base_url(), whose port is known once the
  // server is bound.
  testing::FakeBackend server({}, &certificate);
  server.set_script(testing::release_routes(
      testing::manifest_reply(testing::release_manifest(server.base_url(), "0.11.0", signature)),
      testing::ScriptedReply{.body = file_text(archive)}));

  // The certificate is self-signed, so the host is given it as its CA file. The placeholders in
  // the endpoint are passed on as literal text.
  testing::DevHostProcess host(testing::DevHostProcess::Copy{{
      (program / "kiv_dev_host").string(), "--resource-dir", program.string(), "--updater-endpoint",
      server.base_url() + "/api/app/releases/updater/{{target}}/{{arch}}/{{current_version}}?channel=stable",
      "--updater-pubkey", pubkey, "--updater-ca-file", certificate.certificate.string()}});
  host.read_banner();

  EXPECT_EQ(testing::invoke_command(host, "harness_warmup", Json::object()), (Json{{"ok", true}, {"value", nullptr}}));
  std::vector<pid_t> sidecars;
  // The harness pids are collected before the install, so that the same processes can be checked
  // after the restart.
  for (int i = 0; i < 400 && sidecars.empty(); ++i) {
    sidecars = children_of(host.pid());
    if (sidecars.empty()) std::this_thread::sleep_for(25ms);
  }
  // With an empty list the group_gone loop below would pass without checking anything.
  ASSERT_FALSE(sidecars.empty());

  EXPECT_EQ(testing::invoke_command(host, "install_kiv_update", Json::object()),
            (Json{{"ok", true},
                  {"value", {{"installed", true}, {"ok", true}, {"restartRequired", false}, {"version", "0.11.0"}}}}));

  // The same process: first the release's own line, then the host's banner again.
  EXPECT_TRUE(host.wait_for_line("KIV_RELEASE_STARTED", 60s));
  // Saved first, because read_banner() replaces host.token; a different token shows that the host
  // really started anew.
  const std::string old_token = host.token;
  host.read_banner();
  EXPECT_NE(host.token, old_token);
  EXPECT_EQ(file_text(program / "resources/release-marker.txt"), "0.11.0");
  // The release has no such folder, so its absence shows that the old tree was replaced and not
  // merged into.
  EXPECT_FALSE(fs::exists(program / "resources/KivSidecar"));
  for (const pid_t sidecar : sidecars) EXPECT_TRUE(group_gone(sidecar)) << sidecar;
  EXPECT_EQ(testing::invoke_command(host, "harness_status", Json::object())["ok"], true);

  const int status = host.stop(SIGTERM);
  // The host must end by its own exit with code 0; being killed by the signal would fail here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> beside;
  // Nothing may remain next to the program folder: a leftover backup or unpacking folder would add
  // a second name.
  for (const auto& entry : fs::directory_iterator(program.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"kiv"});
}

}  // namespace
}  // namespace kiv
