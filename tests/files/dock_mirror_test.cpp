/*
 * Exercises how a Dock document is kept in step between an account's folder and the bridge folder,
 * with real files in a temporary home. The fixture calls the reconcile step directly, then
 * compares the bytes on both sides, the owner record on disk and the owner held in memory. The
 * owner decides whose Dock is exchanged with the bridge. Further tests cover the parser's rules,
 * the choice of bridge folder from the environment, and the watcher pass, which needs an owner
 * recorded by an earlier reconcile.
 */
#include "runtime/dock_mirror.hpp"

#include <gtest/gtest.h>

#include "files/dock_reconcile.hpp"
#include "files_fixture.hpp"
#include "runtime/dock_document.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

// The text is a pure function of its two arguments, so a test can rebuild it later and compare
// whole files byte for byte. The time goes into both the document and its button, while createdAt
// stays fixed.
std::string dock_text(std::string_view updated_at, std::string_view button_name = "Wiggle") {
  return Json{{"version", 1},
              {"updatedAt", updated_at},
              {"buttons",
               {{{"id", "b1"},
                 {"name", button_name},
                 {"createdAt", "2024-01-01T00:00:00Z"},
                 {"updatedAt", updated_at},
                 {"icon", {{"type", "text"}, {"text", "W"}}},
                 {"action", {{"type", "expression"}, {"code", "wiggle(2, 10)"}}}}}}}
      .dump(2);
}

// The reconcile result is true in these tests when an account's Dock took over bytes found in the
// bridge, and false when nothing flowed back, even if the bridge file was written.
class DockMirrorTest : public FilesTest {
 protected:
  // The record is keyed by the digest of the bridge path, so a different bridge folder gets a
  // different record.
  fs::path record() const { return root() / "dock-mirrors" / (sha256sum(bridge().string()) + ".json"); }
  fs::path bridge_dock() const { return bridge() / "dock.json"; }
  fs::path account_dock(std::string_view id) const { return account_dir(id) / "dock.json"; }
  std::expected<bool, std::string> reconcile(std::string_view id, bool take_over) {
    return reconcile_dock_mirror(state_->dock_mirror, root(), id, take_over);
  }
};

TEST_F(DockMirrorTest, FirstReconcileWritesTheDocksAndTheOwnerRecord) {
  EXPECT_EQ(state_->dock_mirror.bridge_dir, bridge());
  ASSERT_EQ(reconcile("acct", true), false);
  EXPECT_EQ(read_bytes(record()), "{\"accountId\":\"acct\"}");
  EXPECT_EQ(read_bytes(bridge_dock()), "{}");
  EXPECT_EQ(read_bytes(account_dock("acct")), "{}");
  EXPECT_EQ(read_bytes(account_dock("__local__")), "{}");
  EXPECT_EQ(state_->dock_mirror.owner, "acct");
}

// Ordering goes by the instant, not by the text: 12:30 at +02:00 is 10:30 UTC, half an hour after
// the account's 10:00, so the edit is pulled. The next bridge text says 10:30Z, the same instant,
// and a tie goes to the account.
TEST_F(DockMirrorTest, NewerBridgeDockIsPulledAndAnOlderOneIsOverwritten) {
  write_bytes(account_dock("acct"), dock_text("2024-05-01T10:00:00Z"));
  ASSERT_EQ(reconcile("acct", true), false);
  EXPECT_EQ(read_bytes(bridge_dock()), dock_text("2024-05-01T10:00:00Z"));

  // Edited in the panel: a later time (written with another offset) flows back byte for byte.
  const std::string edited = dock_text("2024-05-01T12:30:00+02:00", "Bounce");
  write_bytes(bridge_dock(), edited);
  ASSERT_EQ(reconcile("acct", false), true);
  EXPECT_EQ(read_bytes(account_dock("acct")), edited);

  // Equal time with other buttons: the account's Dock wins and is pushed out.
  write_bytes(bridge_dock(), dock_text("2024-05-01T10:30:00Z", "Other"));
  ASSERT_EQ(reconcile("acct", true), false);
  EXPECT_EQ(read_bytes(bridge_dock()), edited);
}

TEST_F(DockMirrorTest, NothingIsWrittenWhenNothingChanged) {
  write_bytes(account_dock("acct"), dock_text("2024-05-01T10:00:00Z"));
  ASSERT_EQ(reconcile("acct", true), false);
  ASSERT_EQ(reconcile("acct", true), false);
  // The snapshot covers the whole temporary home, so a needless rewrite in the bridge folder would
  // show up as well.
  const auto before = tree_times(home_.root());
  ASSERT_EQ(reconcile("acct", true), false);
  ASSERT_EQ(reconcile("acct", false), false);
  EXPECT_EQ(tree_times(home_.root()), before);
}

// The dates matter. The panel edit of 2 May is newer than a's Dock of 1 May but older than b's of
// 1 June. It must be judged against a, the owner at the time, and saved there before b's Dock
// replaces it in the bridge.
TEST_F(DockMirrorTest, TakeoverSavesThePreviousOwnersEditsThenShowsTheNewDock) {
  write_bytes(account_dock("a"), dock_text("2024-05-01T10:00:00Z", "A"));
  write_bytes(account_dock("b"), dock_text("2024-06-01T10:00:00Z", "B"));
  ASSERT_EQ(reconcile("a", true), false);
  const std::string panel_edit = dock_text("2024-05-02T10:00:00Z", "A edited");
  write_bytes(bridge_dock(), panel_edit);

  EXPECT_EQ(reconcile("b", false), false);  // not the owner: nothing happens
  EXPECT_EQ(read_bytes(bridge_dock()), panel_edit);

  ASSERT_EQ(reconcile("b", true), true);
  EXPECT_EQ(read_bytes(account_dock("a")), panel_edit);
  EXPECT_EQ(read_bytes(record()), "{\"accountId\":\"b\"}");
  EXPECT_EQ(read_bytes(bridge_dock()), dock_text("2024-06-01T10:00:00Z", "B"));
}

TEST_F(DockMirrorTest, OutsideEditsAndDamagedFilesAreReported) {
  write_bytes(bridge_dock(), "{}");
  // The second argument is the content the caller believes is on disk. These three calls cover
  // other content, a file where none was expected (nullopt), and no file where "{}" was expected;
  // each is refused.
  EXPECT_EQ(write_dock_mirror_file(bridge_dock(), std::string("{\"old\":1}"), "{}").error(), "Dock changed; retry");
  EXPECT_EQ(write_dock_mirror_file(bridge_dock(), std::nullopt, "{}").error(), "Dock changed; retry");
  EXPECT_EQ(write_dock_mirror_file(account_dock("x"), std::string("{}"), "{}").error(), "Dock changed; retry");

  write_bytes(record(), "{\"accountId\":7}");
  EXPECT_EQ(reconcile("acct", true).error(), "Invalid Dock mirror owner");
  write_bytes(record(), "{\"accountId\":\"acct\"}");
  // This is one byte more than 1 MiB (1,048,576).
  write_bytes(bridge_dock(), std::string(1'048'577, ' '));
  EXPECT_EQ(reconcile("acct", true).error(), "Invalid or oversized Dock file");
  write_bytes(bridge_dock(), "[]");
  EXPECT_EQ(reconcile("acct", true).error(), "Invalid Dock version");
  EXPECT_EQ(reconcile("../x", true).error(), "accountId contains an unsafe path segment.");
  // None of the reconciles in this test succeeds, yet the owner in memory is "acct": failures on
  // the files do not keep it from being set, and the refused id "../x" does not replace it.
  EXPECT_EQ(state_->dock_mirror.owner, "acct");
}

// Each bad text breaks one rule and must give that rule's message. Version 1.0 fails because the
// number must be an integer, and 30 February fails although it has the right shape.
TEST(DockDocument, RulesAreTestedInOrder) {
  const auto with_button = [](Json change) {
    Json dock = Json::parse(dock_text("2024-01-01T00:00:00Z"));
    // The update replaces a whole member such as "icon" and does not merge into it, so each case
    // states the full object.
    dock["buttons"][0].update(change);
    return dock.dump();
  };
  const std::string svg_4096(4096, 's');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", "Invalid Dock JSON"},
      {"[]", "Invalid Dock version"},
      {"{\"version\":1.0,\"updatedAt\":\"2024-01-01T00:00:00Z\",\"buttons\":[]}", "Invalid Dock version"},
      {"{\"version\":1,\"updatedAt\":\"yesterday\",\"buttons\":[]}", "Invalid Dock timestamp"},
      {"{\"version\":1,\"updatedAt\":\"2024-02-30T00:00:00Z\",\"buttons\":[]}", "Invalid Dock timestamp"},
      {"{\"version\":1,\"updatedAt\":\"2024-01-01T00:00:00Z\",\"buttons\":{}}", "Invalid Dock buttons"},
      {with_button({{"id", "  "}}), "Invalid Dock id"},
      {with_button({{"name", "1234567890123"}}), "Invalid Dock button"},
      {with_button({{"icon", {{"type", "text"}, {"text", "abc"}}}}), "Invalid Dock icon"},
      {with_button({{"icon", {{"type", "svg"}, {"svg", svg_4096 + "s"}}}}), "Invalid Dock icon"},
      {with_button({{"action", {{"type", "script"}, {"code", "x"}}}}), "Invalid Dock action"},
      {with_button({{"action", {{"type", "jsx"}, {"code", std::string(65'537, 'c')}}}}), "Invalid Dock action"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_dock(text);
    ASSERT_FALSE(parsed.has_value()) << text.substr(0, 120);
    EXPECT_EQ(parsed.error(), error) << text.substr(0, 120);
  }
  // These sit exactly on the limits that the cases above exceed by one. The name has 12 characters
  // but 36 bytes in UTF-8, so the limit does not count bytes. The bare "{}" is accepted without a
  // version.
  for (const std::string& valid : {std::string("{}"), with_button({{"name", "十二个字符的按钮名称好吧"}}),
                                   with_button({{"icon", {{"type", "svg"}, {"svg", svg_4096}}}}),
                                   with_button({{"action", {{"type", "jsx"}, {"code", std::string(65'536, 'c')}}}})}) {
    EXPECT_TRUE(parse_dock(valid).has_value()) << valid.substr(0, 120);
  }
  Json twins = Json::parse(dock_text("2024-01-01T00:00:00Z"));
  twins["buttons"].push_back(twins["buttons"][0]);
  EXPECT_EQ(parse_dock(twins.dump()).error(), "Invalid Dock button");
  // Ids are compared untrimmed, so " b1 " and "b1" may stand side by side, although an id of
  // blanks alone is refused.
  twins["buttons"][1]["id"] = " b1 ";
  EXPECT_TRUE(parse_dock(twins.dump()).has_value());
}

TEST(DockBridgeFolder, ComesFromTheEnvironmentInOrder) {
  ScopedTempHome home;
  const fs::path profile = home.root() / "home";
  setenv("KIV_AE_BRIDGE_DIR", "  /srv/bridge  ", 1);
  EXPECT_EQ(ae_bridge_dir(profile).bridge_dir, fs::path("/srv/bridge"));
  // A value of only white space counts as unset, so the choice falls through to APPDATA and, once
  // that is gone too, to the profile folder.
  setenv("KIV_AE_BRIDGE_DIR", " \t ", 1);
  setenv("APPDATA", " /roam ", 1);
  EXPECT_EQ(ae_bridge_dir(profile).bridge_dir, fs::path("/roam/Kiv/Dorvane_Bridge"));
  unsetenv("APPDATA");
  unsetenv("KIV_AE_BRIDGE_DIR");
  EXPECT_EQ(ae_bridge_dir(profile).bridge_dir, profile / "AppData/Roaming/Kiv/Dorvane_Bridge");
}

TEST_F(DockMirrorTest, WatcherPassReconcilesTheRecordedOwnerOnly) {
  // Without a recorded owner the pass must do nothing, not even create the bridge folder.
  EXPECT_EQ(dock_watcher_pass(state_), false);
  EXPECT_FALSE(fs::exists(bridge()));

  EXPECT_EQ(dock_mirror_reconcile(state_, "__local__"), Json(false));
  const std::string edited = dock_text("2030-01-01T00:00:00Z");
  write_bytes(bridge_dock(), edited);
  EXPECT_EQ(dock_watcher_pass(state_), true);
  EXPECT_EQ(read_bytes(account_dock("__local__")), edited);
  // The previous pass made both sides equal, so a second one finds nothing to pull.
  EXPECT_EQ(dock_watcher_pass(state_), false);

  EXPECT_EQ(dock_mirror_reconcile(state_, "../x").error(), "accountId contains an unsafe path segment.");
  EXPECT_EQ(state_->dock_mirror.owner, "__local__");
}

}  // namespace
}  // namespace kiv::testing
