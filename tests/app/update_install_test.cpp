// Installing an offered release: progress events, the signature, the archive's rules, the
// room on the disks, and the program folder that is either replaced whole or left as it was.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/minisign_verify.hpp"
#include "app/update_commands.hpp"
#include "app/update_fixture.hpp"
#include "app/update_guard.hpp"
#include "app/update_space.hpp"

namespace kiv {
namespace {

using testing::ScriptedReply;
namespace fs = std::filesystem;

class UpdateInstall : public testing::UpdateTest {
 protected:
  // Waits until the shell has been asked to restart (it happens after the answer).
  bool restart_requested() {
    for (int i = 0; i < 400 && shell_->restarts() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return shell_->restarts() == 1;
  }
};

TEST_F(UpdateInstall, ReplacesTheProgramFolderAndRestartsAfterAnswering) {
  const auto release = make_release("new");
  offer("0.11.0", release.signature, ScriptedReply{.body = release.archive, .content_type = "application/gzip"});
  EXPECT_EQ(call_command("install_kiv_update"),
            (Json{{"installed", true}, {"ok", true}, {"restartRequired", false}, {"version", "0.11.0"}}));
  EXPECT_EQ(testing::folder_listing(program_), release.listing);
  expect_no_leftovers();

  const auto events = progress_events();
  ASSERT_GE(events.size(), 3u);
  for (std::size_t i = 0; i + 2 < events.size(); ++i) EXPECT_EQ(events[i]["phase"], "downloading") << events[i];
  EXPECT_EQ(events[events.size() - 3]["downloadedBytes"], release.archive.size());
  EXPECT_EQ(events[events.size() - 3]["percent"], 100.0);
  EXPECT_EQ(events[events.size() - 2], (Json{{"phase", "verifying"}}));
  EXPECT_EQ(events.back(), (Json{{"phase", "installed"}, {"version", "0.11.0"}}));
  const auto download = server_->requests().back();
  EXPECT_EQ(download.path, testing::kReleaseDownloadPath);
  EXPECT_EQ(download.header("Accept"), "application/octet-stream");
  EXPECT_TRUE(restart_requested());
  EXPECT_FALSE(update_operation_running());
}

TEST_F(UpdateInstall, EveryPieceIsReportedThenOneVerifyingEvent) {
  // 1000 signed bytes in pieces of 300, 300 and 400; each piece leaves once the event of the
  // one before it has been seen, so the pieces cannot merge on the way.
  const std::string body = std::string(1000, 'k');
  tree_.file("body.bin", body);
  const auto signature = testing::sign_file(key_, tree_ / "body.bin");
  const auto wait_for_events = [this](std::size_t count) {
    for (int i = 0; i < 800 && progress_events().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  };
  offer("0.11.0", signature,
        ScriptedReply{.chunks = {body.substr(0, 300), body.substr(300, 300), body.substr(600)},
                      .declare_length = true,
                      .before_chunk = wait_for_events});
  const auto before = testing::folder_listing(program_);
  const auto answer = call_command("install_kiv_update");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().get<std::string>().starts_with("Kiv update install failed: ")) << answer.error();
  const auto event = [](std::uint64_t downloaded, double percent) {
    return Json{{"downloadedBytes", downloaded}, {"percent", percent}, {"phase", "downloading"},
                {"totalBytes", 1000}, {"version", "0.11.0"}};
  };
  EXPECT_EQ(progress_events(),
            (std::vector<Json>{event(300, 30.0), event(600, 60.0), event(1000, 100.0), {{"phase", "verifying"}}}));
  EXPECT_EQ(testing::folder_listing(program_), before);
  expect_no_leftovers();
  EXPECT_EQ(shell_->restarts(), 0);
}

TEST_F(UpdateInstall, WithoutContentLengthTheTotalAndPercentAreNull) {
  const auto release = make_release("chunked");
  const auto half = release.archive.size() / 2;
  offer("0.11.0", release.signature,
        ScriptedReply{.chunks = {release.archive.substr(0, half), release.archive.substr(half)}});
  ASSERT_TRUE(call_command("install_kiv_update"));
  const auto events = progress_events();
  ASSERT_GE(events.size(), 3u);
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i]["totalBytes"], nullptr);
    EXPECT_EQ(events[i]["percent"], nullptr);
  }
  EXPECT_EQ(events[events.size() - 3]["downloadedBytes"], release.archive.size());
}

TEST_F(UpdateInstall, RefusalsLeaveTheProgramFolderAsItWas) {
  const auto release = make_release("good");
  const auto other_key = testing::make_signing_key(tree_ / "other-key");
  const auto other_signature = testing::sign_file(other_key, tree_ / "releases/good.tar.gz");
  std::string flipped = release.archive;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  // The trusted comment is edited after signing: the global signature no longer holds.
  std::string signature_file = *base64_decode(release.signature);
  signature_file.replace(signature_file.find("timestamp:1"), 11, "timestamp:2");
  const std::string edited_comment = base64_encode(signature_file);

  const auto signed_archive = [&](const std::string& name, std::vector<std::string> tar_extra) {
    return make_release(name, std::move(tar_extra));
  };
  const auto parent_entry = signed_archive("parent", {"--transform", "s,^\\./resources/release-marker\\.txt,../x,"});
  const auto absolute_entry =
      signed_archive("absolute", {"-P", "--transform", "s,^\\./resources/release-marker\\.txt,/tmp/kiv-x,"});
  tree_.dir("releases/linked");
  fs::create_symlink("kiv", tree_ / "releases/linked/shortcut");
  const auto linked = signed_archive("linked", {});
  const auto no_program = signed_archive("no-program", {"--exclude", "./kiv"});

  const std::string download_failed = "Kiv update download failed: ";
  const std::string install_failed = "Kiv update install failed: ";
  const struct {
    std::string name;
    std::string version;
    std::string signature;
    ScriptedReply download;
    std::string failure;  // the answer starts with it
    bool events;          // whether download events were sent
  } cases[] = {
      {"flipped byte", "0.11.0", release.signature, {.body = flipped},
       download_failed + "The signature verification failed", true},
      {"another key", "0.11.0", other_signature, {.body = release.archive},
       download_failed + "the signature was made with another key than the updater's", true},
      {"edited trusted comment", "0.11.0", edited_comment, {.body = release.archive},
       download_failed + "The signature verification failed: the trusted comment", true},
      {"truncated body", "0.11.0", release.signature, {.body = release.archive.substr(0, release.archive.size() / 2)},
       download_failed + "The signature verification failed", true},
      {"404", "0.11.0", release.signature, {.status = 404, .body = "missing"},
       download_failed + "Download request failed with status: 404 Not Found", false},
      {"headers then silence", "0.11.0", release.signature, {.stall_body = true},
       "Kiv update download made no progress for 180 seconds. Please retry.", false},
      {"parent entry", "0.11.0", parent_entry.signature, {.body = parent_entry.archive},
       install_failed + "the release holds a name that leaves its folder: ../x", true},
      {"absolute entry", "0.11.0", absolute_entry.signature, {.body = absolute_entry.archive},
       install_failed + "the release holds an absolute name: /tmp/kiv-x", true},
      {"link entry", "0.11.0", linked.signature, {.body = linked.archive},
       install_failed + "the release holds a link: ./shortcut", true},
      {"no program", "0.11.0", no_program.signature, {.body = no_program.archive},
       install_failed + "the release does not hold the program kiv", true},
      {"no newer release", "0.10.0", release.signature, {.body = release.archive},
       "Kiv is already on the latest available release.", false},
  };
  const auto before = testing::folder_listing(program_);
  for (const auto& c : cases) {
    const std::size_t events_before = progress_events().size();
    offer(c.version, c.signature, c.download);
    // Only the silent server is given a short stall limit; the others must never reach it.
    const bool silent = c.download.stall_body;
    settings_->download_stall = silent ? std::chrono::nanoseconds(std::chrono::milliseconds(300))
                                       : std::chrono::nanoseconds(std::chrono::seconds(180));
    settings_->stall_poll = silent ? std::chrono::nanoseconds(std::chrono::milliseconds(20))
                                   : std::chrono::nanoseconds(std::chrono::seconds(5));
    const auto answer = call_command("install_kiv_update");
    ASSERT_FALSE(answer) << c.name;
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(c.failure)) << c.name << ": " << answer.error();
    EXPECT_EQ(testing::folder_listing(program_), before) << c.name;
    expect_no_leftovers();
    EXPECT_EQ(progress_events().size() > events_before, c.events) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/kiv-x"));
    EXPECT_FALSE(fs::exists(tree_ / "apps/x"));
  }
  EXPECT_EQ(shell_->restarts(), 0);
}

TEST_F(UpdateInstall, TooLittleRoomStopsBeforeTheDownload) {
  const auto release = make_release("roomless");
  offer("0.11.0", release.signature, ScriptedReply{.body = release.archive});
  settings_->query_volume = [](const fs::path&) -> std::expected<VolumeSpace, std::string> {
    return VolumeSpace{"/", "7", kSharedVolumeRequiredBytes - 1};
  };
  EXPECT_EQ(call_command("install_kiv_update"),
            command_error(R"({"availableMiB":2367,"code":"WINDOWS_UPDATE_INSUFFICIENT_SPACE","requiredMiB":2368,"volume":"/"})"));
  EXPECT_EQ(server_->requests().size(), 1u);  // the check only
  EXPECT_TRUE(progress_events().empty());
}

TEST(InstallationDrive, NeedsRoomByWhetherTheFoldersShareAVolume) {
  const auto volumes = [](std::uint64_t temp_free, std::uint64_t install_free, bool shared) -> VolumeQuery {
    return [=](const fs::path& path) -> std::expected<VolumeSpace, std::string> {
      if (path == "/tmp") return VolumeSpace{"/", "1", temp_free};
      return VolumeSpace{shared ? "/" : "/opt", shared ? "1" : "2", install_free};
    };
  };
  const std::expected<fs::path, std::string> executable = fs::path("/opt/kiv/kiv_desktop");
  const auto shortfall = [](std::uint64_t available, std::uint64_t required, const char* volume) {
    return std::unexpected(Json{{"availableMiB", available},
                                {"code", "WINDOWS_UPDATE_INSUFFICIENT_SPACE"},
                                {"requiredMiB", required},
                                {"volume", volume}}
                               .dump());
  };
  constexpr std::uint64_t MiB = kMiB;
  EXPECT_TRUE(check_installation_drive("/tmp", executable, volumes(2368 * MiB, 2368 * MiB, true)));
  EXPECT_EQ(check_installation_drive("/tmp", executable, volumes(2368 * MiB - 1, 2368 * MiB - 1, true)),
            shortfall(2367, 2368, "/"));
  EXPECT_TRUE(check_installation_drive("/tmp", executable, volumes(1600 * MiB, 1024 * MiB, false)));
  EXPECT_EQ(check_installation_drive("/tmp", executable, volumes(1700 * MiB, 900 * MiB, false)),
            shortfall(900, 1024, "/opt"));
  EXPECT_EQ(check_installation_drive("/tmp", executable, volumes(1599 * MiB, 100 * MiB, false)),
            shortfall(1599, 1600, "/"));

  const VolumeQuery failing = [](const fs::path& path) -> std::expected<VolumeSpace, std::string> {
    if (path == "/tmp") return VolumeSpace{"/", "1", 1 << 30};
    return std::unexpected(volume_query_failure(path.string()));
  };
  EXPECT_EQ(check_installation_drive("/tmp", executable, failing),
            std::unexpected(std::string("无法检查磁盘 /opt/kiv 的可用空间。 / Could not check free space on /opt/kiv.")));
  EXPECT_EQ(check_installation_drive("/tmp", std::unexpected(std::string("No such file or directory (os error 2)")),
                                     volumes(1, 1, true)),
            std::unexpected(std::string(
                "无法检查安装磁盘。 / Could not check installation drive: No such file or directory (os error 2)")));
  EXPECT_EQ(check_installation_drive("/tmp", fs::path("kiv"), volumes(1 << 30, 1 << 30, true)),
            std::unexpected(std::string("无法找到安装目录。 / Could not locate installation directory.")));
}

TEST(VolumeSpaceQuery, AgreesWithStat) {
  const testing::TempTree tree;
  const auto space = query_volume_space(tree.root());
  ASSERT_TRUE(space) << space.error();
  const auto mount = testing::run_tool_ok({"stat", "-c", "%m", tree.root().string()});
  EXPECT_EQ(space->root + "\n", mount);
  const auto device = testing::run_tool_ok({"stat", "-c", "%d", tree.root().string()});
  EXPECT_EQ(space->volume_name + "\n", device);
  const auto free_text = testing::run_tool_ok({"stat", "-f", "-c", "%a %S", tree.root().string()});
  std::uint64_t blocks = 0, block_size = 0;
  std::sscanf(free_text.c_str(), "%lu %lu", &blocks, &block_size);
  // Other programs write meanwhile: the two readings agree to within a little.
  const auto reported = blocks * block_size;
  const auto difference = reported > space->free_bytes ? reported - space->free_bytes : space->free_bytes - reported;
  EXPECT_LT(difference, 512 * kMiB) << reported << " vs " << space->free_bytes;
  EXPECT_EQ(query_volume_space(tree / "missing"),
            std::unexpected(volume_query_failure((tree / "missing").string())));
}

TEST(MinisignSignatures, BothFormsVerifyAndEveryAlterationIsRefused) {
  const testing::TempTree tree;
  const auto key = testing::make_signing_key(tree / "key");
  const auto other = testing::make_signing_key(tree / "other");
  const auto file = tree.file("release.bin", std::string(5000, 'r'));
  const auto public_key = parse_minisign_public_key(key.pubkey_base64);
  ASSERT_TRUE(public_key) << public_key.error();
  for (const bool legacy : {false, true}) {
    const auto signature = testing::sign_file(key, file, legacy);
    EXPECT_TRUE(verify_minisign_file(file, signature, *public_key)) << legacy;
    EXPECT_EQ(verify_minisign_file(file, testing::sign_file(other, file, legacy), *public_key),
              std::unexpected(std::string("the signature was made with another key than the updater's")));
    const auto altered = tree.file("altered.bin", std::string(4999, 'r') + "s");
    EXPECT_EQ(verify_minisign_file(altered, signature, *public_key),
              std::unexpected(std::string(kSignatureVerificationFailed)));
  }
  EXPECT_FALSE(verify_minisign_file(file, "not base64!", *public_key));
  EXPECT_FALSE(verify_minisign_file(file, base64_encode("untrusted comment: x\nAAAA\n"), *public_key));
  EXPECT_FALSE(parse_minisign_public_key(base64_encode("just text")));
}

}  // namespace
}  // namespace kiv
