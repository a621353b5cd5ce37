// The release check: the request, the answers the page gets, the failures and their texts,
// and the one-operation-at-a-time rule.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/update_commands.hpp"
#include "app/update_fixture.hpp"
#include "app/update_guard.hpp"
#include "app/update_manifest.hpp"
#include "base/semantic_version.hpp"

namespace kiv {
namespace {

using testing::ScriptedReply;

class UpdateCheck : public testing::UpdateTest {
 protected:
  void answer_check(ScriptedReply reply) {
    // The second reply is for the archive download. A check does not fetch the archive, so that
    // route can answer 404.
    server_->set_script(testing::release_routes(std::move(reply), ScriptedReply{.status = 404}));
  }
  void answer_manifest(const Json& manifest) { answer_check(testing::manifest_reply(manifest)); }
  Json offered(const std::string& version) {
    // The signature is fixed text, not made with the fixture's signing key. A check reports the
    // release all the same, because it does not verify the signature.
    return testing::release_manifest(server_->base_url(), version, "c2lnbmF0dXJl");
  }
};

TEST_F(UpdateCheck, AsksTheEndpointOfThisBuildAndReportsNoUpdate) {
  answer_check(ScriptedReply{.status = 204});
  EXPECT_EQ(call_command("check_kiv_update"), (Json{{"currentVersion", "0.10.0"}, {"updateAvailable", false}}));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The fixture's endpoint holds the placeholders `{{target}}`, `{{arch}}` and
  // `{{current_version}}`, filled here with `linux`, `x86_64` and `0.10.0`. The query is carried
  // over unchanged.
  EXPECT_EQ(requests[0].path, "/api/app/releases/updater/linux/x86_64/0.10.0?channel=stable");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_FALSE(update_operation_running());
}

TEST_F(UpdateCheck, ANewerReleaseGivesAllSixKeys) {
  Json manifest = offered("v0.11.0");
  answer_manifest(manifest);
  EXPECT_EQ(call_command("check_kiv_update"),
            (Json{{"currentVersion", "0.10.0"},
                  {"downloadUrl", server_->base_url() + testing::kReleaseDownloadPath},
                  {"notes", "Faster and safer."},
                  {"pubDate", "2025-03-14 9:05:07.0 +00:00:00"},
                  {"updateAvailable", true},
                  {"version", "0.11.0"}}));

  manifest.erase("notes");
  manifest.erase("pub_date");
  // Every leading `v` is dropped, so `vv1.4.0-rc.1` is reported as `1.4.0-rc.1`. It is a
  // pre-release, but still ranks above 0.10.0 and is therefore offered.
  manifest["version"] = "vv1.4.0-rc.1";
  answer_manifest(manifest);
  const auto answer = call_command("check_kiv_update");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["notes"], nullptr);
  EXPECT_EQ((*answer)["pubDate"], nullptr);
  EXPECT_EQ((*answer)["version"], "1.4.0-rc.1");
  // Absent notes and date are reported as null and not left out, so the page finds the same six
  // keys in every offer.
  EXPECT_EQ(answer->size(), 6u);

  // Without `platforms`, the top-level url and signature are read.
  answer_manifest(Json{{"version", "0.10.1"}, {"url", "https://example.com/r.tar.gz"}, {"signature", "c2ln"}});
  EXPECT_EQ((*call_command("check_kiv_update"))["downloadUrl"], "https://example.com/r.tar.gz");
}

TEST_F(UpdateCheck, TheOwnVersionOrAnOlderOneIsNoUpdate) {
  // A pre-release ranks below its release, so `0.10.0-beta.2` is older than 0.10.0. Build metadata
  // does not count, so `0.10.0+build.7` is equal to it.
  for (const auto* version : {"v0.10.0", "0.10.0", "0.9.9", "0.10.0-beta.2", "0.10.0+build.7"}) {
    answer_manifest(offered(version));
    EXPECT_EQ(call_command("check_kiv_update"), (Json{{"currentVersion", "0.10.0"}, {"updateAvailable", false}}))
        << version;
  }
}

TEST_F(UpdateCheck, AManifestThatCannotBeUsedIsACheckFailure) {
  const std::string failed = "Kiv update check failed: ";
  Json no_url = offered("0.11.0");
  no_url["platforms"]["linux-x86_64"].erase("url");
  Json no_signature = offered("0.11.0");
  no_signature["platforms"]["linux-x86_64"].erase("signature");
  Json bad_date = offered("0.11.0");
  // Well formed, but February has no 30th day. An unusable date fails the whole check, while a
  // missing one is only reported as null.
  bad_date["pub_date"] = "2025-02-30T09:05:07Z";
  Json no_platform = offered("0.11.0");
  no_platform["platforms"].erase("linux-x86_64");
  // A version that does not parse, such as `latest`, gives the same text as a 500 status or a body
  // that is not JSON. Missing fields, a bad date and a missing platform each have a text of their
  // own.
  const struct {
    ScriptedReply reply;
    std::string starts_with;
  } cases[] = {
      {testing::manifest_reply(offered("latest")), failed + "Could not fetch a valid release JSON from the remote"},
      {testing::manifest_reply(no_url), failed + "the `url` field was not set on the updater response"},
      {testing::manifest_reply(no_signature), failed + "the `signature` field was not set on the updater response"},
      {testing::manifest_reply(bad_date), failed + "invalid value for `pub_date`: the day is out of range"},
      {testing::manifest_reply(no_platform), failed + "the platform `linux-x86_64` was not found"},
      {ScriptedReply{.status = 500, .body = "{}"}, failed + "Could not fetch a valid release JSON from the remote"},
      {ScriptedReply{.body = "not json"}, failed + "Could not fetch a valid release JSON from the remote"},
  };
  // Each failure leaves the flag clear: the next check in the table is not refused.
  for (const auto& c : cases) {
    answer_check(c.reply);
    const auto answer = call_command("check_kiv_update");
    ASSERT_FALSE(answer) << c.starts_with;
    // Only the start is compared, so the message may go on with further detail.
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(c.starts_with)) << answer.error();
  }
  EXPECT_FALSE(update_operation_running());
}

TEST_F(UpdateCheck, AnUnusableConfigurationIsNotConfigured) {
  const std::string not_configured = "Kiv updater is not configured: ";
  // A copy, because the loop below overwrites the settings that the later rows take their valid
  // values from.
  const auto original = *settings_;
  const struct {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string text;
  } cases[] = {
      {{}, original.pubkey, not_configured + "Updater does not have any endpoints set."},
      {{"http://127.0.0.1:9/api"}, original.pubkey,
       not_configured + "The configured updater endpoint must use a secure protocol like `https`."},
      {original.endpoints, "", not_configured + "the updater public key is not set"},
      {original.endpoints, base64_encode("untrusted comment: x\nnot a key\n"),
       not_configured + "invalid updater public key: the public key is not a minisign Ed25519 key"},
  };
  for (const auto& c : cases) {
    // The application holds the same settings object through the shared pointer, so a change here
    // counts for the next command. Each row sets both fields, which keeps one row's fault out of
    // the next.
    settings_->endpoints = c.endpoints;
    settings_->pubkey = c.pubkey;
    EXPECT_EQ(call_command("check_kiv_update"), command_error(c.text));
  }
  // The configuration is checked before anything is sent, so none of these cases reaches the
  // server.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UpdateCheck, ASilentEndpointTimesOutAndLeavesTheFlagClear) {
  // Shortens the wait to 100 ms, yet the expected message still says 20 seconds: its text is fixed
  // and not derived from this setting.
  settings_->check_timeout = std::chrono::milliseconds(100);
  answer_check(ScriptedReply{.never_answer = true});
  EXPECT_EQ(call_command("check_kiv_update"), command_error("Kiv update check timed out after 20 seconds."));
  EXPECT_FALSE(update_operation_running());
  // The next check works: with a bound a loaded machine can meet.
  settings_->check_timeout = std::chrono::seconds(20);
  answer_check(ScriptedReply{.status = 204});
  EXPECT_TRUE(call_command("check_kiv_update"));
}

TEST_F(UpdateCheck, OneUpdateOperationRunsAtATime) {
  // The first check's answer is held half sent until the other calls have been refused.
  std::promise<void> release;
  // A shared future can be copied into the hook and waited on more than once. After the release,
  // later waits return at once.
  auto released = release.get_future().share();
  const std::string manifest = offered("0.11.0").dump();
  answer_check(ScriptedReply{.chunks = {manifest.substr(0, 10), manifest.substr(10)},
                             .declare_length = true,
                             .before_chunk = [released](std::size_t) { released.wait(); }});
  // The async policy matters: a deferred call would start only at `get()`, and the wait for its
  // request below would come first.
  auto first = std::async(std::launch::async, [&] { return call_command("check_kiv_update"); });
  // Once the request has arrived, the first check is known to be running and holding the flag.
  // Without this wait, the second call could get in first.
  server_->wait_for_requests(1);
  EXPECT_EQ(call_command("check_kiv_update"), command_error("A Kiv update operation is already running."));
  EXPECT_EQ(call_command("install_kiv_update"), command_error("A Kiv update operation is already running."));
  // Has to come after both refusals and before `first.get()`, which would otherwise wait for an
  // answer that is still held back.
  release.set_value();
  const auto answer = first.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["version"], "0.11.0");
  // The one request is the first check's, so the refused calls were turned away before contacting
  // the server. The refused install reported no progress either.
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_TRUE(progress_events().empty());
  EXPECT_FALSE(update_operation_running());
}

TEST(ReleaseDate, IsWrittenWithTheHourUnpaddedAndTheOffsetInSeconds) {
  // The time keeps its own offset and is not converted to UTC. Zeros at the end of the fraction
  // go, so `.250` becomes `.25`, but one digit stays, so no fraction becomes `.0`. Beyond nine
  // digits the rest is cut off: `.1234567891` gives `.123456789`. Lower-case `t` and `z` are
  // accepted.
  const struct {
    const char* manifest;
    const char* shown;
  } cases[] = {
      {"2025-03-14T09:05:07Z", "2025-03-14 9:05:07.0 +00:00:00"},
      {"2025-03-14T19:05:07.250+08:00", "2025-03-14 19:05:07.25 +08:00:00"},
      {"2024-02-29t00:00:00.000000001z", "2024-02-29 0:00:00.000000001 +00:00:00"},
      {"2025-12-31T23:59:59.1234567891-05:30", "2025-12-31 23:59:59.123456789 -05:30:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_release_date(c.manifest), c.shown) << c.manifest;
  // Each text breaks one rule, among them 29 February in a year that is not a leap year, hour 24,
  // a missing offset, a dot without digits and an offset without its colon.
  for (const auto* bad : {"2025-02-29T00:00:00Z", "2025-03-14x09:05:07Z", "2025-03-14T24:00:00Z",
                          "2025-03-14T09:05:07", "2025-03-14T09:05:07.Z", "2025-3-14T09:05:07Z",
                          "2025-03-14T09:05:07+0800", "2025-03-14T09:05:07Zjunk", ""}) {
    EXPECT_FALSE(format_release_date(bad)) << bad;
  }
}

TEST(SemanticVersionOrder, FollowsThePrecedenceRules) {
  // Numeric parts compare as numbers, so `beta.2` comes before `beta.11`. A numeric part ranks
  // below a word, so `alpha.1` comes before `alpha.beta`, and a shorter list ranks below a longer
  // one that starts the same.
  const std::vector<std::string> ascending = {"0.9.9",         "0.10.0-alpha",   "0.10.0-alpha.1", "0.10.0-alpha.beta",
                                              "0.10.0-beta.2", "0.10.0-beta.11", "0.10.0-rc.1",    "0.10.0",
                                              "0.10.1",        "1.0.0",          "10.0.0"};
  // Compares neighbours only, ten pairs for the eleven versions. A new version has to be inserted
  // at its place in the order.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto lower = parse_semantic_version(ascending[i]);
    const auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less) << ascending[i];
  }
  EXPECT_EQ(compare_precedence(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b")),
            std::strong_ordering::equal);
  // Build metadata is ignored when ranking but kept in the text, so the version is written back in
  // full.
  EXPECT_EQ(parse_semantic_version("1.2.3-rc.1+build.5")->text(), "1.2.3-rc.1+build.5");
  // The parser takes no leading `v`, so the prefix of a manifest's version has to be removed
  // before parsing. Leading zeros are refused in the main numbers and in numeric pre-release parts
  // alike.
  for (const auto* bad : {"latest", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1..3", "v1.2.3", ""}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace kiv
