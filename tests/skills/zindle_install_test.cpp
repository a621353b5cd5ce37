// Installing a Zindle Skill against the fake Kiv-Server: digests, refusals before any
// request, replacing a copy, the cover from a second server, failed steps of the move,
// the failed report, and the id the listing keys the Skill by.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/sha256.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "fakes/kiv_server/zindle_routes.hpp"
#include "platform/fs_fixture.hpp"
#include "platform/known_folders.hpp"
#include "skill_fixture.hpp"
#include "skills/skill_listing.hpp"
#include "skills/zindle_install.hpp"
#include "support/run_tool.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The eight bytes of the PNG signature followed by plain text. Nothing here needs a picture that
// decodes; the cached cover only has to match these bytes exactly.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "cover";

// Drives the install command against two local servers, one for the backend and one for the cover.
// The members are ordered on purpose: the handler of server_ reads mutex_, package_ and overrides_
// through this, so they are built before it and destroyed after it. Tests change the replies by
// editing package_ or overrides_ between installs.
class ZindleInstall : public testing::KivSkills {
 protected:
  // The manifest inside the archive says "packaged-name" while the Skill's id is "sid". The two
  // differ so that a test can tell which one names the folder and which one keys the state.
  ZindleInstall() {
    package_ = {"sid", "1.0", make_archive("---\nname: packaged-name\n---\n"), ""};
    // A blank coverUrl gives way to coverImageUrl.
    overrides_["/api/zindle/skills/sid"] = {
        .status = 200, .body = Json{{"coverUrl", " "}, {"coverImageUrl", cover_.base_url() + "/c.png"}}.dump()};
  }

  // A gzip tar whose one top folder holds SKILL.md, plus a loose top-level file.
  std::string make_archive(const std::string& skill_md) {
    // Clears what an earlier call wrote, so a second archive in the same test holds just the files
    // written below.
    const fs::path source = home_.root() / "archive-source";
    fs::remove_all(source);
    write_file(source / "pkg" / "SKILL.md", skill_md);
    write_file(source / "pkg" / "scripts" / "run.py", "print()");
    write_file(source / "loose.txt", "x");
    const fs::path archive = home_.root() / "skill.tar.gz";
    // With -C the entries are stored relative to the source folder, as "pkg/..." and "loose.txt",
    // not under the temporary path.
    testing::run_tool_ok({"tar", "-czf", archive.string(), "-C", source.string(), "pkg", "loose.txt"});
    return testing::read_file(archive);
  }

  // Picks an answer in order: a scripted override for the exact path, then the normal route built
  // from package_, then a 404. The lock covers the whole choice, so a test that swaps the archive
  // or a reply cannot be seen halfway through.
  testing::ScriptedReply reply(const testing::RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (const auto route = overrides_.find(request.path); route != overrides_.end()) return route->second;
    return testing::zindle_route(package_, request)
        .value_or(testing::ScriptedReply{.status = 404, .body = R"({"error":"missing"})"});
  }

  // Goes through the command by name with JSON arguments, so argument decoding and the JSON form
  // of errors are tested too. Use install_with when a step has to be replaced.
  CommandResult install(const Json& request) {
    return call("backend_install_zindle_skill", {{"config", config()}, {"request", request}});
  }
  // Calls the function directly because the seams cannot travel in JSON. Keys in extra overwrite
  // the default id and version, and a request that does not decode makes value() throw, which
  // fails the test.
  std::expected<Json, std::string> install_with(const ZindleInstallSeams& seams, const Json& extra = Json::object()) {
    Json request{{"skillId", "sid"}, {"version", "1.0"}};
    request.update(extra);
    const Json args{{"config", config()}, {"request", request}};
    return backend_install_zindle_skill(app_, records::decode_argument<BackendCommandConfig>(args, "t", "config").value(),
                                        records::decode_argument<ZindleInstallRequest>(args, "t", "request").value(),
                                        seams);
  }
  // Passing nullopt leaves the token key out altogether rather than setting it to null.
  Json config(std::optional<std::string> token = "access-1") const {
    Json config{{"baseUrl", server_.base_url()}, {"installationId", "install-1"}, {"modelId", "m"}};
    if (token) config["authorizationToken"] = *token;
    return config;
  }
  fs::path downloads() const { return *app_data_dir() / "ZindleDownloads"; }
  std::size_t download_count() const {
    std::size_t count = 0;
    for (const auto& r : server_.requests()) count += r.path.ends_with("/download");
    return count;
  }

  // Guards package_ and overrides_. A test that edits either one after requests have started takes
  // this lock, as reply does.
  std::mutex mutex_;
  testing::ZindlePackage package_;
  std::map<std::string, testing::ScriptedReply> overrides_;
  testing::FakeBackend cover_{[](const testing::RecordedRequest&) {
    return testing::ScriptedReply{.status = 200, .body = kPng, .content_type = "image/png"};
  }};
  testing::FakeBackend server_{[this](const testing::RecordedRequest& request) { return reply(request); }};
};

TEST_F(ZindleInstall, InstallsTheArchiveCachesTheCoverStoresTheStateAndReports) {
  const std::string digest = sha256_hex(package_.archive);
  // The padded id and the prefixed digest check normalisation: the result must hold "sid" and the
  // bare hex digits.
  const Json result = install({{"skillId", " sid "}, {"version", "1.0"}, {"archiveSha256", "sha256:" + digest}}).value();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["skillId"], "sid");
  EXPECT_EQ(result["archiveSha256"], digest);
  EXPECT_EQ(result["manifest"], (Json{{"skillId", "sid"}, {"version", "1.0"}}));
  const Json report_body{{"skillId", "sid"}, {"version", "1.0"}, {"status", "enabled"}};
  EXPECT_EQ(result["installState"], (Json{{"recorded", report_body}}));
  EXPECT_EQ(result["coverCached"], true);
  EXPECT_EQ(result["installPath"], (user_root() / "sid").string());
  // The archive has this file at pkg/scripts/run.py, so the top folder is dropped and its contents
  // land directly in the folder named by the id.
  EXPECT_EQ(testing::read_file(user_root() / "sid" / "scripts" / "run.py"), "print()");
  EXPECT_EQ(testing::read_file(user_root() / "sid" / ".kiv-zindle-cover.png"), kPng);
  EXPECT_FALSE(fs::exists(user_root() / "loose.txt"));
  // is_empty throws on a missing path, so this asserts both that the folder still exists and that
  // the downloaded archive is gone from it.
  EXPECT_TRUE(fs::is_empty(downloads()));

  // The cover server saw none of the backend's headers.
  const auto cover_request = cover_.requests().at(0);
  EXPECT_FALSE(cover_request.header("Authorization"));
  EXPECT_FALSE(cover_request.header("x-kiv-installation-id"));
  const auto report = server_.requests().back();
  EXPECT_EQ(report.path, "/api/zindle/install-state");
  EXPECT_EQ(Json::parse(report.body), report_body);

  // The state and the listing key the Skill by its manifest's name, as a Zindle Skill.
  const Json state = Json::parse(testing::read_file(state_file()));
  EXPECT_EQ(state["packaged-name"]["version"], "1.0");
  EXPECT_EQ(state["packaged-name"]["enabled"], true);
  const Json listed = call("list_local_skills", Json::object()).value();
  ASSERT_EQ(listed["skills"].size(), 1u);
  EXPECT_EQ(listed["skills"][0]["id"], "packaged-name");
  EXPECT_EQ(listed["skills"][0]["source"], "zindle");
}

TEST_F(ZindleInstall, DigestsAreComparedAfterTheOptionalPrefixAndAMismatchLeavesNoTrace) {
  const std::string digest = sha256_hex(package_.archive);
  std::string upper = digest;
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Null and blank both mean that no digest was given. The other two show that hex case and
  // surrounding spaces do not matter. From the second round on, each install also replaces the
  // copy made by the round before.
  for (const Json& accepted : {Json(nullptr), Json("  "), Json("sha256:" + upper), Json(" " + digest + " ")}) {
    ASSERT_TRUE(install({{"skillId", "sid"}, {"version", "1.0"}, {"archiveSha256", accepted}})) << accepted;
  }
  // Removes what the accepted installs left, so the checks at the end speak only about the refused
  // ones.
  fs::remove_all(user_root() / "sid");
  fs::remove_all(downloads());
  // The prefix is matched in lower case only, so "SHA256:" stays part of the expected value and
  // can't match. The error repeats the refused text as it was given, prefix included.
  for (const std::string& refused : {"SHA256:" + digest, std::string(64, '0')}) {
    const auto failed = install({{"skillId", "sid"}, {"version", "1.0"}, {"archiveSha256", refused}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Zindle archive sha256 mismatch. expected=" + refused + ", actual=" + digest);
  }
  EXPECT_FALSE(fs::exists(downloads()));
  EXPECT_FALSE(fs::exists(user_root() / "sid"));
}

TEST_F(ZindleInstall, RefusalsAndServerFailuresEndTheInstall) {
  // Names that start with a dot are refused as well as separators and "..". The last one has the
  // form that replacing a Skill gives its backup folder.
  for (const std::string id : {"a/b", "..", ".Trash", ".sid.backup-1"}) {
    EXPECT_EQ(install({{"skillId", id}, {"version", "1.0"}}).error(), "skillId contains an unsafe path segment.") << id;
  }
  EXPECT_EQ(install({{"skillId", "sid"}, {"version", "1/0"}}).error(), "version contains an unsafe path segment.");
  // Checked before any valid install is tried, so it proves that all five refusals came without a
  // request.
  EXPECT_TRUE(server_.requests().empty());

  const auto no_login = call("backend_install_zindle_skill",
                             {{"config", config(std::nullopt)}, {"request", {{"skillId", "sid"}, {"version", "1.0"}}}});
  EXPECT_EQ(Json::parse(no_login.error().get<std::string>())["code"], "auth_required");
  EXPECT_EQ(download_count(), 0u);

  {
    // The server is already running and its handler reads overrides_, so this edit needs the lock.
    std::lock_guard lock(mutex_);
    overrides_["/api/zindle/skills/sid/versions/1.0/download"] = {.status = 404, .body = R"({"error":{"message":"gone"}})"};
  }
  const auto missing = install({{"skillId", "sid"}, {"version", "1.0"}});
  EXPECT_EQ(Json::parse(missing.error().get<std::string>())["status"], 404);
  {
    std::lock_guard lock(mutex_);
    overrides_.erase("/api/zindle/skills/sid/versions/1.0/download");
    // An empty SKILL.md gives no name, which is why the state is looked up under "sid" at the end
    // of this test and not under "packaged-name".
    package_.archive = make_archive("");
    overrides_["/api/zindle/install-state"] = {.status = 500, .body = R"({"error":"down"})"};
  }
  auto seams = default_zindle_install_seams();
  // One byte below the archive's size is the tightest limit that must refuse it. The message still
  // quotes 100663296, so its text does not follow the seam.
  seams.max_archive_bytes = package_.archive.size() - 1;
  EXPECT_EQ(install_with(seams).error(), "Zindle archive exceeds the 100663296 byte download limit.");

  // A failed report leaves the Skill installed and enabled.
  const auto unreported = install({{"skillId", "sid"}, {"version", "1.0"}});
  // The error is the one from the report, the last step. The files and the state were written
  // before it and are not undone.
  EXPECT_EQ(Json::parse(unreported.error().get<std::string>())["status"], 500);
  EXPECT_TRUE(fs::exists(user_root() / "sid" / "SKILL.md"));
  EXPECT_EQ(Json::parse(testing::read_file(state_file()))["sid"]["enabled"], true);
}

TEST_F(ZindleInstall, ReplacingKeepsThePreviousCopyUntilTheNewOneIsInPlace) {
  write_skill(user_root() / "sid", "---\nname: old\n---\n");
  write_file(user_root() / "sid" / "old.txt", "old");
  auto seams = default_zindle_install_seams();
  // A fixed clock makes the backup's name predictable: 42 gives ".sid.backup-42".
  seams.clock = [] { return std::uint64_t{42}; };
  // Fails the step that moves the new copy into place. Afterwards old.txt must be at its old path
  // and no backup may remain, so the failure leaves the folder as it was before the install.
  seams.rename_into_place = [](const fs::path&, const fs::path&) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  };
  EXPECT_EQ(install_with(seams).error(),
            "failed to install Zindle Skill " + (user_root() / "sid").string() + ": Permission denied (os error 13)");
  EXPECT_EQ(testing::read_file(user_root() / "sid" / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(user_root() / ".sid.backup-42"));
  EXPECT_TRUE(fs::is_empty(downloads()));

  // A failed backup removal still caches, stores and reports, then says so.
  seams = default_zindle_install_seams();
  // A different value from the first round, so the backup found below can only come from this
  // install.
  seams.clock = [] { return std::uint64_t{43}; };
  seams.remove_backup = [](const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); };
  EXPECT_EQ(install_with(seams).error(), "installed Skill replaced but backup cleanup failed " +
                                             (user_root() / ".sid.backup-43").string() +
                                             ": Device or resource busy (os error 16)");
  EXPECT_FALSE(fs::exists(user_root() / "sid" / "old.txt"));
  EXPECT_TRUE(fs::exists(user_root() / ".sid.backup-43" / "old.txt"));
  EXPECT_TRUE(fs::exists(user_root() / "sid" / ".kiv-zindle-cover.png"));
  EXPECT_EQ(Json::parse(testing::read_file(state_file()))["packaged-name"]["version"], "1.0");
  EXPECT_EQ(server_.requests().back().path, "/api/zindle/install-state");

  // Replacing for real: no backup is left.
  fs::remove_all(user_root() / ".sid.backup-43");
  ASSERT_TRUE(install({{"skillId", "sid"}, {"version", "1.0"}}));
  // This install used the real clock, so the suffix of a backup is not known in advance and the
  // whole folder is searched by prefix.
  for (const auto& entry : fs::directory_iterator(user_root())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".sid.backup")) << entry.path();
  }
}

}  // namespace
}  // namespace kiv
