// The Skill commands through the development host against the fake Kiv-Server: a Zindle
// install, a local install, the listing, the switch, the trash and its emptying.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "devhost/dev_host_calls.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "fakes/kiv_server/zindle_routes.hpp"
#include "platform/fs_fixture.hpp"
#include "support/panel_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Fixture that runs the Skill commands in a separate host process, with a fake server handing out
// one packed Skill. Member order matters: server_ follows the mutex and package its handler reads,
// and host_ comes last, so it is destroyed before the server and the home folder it works with.
class SkillsThroughDevHost : public ::testing::Test {
 protected:
  // The members are already constructed when this runs, so the package is filled in afterwards,
  // and no command is sent until the banner has been read.
  void SetUp() override {
    const fs::path source = home_.root() / "archive-source";
    testing::write_text_file(source / "zindle-skill" / "SKILL.md", "---\nname: zindle-skill\n---\n");
    // With -C the archive entries start at zindle-skill/ instead of carrying the temporary path.
    testing::run_tool_ok({"tar", "-czf", (home_.root() / "a.tar.gz").string(), "-C", source.string(), "zindle-skill"});
    {
      // The server's handler reads package_ on its worker threads, so the write takes the same
      // lock.
      std::lock_guard lock(mutex_);
      package_ = {"zindle-skill", "2.0", testing::read_file(home_.root() / "a.tar.gz"), ""};
    }
    host_.read_banner();
  }

  // Returns the whole answer, including "ok" and "error", for the cases where a command is
  // expected to fail.
  Json call(const std::string& cmd, Json args) const { return testing::invoke_command(host_, cmd, args); }
  // Unwraps a successful answer. A failure is recorded without ending the test, and a missing
  // "value" comes back as null.
  Json value(const std::string& cmd, Json args) const {
    const Json answer = call(cmd, std::move(args));
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump();
    return answer.value("value", Json());
  }
  // The listed Skills of the user's folder (the program's own list beside them as "bundled").
  Json user_skills() const {
    // Filtering keeps the host's order, so the indexes used in the tests count the user's Skills
    // alone.
    const Json listed = value("list_local_skills", Json::object());
    Json kept = Json::array();
    for (const Json& skill : listed["skills"]) {
      if (skill["source"] != "bundled") kept.push_back(skill);
    }
    return kept;
  }
  Json config() const {
    return {{"baseUrl", server_.base_url()}, {"installationId", "install-1"}, {"modelId", "m"},
            {"authorizationToken", "tok"}};
  }
  fs::path media() const { return home_.root() / "home/.local/share/app.velmor.kiv/attachments"; }

  testing::ScopedTempHome home_;
  std::mutex mutex_;
  testing::ZindlePackage package_;
  // A request zindle_route does not recognise gets a 404 with an empty object.
  testing::FakeBackend server_{[this](const testing::RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    return testing::zindle_route(package_, request).value_or(testing::ScriptedReply{.status = 404, .body = "{}"});
  }};
  testing::DevHostProcess host_;
};

// Each step relies on the state left by the one before: two installs, one Skill disabled, the same
// one deleted, then the trash emptied.
TEST_F(SkillsThroughDevHost, InstallListDisableDeleteAndEmptyTheTrash) {
  const Json installed = value("backend_install_zindle_skill",
                               {{"config", config()}, {"request", {{"skillId", "zindle-skill"}, {"version", "2.0"}}}});
  EXPECT_EQ(installed["coverCached"], false);
  testing::write_text_file(media() / "picked" / "local-skill" / "SKILL.md", "---\nname: local-skill\n---\n");
  EXPECT_EQ(value("install_local_skill", {{"sourceDir", (media() / "picked" / "local-skill").string()}}), nullptr);

  // zindle-skill was installed first but is expected second, so the listing does not follow
  // install order.
  Json listed = user_skills();
  // Both entries are indexed below, so a wrong count ends the test here.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "local-skill");
  EXPECT_EQ(listed[0]["source"], "local");
  EXPECT_EQ(listed[1]["id"], "zindle-skill");
  EXPECT_EQ(listed[1]["source"], "zindle");
  EXPECT_EQ(listed[1]["version"], "2.0");

  const Json disabled = value("set_local_skill_enabled",
                              {{"config", config()},
                               {"request", {{"skillId", "zindle-skill"}, {"enabled", false}, {"source", "zindle"}, {"version", "2.0"}}}});
  EXPECT_EQ(disabled["serverSynced"], true);
  // Disabling leaves the Skill in the listing at the same index and changes its flag.
  EXPECT_EQ(user_skills()[1]["enabled"], false);

  const Json deleted = value("delete_local_skill", {{"request", {{"skillId", "zindle-skill"}}}});
  const Json trash = value("list_trashed_skills", Json::object());
  ASSERT_EQ(trash["skills"].size(), 1u);
  EXPECT_EQ(trash["skills"][0]["id"], "zindle-skill");
  // The time in the trash listing must be the one the delete command returned, under another key.
  EXPECT_EQ(trash["skills"][0]["deletedAt"], deleted["trashedAt"]);
  EXPECT_EQ(user_skills().size(), 1u);
  EXPECT_EQ(value("empty_skill_trash", Json::object()), (Json{{"ok", true}, {"deleted", 1}}));
  EXPECT_EQ(value("list_trashed_skills", Json::object())["skills"], Json::array());
  // The id was in the trash until it was emptied, so this now fails; call() is used because
  // value() would record the failure as a test error.
  EXPECT_EQ(call("permanently_delete_trashed_skill", {{"request", {{"skillId", "zindle-skill"}}}}),
            (Json{{"ok", false}, {"error", "trashed Skill zindle-skill was not found."}}));
}

// Nothing is installed in this test; the answers about zindle-skill rest on the package served by
// the fake.
TEST_F(SkillsThroughDevHost, TheCatalogueCommandsAnswer) {
  EXPECT_EQ(value("backend_get_zindle_catalog", {{"config", config()}})["skills"][0]["id"], "zindle-skill");
  EXPECT_EQ(value("backend_get_zindle_skill", {{"config", config()}, {"skillId", "zindle-skill"}})["id"], "zindle-skill");
  EXPECT_EQ(value("backend_zindle_versions", {{"config", config()}, {"skillId", "zindle-skill"}})["versions"],
            Json::array({"2.0"}));
  EXPECT_EQ(value("backend_get_zindle_manifest",
                  {{"config", config()}, {"skillId", "zindle-skill"}, {"version", "2.0"}})["version"],
            "2.0");
  // With an empty installed list there is nothing to compare, so no updates are expected.
  EXPECT_EQ(value("backend_sync_zindle", {{"config", config()}, {"request", Json::object()}, {"installed", Json::array()}}),
            (Json{{"updates", Json::array()}}));
  EXPECT_EQ(call("open_local_skill_folder", {{"request", {{"skillId", "missing"}}}})["ok"], false);
}

}  // namespace
}  // namespace kiv
