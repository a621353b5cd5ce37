// skill-state.json writers: the enable switch with its install-state report, the exact
// bytes of the file, concurrent writers, and a file the writers cannot read.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "backend/backend_test_config.hpp"
#include "base/time.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "platform/fs_fixture.hpp"
#include "skill_fixture.hpp"
#include "skills/skill_enable.hpp"
#include "skills/skill_local_install.hpp"
#include "skills/skill_trash.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Checks the state file by reading it back from disk after the enable command, the store, the
// trash move or the folder install has written it. The fixture puts raw text in place without
// going through the store, wraps the command call, and starts threads that write through the store
// of the same app. A fake server takes the install-state reports and supplies the reply that the
// command passes on. Threads have to be joined before the file is read, or the entry counts mean
// nothing.
Json read_state(const fs::path& file) { return Json::parse(testing::read_file(file)); }

class SkillState : public testing::KivSkills {
 protected:
  // Takes text and not Json so that a test can store bytes that do not parse. The folder is made
  // first because an ofstream does not create it, and the temporary stream closes at the end of
  // its statement, so the bytes are in place on return.
  void write_state(const std::string& text) {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file(), std::ios::binary) << text;
  }
  CommandResult enable(const Json& request, const std::string& base_url) {
    return call("set_local_skill_enabled",
                {{"config", {{"baseUrl", base_url}, {"installationId", "install-1"}, {"modelId", "m"},
                             {"authorizationToken", "access-1"}}},
                 {"request", request}});
  }

  // 16 threads of 5 rounds give 80 entries, the number the concurrency tests count.
  static constexpr int kTogglers = 16;
  static constexpr int kRounds = 5;
  // Threads that each write kRounds entries of their own through the store.
  void start_togglers(std::vector<std::thread>& threads) {
    // The threads are left running and use this fixture, so the caller must join them before the
    // test ends. t is captured by value because the loop goes on changing it.
    for (int t = 0; t < kTogglers; ++t) {
      threads.emplace_back([this, t] {
        for (int round = 0; round < kRounds; ++round) {
          const auto written = skill_state_store(app_).update([&](Json& state) -> std::expected<void, std::string> {
            // Thread and round are both in the key, as in "skill-3-4", so no two writes share an
            // entry and one lost update shows as a lower count.
            set_skill_state_entry(state, "skill-" + std::to_string(t) + "-" + std::to_string(round), round % 2 == 0,
                                  std::nullopt);
            return {};
          });
          // A failed ASSERT returns from the lambda, which ends this thread's rounds but neither
          // the other threads nor the test body.
          ASSERT_TRUE(written) << written.error();
        }
      });
    }
  }

  testing::FakeBackend server_{[](const testing::RecordedRequest&) {
    return testing::ScriptedReply{.status = 200, .body = R"({"recorded":true})"};
  }};
};

TEST_F(SkillState, EnableStoresTheEntryAndReportsOnlyZindleSkills) {
  struct Case {
    Json request;
    Json stored_version;  // the entry before the call, null: none
    Json entry_version;
    std::optional<std::string> reported_version;  // none: no report
  };
  // Source "  ZINDLE " is trimmed and matched without regard to case, so "a" is reported, with
  // 0.1.0 as neither the request nor the file has a version. For "c" the requested 2.1 beats the
  // stored 1.0. Source "local" stores null for "d" in spite of both versions, but " local" with
  // its space does not count as local: "e" keeps the stored " 1.5 ", trimmed to "1.5".
  const std::vector<Case> cases = {
      {{{"skillId", "a"}, {"enabled", false}, {"source", "  ZINDLE "}}, nullptr, "0.1.0", "0.1.0"},
      {{{"skillId", "b"}, {"enabled", true}, {"source", "zindle"}, {"version", ""}}, nullptr, "", ""},
      {{{"skillId", "c"}, {"enabled", true}, {"source", "zindle"}, {"version", "2.1"}}, "1.0", "2.1", "2.1"},
      {{{"skillId", "d"}, {"enabled", false}, {"source", "local"}, {"version", "9"}}, "1.0", nullptr, std::nullopt},
      {{{"skillId", "e"}, {"enabled", false}, {"source", " local"}}, " 1.5 ", "1.5", std::nullopt},
      {{{"skillId", "f"}, {"enabled", true}, {"source", "Local"}}, nullptr, nullptr, std::nullopt},
      {{{"skillId", "g"}, {"enabled", false}, {"source", nullptr}}, "3", "3", std::nullopt},
  };
  Json before = Json::object();
  for (const auto& c : cases) {
    if (!c.stored_version.is_null()) {
      // The additional field tells a replaced entry from a merged one: replaced it has three
      // fields, merged it would have four.
      before[c.request["skillId"].get<std::string>()] = {{"enabled", true}, {"version", c.stored_version}, {"extra", 1}};
    }
  }
  write_state(before.dump());

  std::size_t reports = 0;
  for (const auto& c : cases) {
    const std::string id = c.request["skillId"];
    const Json result = enable(c.request, server_.base_url()).value();
    const bool reported = c.reported_version.has_value();
    EXPECT_EQ(result["serverSynced"], reported) << id;
    EXPECT_EQ(result["installState"], (reported ? Json{{"recorded", true}} : Json(nullptr))) << id;
    EXPECT_EQ(result["enabled"], c.request["enabled"]) << id;
    const Json entry = read_state(state_file())[id];
    EXPECT_EQ(entry.size(), 3u) << id;  // replaced whole
    EXPECT_EQ(entry["enabled"], c.request["enabled"]) << id;
    EXPECT_EQ(entry["version"], c.entry_version) << id;
    // 24 characters is the length of a UTC time with milliseconds, such as
    // 2026-01-01T09:00:00.000Z.
    EXPECT_EQ(entry["updatedAt"].get<std::string>().size(), 24u) << id;
    if (!reported) continue;
    // The counter goes up before the wait, so the last recorded request belongs to this case and
    // not to an earlier one.
    server_.wait_for_requests(++reports);
    const auto request = server_.requests().back();
    EXPECT_EQ(request.path, "/api/zindle/install-state");
    EXPECT_EQ(Json::parse(request.body),
              (Json{{"skillId", id},
                    {"version", *c.reported_version},
                    {"status", c.request["enabled"].get<bool>() ? "enabled" : "disabled"}}));
  }
  // Three cases report, "a", "b" and "c"; a request from any of the others would raise the total.
  EXPECT_EQ(server_.requests().size(), reports);
}

TEST_F(SkillState, LocalSwitchNeedsNoServerWhileAFailedReportKeepsTheEntry) {
  EXPECT_TRUE(enable({{"skillId", "x"}, {"enabled", false}, {"source", "local"}}, ""));
  server_.set_script([](const testing::RecordedRequest&) { return testing::ScriptedReply{.status = 500, .body = "{}"}; });
  const auto failed = enable({{"skillId", "z"}, {"enabled", false}, {"source", "zindle"}}, server_.base_url());
  ASSERT_FALSE(failed);
  // The command's error is a string that itself holds JSON, so it is parsed before the code is
  // read.
  EXPECT_EQ(Json::parse(failed.error().get<std::string>())["code"], "server_error");
  // The entry is on disk although the command failed, so an error from a report does not mean that
  // the state is unchanged.
  EXPECT_EQ(read_state(state_file())["z"]["enabled"], false);
}

TEST_F(SkillState, BytesMatchPythonsIndentedSortedDump) {
  // The starting text is compact and unsorted, with a control character, non-ASCII text and an
  // object inside an array. After "Mid" is added the keys run Mid, zeta, ümlaut, which is code
  // point order: upper case first, "ü" after "z".
  write_state(R"({"zeta":{"enabled":true,"version":null,"updatedAt":"t"},"ümlaut":[1,{"b":"\u001f","a":"é"}]})");
  ASSERT_TRUE(enable({{"skillId", "Mid"}, {"enabled", true}, {"source", "local"}}, ""));
  const std::string written = testing::read_file(state_file());
  // Python loads the very file under test and dumps it again, so this compares layout, key order
  // and escaping; an entry lost by the writer would not show here.
  const std::string command = "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], "
                              "encoding=\"utf-8\")), indent=2, sort_keys=True, ensure_ascii=False))' '" +
                              state_file().string() + "'";
  // pclose as the deleter ends the child process on every way out of the test. If python3 fails to
  // run, the expected text stays empty and the comparison fails.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string expected;
  char buffer[4096];
  while (const auto read = std::fread(buffer, 1, sizeof buffer, pipe.get())) expected.append(buffer, read);
  EXPECT_EQ(written, expected);
  EXPECT_FALSE(written.ends_with('\n'));
}

TEST_F(SkillState, WritersFailOnAnUnreadableStateAndLeaveItAsItWas) {
  // The first text is broken JSON, the second is not even valid UTF-8. Both must stop the write,
  // as going on from an empty state would wipe the user's entries.
  for (const std::string text : {"{not json", "\xff\xfe"}) {
    write_state(text);
    const auto failed = enable({{"skillId", "a"}, {"enabled", false}, {"source", "local"}}, "");
    ASSERT_FALSE(failed) << text;
    EXPECT_EQ(testing::read_file(state_file()), text);
  }
  // The file has to go first, since a directory cannot be created over it. A directory at that
  // path then gives a state that exists but cannot be read as a file.
  fs::remove(state_file());
  fs::create_directories(state_file());
  EXPECT_FALSE(enable({{"skillId", "a"}, {"enabled", false}, {"source", "local"}}, ""));
  EXPECT_TRUE(fs::is_directory(state_file()));
}

TEST_F(SkillState, ConcurrentWritersLoseNoEntry) {
  std::vector<std::thread> threads;
  start_togglers(threads);
  for (auto& thread : threads) thread.join();
  // Each update has to read, change and write as one step; two writers starting from the same old
  // text would leave fewer than 80 entries.
  EXPECT_EQ(read_state(state_file()).size(), static_cast<std::size_t>(kTogglers * kRounds));
}

TEST_F(SkillState, TogglesDuringATrashMoveAndAnInstallLoseNoEntry) {
  installed("gone", "---\nname: gone\n---\n");
  const auto picked = write_skill(home_.root() / "picked" / "fresh", "---\nname: fresh\n---\n");
  // "gone" is for the trash move to drop, "fresh" for the install to drop, and "keep" belongs to
  // neither, so it must come through untouched.
  write_state(R"({"gone":{},"fresh":{},"keep":{"enabled":false}})");
  std::vector<std::thread> threads;
  start_togglers(threads);
  threads.emplace_back([this] { EXPECT_TRUE(delete_local_skill(app_, "gone", unix_millis_now)); });
  threads.emplace_back([this, picked] {
    // The install is given the same app's store as the togglers and the delete, so its change to
    // the state has to take turns with theirs.
    EXPECT_TRUE(install_skill_folder(picked, user_root(), state_file(), skill_state_store(app_),
                                     default_local_install_seams()));
  });
  for (auto& thread : threads) thread.join();
  const Json state = read_state(state_file());
  // 80 toggled entries and "keep" make 81.
  EXPECT_EQ(state.size(), static_cast<std::size_t>(kTogglers * kRounds + 1));
  EXPECT_EQ(state["keep"], (Json{{"enabled", false}}));
  EXPECT_FALSE(state.contains("gone"));
  EXPECT_FALSE(state.contains("fresh"));
}

}  // namespace
}  // namespace kiv
