// copy_files on a real tree: arguments, destinations, overlap, merge, links, the limits,
// sources and destinations changed between planning and the move, and cancellation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs_fixture.hpp"
#include "support/scoped_env.hpp"
#include "tools/copy_files.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The check for a missing folder comes first because this form of the directory iterator throws
// when the folder does not exist, and some callers look before anything was copied.
bool has_temp_file(const fs::path& folder) {
  if (!fs::exists(folder)) return false;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // A reverse search that starts at position 0 can match only there, so this is a prefix test:
    // ".tmpAb12" counts, "a.tmp" does not. Nested folders are searched too.
    if (entry.path().filename().string().rfind(".tmp", 0) == 0) return true;
  }
  return false;
}

// Every path a test uses lies in a temporary tree that holds two .kiv-files folders, one under
// home and one under proj. The tests write mostly to the one under proj.
class CopyFiles : public ::testing::Test {
 protected:
  CopyFiles() {
    // The Windows and the POSIX home variables get the same folder, so the protected home paths in
    // the cases below lie in the tree on either platform.
    env.set("USERPROFILE", (tree / "home").string());
    env.set("HOME", (tree / "home").string());
    env.set("XDG_DATA_HOME", (tree / "data").string());
    tree.dir("home/.kiv-files/accounts");
    tree.dir("proj/.kiv-files");
  }
  // The observer is set through a free function and outlives a single test. Clearing it here
  // covers a test that returns early or, like the cancellation test, does not clear it itself.
  ~CopyFiles() override { set_copy_step_observer(nullptr); }

  // The expectation is not fatal, so a call that fails as a whole is reported here and then goes
  // on as a null Json. Tests that want such a failure call copy_files_tool directly.
  Json copy(const Json& items, bool overwrite = false, const CopyLimits& limits = {}) {
    auto result = copy_files_tool(Json{{"items", items}, {"overwrite", overwrite}}, cancel, limits);
    EXPECT_TRUE(result.has_value());
    return result.value_or(Json());
  }
  // Shows only the outcome of the single item, not the call's own ok or summary. The element is
  // copied into the return value before the temporary result is destroyed.
  Json copy_one(const fs::path& from, const std::string& to, bool overwrite = false, const CopyLimits& limits = {}) {
    return copy(Json::array({{{"from", from.string()}, {"to", to}}}), overwrite, limits)["data"]["items"][0];
  }
  // The rest is appended as text. Joining it as a path would drop the left side on POSIX, because
  // it starts with a slash.
  std::string kiv(const std::string& rest = "") const { return (tree / "proj/.kiv-files").string() + rest; }

  // Declared before env, so the tree is built first and destroyed last; the variables set through
  // env name folders inside it.
  testing::TempTree tree;
  testing::ScopedEnv env;
  RunCancelFlag cancel;
};

// These failures come back as the error of the whole call, with no list of items, unlike the
// failures in the next test.
TEST_F(CopyFiles, BadArgumentsFailTheWholeCall) {
  Json many = Json::array();
  // 201 items is one more than the 200 that the message allows.
  for (int i = 0; i < 201; ++i) many.push_back({{"from", "/a"}, {"to", "/b"}});
  // The last two cases lack the items key and carry an unknown key, mode, in an otherwise complete
  // item. Both refuse the call instead of failing one item.
  const struct {
    Json arguments;
    // Empty skips the message check; any other value is compared with the whole message.
    std::string message_start;
  } cases[] = {
      {Json{{"items", Json::array()}}, "copy_files requires 1\u2013200 items."},
      {Json{{"items", many}}, "copy_files requires 1\u2013200 items."},
      {Json::object(), ""},
      {Json{{"items", {{{"from", "/a"}, {"to", "/b"}, {"mode", 1}}}}}, ""},
  };
  for (const auto& c : cases) {
    const auto result = copy_files_tool(c.arguments, cancel);
    ASSERT_FALSE(result.has_value()) << c.arguments;
    EXPECT_EQ(result.error().code, "INVALID_ARGUMENT");
    if (!c.message_start.empty()) {
      EXPECT_EQ(result.error().message, c.message_start);
    }
  }
}

// The rows share one tree and run in order. The first creates assets/a.png, which is why the same
// request in the second row answers ALREADY_EXISTS.
TEST_F(CopyFiles, ItemsSucceedOrFailOneByOne) {
  const fs::path source = tree.file("shots/a.png", "png");
  tree.dir(".kiv-files-not/x");
  tree.file("home/.kiv-files/settings.json", "{}");
  tree.file("data/app.velmor.kiv/auth/kiv-session.json", "secret");
  tree.dir("elsewhere");
  // The link leads to a folder that really holds a.png, so the row using it fails because of the
  // link and not because the file is absent.
  tree.link("linked", tree / "shots");
  // Under the home .kiv-files folder the rows expect a copy into skills to succeed, while
  // settings.json and accounts are refused.
  tree.file("home/.kiv-files/skills/keep.txt", "");
  const struct {
    fs::path from;
    std::string to;
    std::string code;  // empty: copied
    // The full path a copied item reports: a destination ending in a slash gets the source's file
    // name, so "/assets/" becomes "/assets/a.png". It is read only for copied rows, and empty
    // skips the check.
    std::string to_shown;
  } cases[] = {
      {source, kiv("/assets/"), "", kiv("/assets/a.png")},
      {source, kiv("/assets/"), "ALREADY_EXISTS", kiv("/assets/")},
      {source, (tree / "proj/assets/a.png").string(), "PATH_OUTSIDE_ALLOWED_ROOTS", ""},
      {source, kiv(), "PATH_OUTSIDE_ALLOWED_ROOTS", ""},
      {source, (tree / "proj/.KIV-FILES/a.png").string(), "PATH_OUTSIDE_ALLOWED_ROOTS", ""},
      {tree / "proj/.kiv-files", kiv("/backup"), "INVALID_PATH", ""},
      {tree / "linked/a.png", kiv("/b.png"), "TOOL_FAILED", ""},
      {tree / "missing.png", kiv("/c.png"), "TOOL_FAILED", ""},
      {"shots/a.png", kiv("/d.png"), "INVALID_PATH", ""},
      {source, (tree / "home/.kiv-files/settings.json").string(), "PATH_OUTSIDE_ALLOWED_ROOTS", ""},
      {source, (tree / "home/.kiv-files/accounts/u1/dock.json").string(), "PATH_OUTSIDE_ALLOWED_ROOTS", ""},
      {source, (tree / "home/.kiv-files/skills/a.png").string(), "", ""},
      {tree / "data/app.velmor.kiv/auth/kiv-session.json", kiv("/s.json"), "PATH_OUTSIDE_ALLOWED_ROOTS", ""},
      {tree / "data/app.velmor.kiv", kiv("/appdata"), "PATH_OUTSIDE_ALLOWED_ROOTS", ""},
  };
  for (const auto& c : cases) {
    const Json item = copy_one(c.from, c.to);
    if (c.code.empty()) {
      EXPECT_TRUE(item["ok"].get<bool>()) << item;
      // Each row that succeeds copies the same source, whose content "png" is 3 bytes.
      EXPECT_EQ(item["bytes"], 3);
      if (!c.to_shown.empty()) {
        EXPECT_EQ(item["to"], c.to_shown);
      }
    } else {
      EXPECT_EQ(item["error"]["code"], c.code) << c.from << " -> " << c.to << ": " << item;
      // A failed item repeats the destination as it was requested, so "/assets/" keeps its slash
      // and gains no file name.
      EXPECT_EQ(item["to"], c.to);
      EXPECT_EQ(item["bytes"], 0);
    }
  }
  EXPECT_EQ(testing::read_file(tree / "home/.kiv-files/settings.json"), "{}");
  // The source folder was refused because of where it lies, and not even an empty destination
  // folder may remain.
  EXPECT_FALSE(fs::exists(tree / "proj/.kiv-files/appdata"));
}

// One failed item makes the whole result not ok, yet the item that was copied stays on disk and is
// counted. The second destination fails because it lies beside the .kiv-files folder, not in it.
TEST_F(CopyFiles, TheResultCountsCopiedAndFailedItems) {
  const fs::path source = tree.file("shots/a.png", "png");
  const Json result = copy(Json::array({{{"from", source.string()}, {"to", kiv("/one.png")}},
                                        {{"from", source.string()}, {"to", (tree / "out.png").string()}}}));
  EXPECT_FALSE(result["ok"].get<bool>());
  // The summary says that 1 item was copied and 1 was not completed.
  EXPECT_EQ(result["summary"], "已复制 1 项，1 项未完成。");
  EXPECT_EQ(result["error"]["code"], "COPY_FILES_FAILED");
  EXPECT_FALSE(result["error"].contains("details"));
  EXPECT_EQ(result["data"]["copied"], 1);
  EXPECT_EQ(result["data"]["items"][1]["error"]["hint"],
            "Use a path inside the Kiv workspace folder, an installed Skill, an attachment, or the current After "
            "Effects project folder.");
  EXPECT_EQ(testing::read_file(tree / "proj/.kiv-files/one.png"), "png");
}

// Without overwrite an existing folder is refused. With it the folders are merged: a.txt is
// replaced, keep.txt survives because the source has no such file, and sub/b.txt is added.
TEST_F(CopyFiles, FoldersMergeWithOverwriteAndLinksInsideFailThePlan) {
  tree.file("src/a.txt", "new a");
  tree.file("src/sub/b.txt", "b");
  tree.file("proj/.kiv-files/dst/a.txt", "old a");
  tree.file("proj/.kiv-files/dst/keep.txt", "keep");
  EXPECT_EQ(copy_one(tree / "src", kiv("/dst"))["error"]["code"], "ALREADY_EXISTS");
  const Json merged = copy_one(tree / "src", kiv("/dst"), true);
  EXPECT_TRUE(merged["ok"].get<bool>()) << merged;
  EXPECT_EQ(testing::read_file(tree / "proj/.kiv-files/dst/a.txt"), "new a");
  EXPECT_EQ(testing::read_file(tree / "proj/.kiv-files/dst/keep.txt"), "keep");
  EXPECT_EQ(testing::read_file(tree / "proj/.kiv-files/dst/sub/b.txt"), "b");
  // Overwrite does not let a file take the place of a folder, since that would remove all of dst.
  EXPECT_EQ(copy_one(tree / "src/a.txt", kiv("/dst"), true)["error"]["message"], "Source and destination types differ.");
  // Added only after the merges above, because a single link anywhere in the source fails the
  // item. Its target does not exist, so the link itself must be noticed without following it.
  tree.link("src/sub/dangling", tree / "nowhere");
  const Json linked = copy_one(tree / "src", kiv("/fresh"));
  EXPECT_EQ(linked["error"]["message"], "Refusing linked path: " + (tree / "src/sub/dangling").string());
  // src/a.txt could have been copied, but the link is found while planning, before the destination
  // is created.
  EXPECT_FALSE(fs::exists(tree / "proj/.kiv-files/fresh"));
}

TEST_F(CopyFiles, LimitsAreCheckedBeforeAByteIsWritten) {
  fs::path deep = tree.dir("deep");
  // The top folder counts as level 1, so 63 nested folders make 64. The path is made relative to
  // the root because the tree helpers take relative names.
  for (int level = 1; level <= 63; ++level) deep = tree.dir(fs::relative(deep / "d", tree.root()));
  tree.file(fs::relative(deep / "f.txt", tree.root()), "x");
  EXPECT_TRUE(copy_one(tree / "deep", kiv("/deep64"))["ok"].get<bool>());
  // Adds a 65th folder level, which pushes the same tree over the limit.
  tree.file(fs::relative(deep / "d/f.txt", tree.root()), "x");
  EXPECT_EQ(copy_one(tree / "deep", kiv("/deep65"))["error"]["message"],
            "Copy exceeds 20,000 entries or 64 directory levels per item.");
  EXPECT_FALSE(fs::exists(tree / "proj/.kiv-files/deep65"));

  for (int i = 0; i < 4; ++i) tree.file("five/" + std::to_string(i), "y");
  CopyLimits small;
  // The folder counts as an entry too: 4 files and the folder make 5 and pass, while the fifth
  // file makes 6.
  small.max_entries = 5;
  EXPECT_TRUE(copy_one(tree / "five", kiv("/five"), false, small)["ok"].get<bool>());
  tree.file("five/4", "y");
  EXPECT_EQ(copy_one(tree / "five", kiv("/six"), false, small)["error"]["code"], "COPY_LIMIT_EXCEEDED");
  EXPECT_FALSE(fs::exists(tree / "proj/.kiv-files/six"));

  const fs::path sparse = tree.file("big.bin");
  // Resizing sets a length one byte over the limit without writing gigabytes of data.
  fs::resize_file(sparse, CopyLimits{}.max_file_bytes + 1);
  EXPECT_EQ(copy_one(sparse, kiv("/big.bin"))["error"]["message"], "Copy exceeds 2 GiB per file or 10 GiB total.");
  EXPECT_FALSE(has_temp_file(tree / "proj/.kiv-files"));

  CopyLimits total;
  // The total runs across the items of a call: the first takes 3 bytes, the second would bring it
  // to 6. The first copy is kept, and the message names 10 GiB whatever limit was passed.
  total.max_total_bytes = 5;
  tree.file("three.txt", "abc");
  const Json both = copy(Json::array({{{"from", (tree / "three.txt").string()}, {"to", kiv("/t1")}},
                                      {{"from", (tree / "three.txt").string()}, {"to", kiv("/t2")}}}),
                         false, total);
  EXPECT_TRUE(both["data"]["items"][0]["ok"].get<bool>());
  EXPECT_EQ(both["data"]["items"][1]["error"]["message"], "Copy total exceeds 10 GiB.");
}

// The observers are plain functions without captures, so the test hands them the current source
// through this global.
fs::path g_source;
// The temporary stream closes at the end of the statement, so the added bytes are in the file
// before the copy continues.
void grow_source(std::string_view step, const fs::path&) {
  if (step == "copying") std::ofstream(g_source, std::ios::app) << "more";
}
void shrink_source(std::string_view step, const fs::path&) {
  if (step == "copying") fs::resize_file(g_source, 1);
}
// Appends the same text as grow_source but one step earlier, before reading starts, and so leads
// to a different message.
void grow_before_copying(std::string_view step, const fs::path&) {
  if (step == "planned") std::ofstream(g_source, std::ios::app) << "more";
}
// Puts a file at the final path just before the finished temporary file is moved there. The move
// must then fail and not replace it.
void create_destination(std::string_view step, const fs::path& destination) {
  if (step == "persist") std::ofstream(destination) << "theirs";
}

TEST_F(CopyFiles, ChangesBetweenPlanningAndTheMoveLeaveTheDestinationUntouched) {
  const struct {
    CopyStepObserver observer;
    // Compared as a prefix, because the persist message goes on with text that is not fixed here.
    std::string message;
    std::string destination_content;  // empty: absent
  } cases[] = {
      {grow_before_copying, "Copy source changed; retry after it stops changing.", ""},
      {grow_source, "Copy source grew; retry after it stops changing.", ""},
      {shrink_source, "Copy source shrank; retry after it stops changing.", ""},
      {create_destination, "failed to persist temporary file: ", "theirs"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Each case gets a new source, since the observers alter the file they are given. The index is
    // advanced only on the next line, so source and destination share a number.
    g_source = tree.file("change/" + std::to_string(index) + ".bin", std::string(70'000, 'z'));
    const std::string to = kiv("/change/" + std::to_string(index++) + ".bin");
    set_copy_step_observer(c.observer);
    const Json item = copy_one(g_source, to);
    set_copy_step_observer(nullptr);
    EXPECT_EQ(item["error"]["message"].get<std::string>().rfind(c.message, 0), 0U) << item;
    EXPECT_EQ(fs::exists(to) ? testing::read_file(to) : "", c.destination_content);
    // The temporary file must be gone after a failure at any of these steps, including the failed
    // move.
    EXPECT_FALSE(has_temp_file(tree / "proj/.kiv-files"));
  }
}

// Points to the flag of the running fixture, which dies with the test; the observer using it must
// be cleared by then.
RunCancelFlag* g_cancel = nullptr;
int g_planned = 0;
// The planned step comes once for each item, so the third call belongs to the item at index 2.
void cancel_on_third_item(std::string_view step, const fs::path&) {
  if (step == "planned" && ++g_planned == 3) g_cancel->cancel();
}

TEST_F(CopyFiles, ACancelledCallFailsTheRemainingItems) {
  Json items = Json::array();
  for (int i = 0; i < 5; ++i) {
    const fs::path source = tree.file("five/" + std::to_string(i), "12345");
    items.push_back({{"from", source.string()}, {"to", kiv("/out/" + std::to_string(i))}});
  }
  g_cancel = &cancel;
  // Reset because the counter is global: when the test is repeated in one process, it would
  // otherwise already be past 3.
  g_planned = 0;
  set_copy_step_observer(cancel_on_third_item);
  const Json result = copy(items);
  const Json& done = result["data"]["items"];
  EXPECT_TRUE(done[0]["ok"].get<bool>());
  EXPECT_TRUE(done[1]["ok"].get<bool>());
  // Item 2 is stopped after its planning and before its copy; items 3 and 4 get the same answer.
  // The message says that copying stopped and that finished files were kept, which items 0 and 1
  // confirm.
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(done[i]["error"]["code"], "CANCELLED");
    EXPECT_EQ(done[i]["error"]["message"], "复制已停止。已完成的文件已保留。");
    EXPECT_EQ(done[i]["bytes"], 0);
  }
  EXPECT_FALSE(fs::exists(tree / "proj/.kiv-files/out/2"));
  EXPECT_FALSE(has_temp_file(tree / "proj/.kiv-files"));
}

}  // namespace
}  // namespace kiv
