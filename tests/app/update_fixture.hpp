#pragma once

// What the update tests share: signing keys and signatures made by the minisign program,
// release archives made by GNU tar, a program folder to replace, the fake Kiv-Server with
// its release routes over TLS, and an application whose updater points at all of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_fixture.hpp"
#include "app/updater_service.hpp"
#include "base/base64.hpp"
#include "fakes/kiv_server/release_routes.hpp"
#include "platform/fs_fixture.hpp"
#include "support/run_tool.hpp"

namespace kiv::testing {

namespace fs = std::filesystem;

struct SigningKey {
  fs::path secret_file;
  std::string pubkey_base64;  // the public key file as the updater's setting holds it
};

inline SigningKey make_signing_key(const fs::path& dir) {
  fs::create_directories(dir);
  run_tool_ok({"minisign", "-G", "-W", "-p", (dir / "key.pub").string(), "-s", (dir / "key.sec").string()});
  return {dir / "key.sec", base64_encode(read_file(dir / "key.pub"))};
}

// Base64 of the signature file of `file`; prehashed unless `legacy`.
inline std::string sign_file(const SigningKey& key, const fs::path& file, bool legacy = false,
                             const std::string& trusted_comment = "timestamp:1 file:kiv-linux-x86_64.tar.gz") {
  const fs::path signature = file.string() + ".minisig";
  fs::remove(signature);
  std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret_file.string(), "-m", file.string(),
                                   "-x",       signature.string(), "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  run_tool_ok(argv);
  return base64_encode(read_file(signature));
}

// A gzip tar of the folder's contents, as a release is packed.
inline std::string pack_release(const fs::path& folder, const fs::path& archive, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"tar", "-czf", archive.string(), "-C", folder.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(".");
  run_tool_ok(argv);
  return read_file(archive);
}

// Every entry below the folder: kind, permission bits and content (or link target).
inline std::map<std::string, std::string> folder_listing(const fs::path& folder) {
  std::map<std::string, std::string> listing;
  if (!fs::exists(folder)) return listing;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string description = std::to_string(info.st_mode & 07777) + " ";
    if (entry.is_symlink()) description += "link " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory()) description += "folder";
    else description += "file " + read_file(entry.path());
    listing[fs::relative(entry.path(), folder).string()] = description;
  }
  return listing;
}

// Plenty of room on one volume for every path.
inline std::expected<VolumeSpace, std::string> roomy_volume(const fs::path&) {
  return VolumeSpace{"/", "1", std::uint64_t{1} << 40};
}

class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest()
      : certificate_(make_test_certificate(tree_.dir("tls"))),
        server_(std::make_unique<FakeBackend>(ReplyScript{}, &certificate_)),
        key_(make_signing_key(tree_ / "key")) {
    program_ = tree_.dir("apps/kiv");
    tree_.file("apps/kiv/kiv", "the installed program");
    fs::permissions(program_ / "kiv", fs::perms(0755), fs::perm_options::replace);
    tree_.file("apps/kiv/resources/shared.txt", "installed resources");
    tree_.file("apps/kiv/resources/installed-only.txt", "only in the installed version");
    tree_.dir("tmp");
    settings_ = std::make_shared<UpdaterSettings>();
    settings_->endpoints = {server_->base_url() +
                            "/api/app/releases/updater/{{target}}/{{arch}}/{{current_version}}?channel=stable"};
    settings_->pubkey = key_.pubkey_base64;
    settings_->ca_file = certificate_.certificate;
    settings_->executable = program_ / "kiv";
    settings_->temp_dir = tree_ / "tmp";
    settings_->query_volume = roomy_volume;
    app_.handle().manage(settings_);
  }

  // A release folder with a new program, changed and new resources; packed and signed.
  struct Release {
    std::string archive;
    std::string signature;
    std::map<std::string, std::string> listing;
  };
  Release make_release(const std::string& name, std::vector<std::string> tar_extra = {}, bool legacy = false) {
    const fs::path folder = tree_.dir("releases/" + name);
    tree_.file("releases/" + name + "/kiv", "the new program");
    fs::permissions(folder / "kiv", fs::perms(0755), fs::perm_options::replace);
    tree_.file("releases/" + name + "/resources/shared.txt", "new resources");
    tree_.file("releases/" + name + "/resources/release-marker.txt", name);
    const fs::path archive = tree_ / ("releases/" + name + ".tar.gz");
    Release release{pack_release(folder, archive, std::move(tar_extra)), "", folder_listing(folder)};
    release.signature = sign_file(key_, archive, legacy);
    return release;
  }

  // The fake offers `version` with the signature and answers the download with `download`.
  void offer(const std::string& version, const std::string& signature, ScriptedReply download) {
    server_->set_script(release_routes(manifest_reply(release_manifest(server_->base_url(), version, signature)),
                                       std::move(download)));
  }

  CommandResult call_command(std::string_view name) {
    auto outcome = call(app_.dispatcher(), name, Json::object(), std::chrono::seconds(60));
    if (!outcome.reply) return command_error("no answer");
    return *outcome.reply;
  }

  // The "kiv-updater-progress" payloads so far.
  std::vector<Json> progress_events() {
    std::vector<Json> found;
    for (const auto& [name, payload] : shell_->events()) {
      if (name == "kiv-updater-progress") found.push_back(Json::parse(payload));
    }
    return found;
  }

  // Nothing but the program folder beside it, and nothing left in the temporary folder.
  void expect_no_leftovers() {
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(program_.parent_path())) beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"kiv"});
    EXPECT_TRUE(fs::is_empty(tree_ / "tmp"));
  }

  TempTree tree_;
  TestCertificate certificate_;
  std::unique_ptr<FakeBackend> server_;
  SigningKey key_;
  fs::path program_;
  std::shared_ptr<UpdaterSettings> settings_;
  std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
  Application app_{"/nonexistent", shell_};
};

}  // namespace kiv::testing
