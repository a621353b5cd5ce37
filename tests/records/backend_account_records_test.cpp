// Sign-in exchange and session store, refresh and sign-out, billing, credits, app
// configuration, avatar, feedback and conversation patch requests.
#include <gtest/gtest.h>

#include "record_testing.hpp"
#include "records/backend_account_records.hpp"

namespace kiv {
namespace {

using testing::decoded;
using testing::outcome;

// Each constant is a decoder for one record type, and their common signature is what lets a single
// table mix nine types. A decoder takes JSON text and returns "ok" or the error text.
constexpr auto session_store = outcome<KivSessionStoreRequest>;
constexpr auto refresh = outcome<AuthRefreshRequest>;
constexpr auto list_orders = outcome<BillingOrderListRequest>;
constexpr auto create_order = outcome<BillingOrderCreateRequest>;
constexpr auto ledger = outcome<CreditsLedgerRequest>;
constexpr auto avatar = outcome<ProfileAvatarUploadRequest>;
constexpr auto feedback = outcome<FeedbackSubmitRequest>;
constexpr auto patch = outcome<BackendConversationPatchRequest>;
constexpr auto exchange = outcome<DesktopBreloExchangeRequest>;

// A record may be written as an object or as an array of its fields in order. For a short array
// the length in the message is the index of the first missing element without a default, not the
// number given: ["k",1] lacks index 2, a defaulted field, and so reports 3, as does ["k",1,2].
// Integer limits are tried one step past the top: 4294967296 is 2^32, too big for u32, and
// 9223372036854775808 is 2^63, too big for i64. A whole number written as 20.0 is still refused.
const testing::DecodeCase kCases[] = {
    // stored session: any session value, a defaulted flag that null does not select
    {session_store, R"({"session":null})", "ok"},
    {session_store, R"({})", "missing field `session`"},
    {session_store, R"({"session":{},"newLogin":null})", "invalid type: null, expected a boolean"},
    {session_store, R"([{}])", "invalid length 2, expected struct KivSessionStoreRequest with 3 elements"},
    {session_store, R"([{},null,null])", "invalid type: null, expected a boolean"},
    {session_store, R"({"session":{},"expectedNativeSessionGeneration":18446744073709551615})", "ok"},
    {session_store, R"({"session":{},"expectedNativeSessionGeneration":-1})",
     "invalid value: integer `-1`, expected u64"},
    // refresh and exchange
    {refresh, R"(["r",null,null,null])", "ok"},
    {refresh, R"(["r",null])", "invalid length 2, expected struct AuthRefreshRequest with 4 elements"},
    {refresh, R"({"refreshToken":"r","expectedNativeSessionGeneration":-1})",
     "invalid value: integer `-1`, expected u64"},
    {refresh, R"({"installationId":"i"})", "missing field `refreshToken`"},
    {exchange, R"({"sessionId":"s","ticket":"t"})", "missing field `exchangeRequestId`"},
    // billing orders
    {list_orders, R"({})", "ok"},
    {list_orders, R"([20])", "ok"},
    {list_orders, R"("20")", "invalid type: string \"20\", expected struct BillingOrderListRequest"},
    {list_orders, R"({"limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {list_orders, R"({"limit":20.0})", "invalid type: floating point `20.0`, expected u32"},
    {create_order, R"({"customCredits":5000.0,"clientRequestId":"c"})",
     "invalid type: floating point `5000.0`, expected i64"},
    {create_order, R"({"customAmountMinor":-100,"clientRequestId":"c"})", "ok"},
    {create_order, R"({"customAmountMinor":9223372036854775808,"clientRequestId":"c"})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {create_order, R"({"packageKey":"k"})", "missing field `clientRequestId`"},
    {create_order, R"({"packageKey":7})", "invalid type: integer `7`, expected a string"},
    {create_order, R"({"packageKey":7,"customCredits":1.5})", "invalid type: floating point `1.5`, expected i64"},
    {create_order, R"(["k",1])", "invalid length 3, expected struct BillingOrderCreateRequest with 5 elements"},
    {create_order, R"(["k",1,2])", "invalid length 3, expected struct BillingOrderCreateRequest with 5 elements"},
    {create_order, R"(["k",1,2,"card"])", "invalid length 4, expected struct BillingOrderCreateRequest with 5 elements"},
    // credits ledger
    {ledger, R"({"limit":5,"anything":[null]})", "ok"},
    {ledger, R"(["t",1.5,null])", "invalid type: floating point `1.5`, expected u32"},
    {ledger, R"(["t",4294967296,null])", "invalid value: integer `4294967296`, expected u32"},
    // avatar bytes
    {avatar, R"({"filename":"a.png","bytes":"iVBORw0KGgo="})",
     "invalid type: string \"iVBORw0KGgo=\", expected a sequence"},
    {avatar, R"({"filename":"a.png","bytes":[0,256]})", "invalid value: integer `256`, expected u8"},
    {avatar, R"({"filename":"a.png","bytes":[-1]})", "invalid value: integer `-1`, expected u8"},
    {avatar, R"({"filename":"a.png","bytes":[1.0]})", "invalid type: floating point `1.0`, expected u8"},
    {avatar, R"({"filename":"a.png","bytes":null})", "invalid type: null, expected a sequence"},
    {avatar, R"({"filename":"a.png"})", "missing field `bytes`"},
    // feedback and conversation patches
    {feedback, R"({})", "missing field `type`"},
    {feedback, R"({"type":"bug"})", "missing field `message`"},
    {feedback, R"({"type":"bug","message":"m","attachmentIds":["a",null]})", "invalid type: null, expected a string"},
    {feedback, R"({"type":"bug","message":"m","screenshotAttachmentIds":null,"context":null})", "ok"},
    {patch, R"({"id":"c","expectedVersion":null})", "ok"},
    {patch, R"({"id":"c","expectedVersion":-1})", "invalid value: integer `-1`, expected u32"},
    {patch, R"({"title":"t"})", "missing field `id`"},
};

TEST(BackendAccountRecords, CasesGiveTheRecordOrTheExactError) {
  // Some inputs are wrong in two ways and fix which error wins. {"packageKey":7} also lacks
  // clientRequestId, yet the type error is reported; with customCredits 1.5 added, that error wins
  // over packageKey although it is written second.
  for (const auto& c : kCases) {
    EXPECT_EQ(c.decode(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(BackendAccountRecords, SessionStoreDefaultsAndKeepsANullSession) {
  // A null session is kept as a JSON null, whereas a missing one is an error in the table, so the
  // two must not be treated alike.
  const auto request = decoded<KivSessionStoreRequest>(R"({"session":null})");
  EXPECT_TRUE(request.session.is_null());
  EXPECT_FALSE(request.newLogin);
  EXPECT_FALSE(request.expectedNativeSessionGeneration);

  // The third element is 2^64 - 1, the largest u64. It fits no signed 64-bit integer, and a double
  // would round it to 2^64, so the check fails if the number takes either route.
  const auto positional = decoded<KivSessionStoreRequest>(R"([{"accessToken":"a"},true,18446744073709551615])");
  EXPECT_EQ(positional.session, Json::parse(R"({"accessToken":"a"})"));
  EXPECT_TRUE(positional.newLogin);
  EXPECT_EQ(positional.expectedNativeSessionGeneration, std::optional<std::uint64_t>(18446744073709551615U));
}

TEST(BackendAccountRecords, CustomCreditsIsAbsentWhenLeftOutOrNull) {
  // The array form needs its four nulls, since clientRequestId is found by position alone, as the
  // fifth element.
  for (const auto* input : {R"({"clientRequestId":"c"})", R"({"customCredits":null,"clientRequestId":"c"})",
                            R"([null,null,null,null,"c"])"}) {
    const auto order = decoded<BillingOrderCreateRequest>(input);
    EXPECT_FALSE(order.customCredits) << input;
    EXPECT_EQ(order.clientRequestId, "c");
  }
  // Different values in the second and third places show that the two fields aren't swapped.
  // Negative numbers pass, as decoding checks only that they fit i64.
  const auto order = decoded<BillingOrderCreateRequest>(R"(["k",-100,-5,"card","c"])");
  EXPECT_EQ(order.customAmountMinor, std::optional<std::int64_t>(-100));
  EXPECT_EQ(order.customCredits, std::optional<std::int64_t>(-5));
}

TEST(BackendAccountRecords, ListsAndBytesKeepTheirElements) {
  // Takes in both ends of the u8 range and 127, the last value that also fits a signed byte.
  EXPECT_EQ(decoded<ProfileAvatarUploadRequest>(R"(["a.png",null,[0,127,255]])").bytes,
            (std::vector<std::uint8_t>{0, 127, 255}));
  // An empty list is a value, unlike null or a missing bytes member, both of which the table
  // refuses.
  EXPECT_TRUE(decoded<ProfileAvatarUploadRequest>(R"({"filename":"a.png","bytes":[]})").bytes.empty());

  const auto entries = decoded<CreditsLedgerRequest>(R"(["t1",50,null])");
  EXPECT_EQ(entries.turnId, "t1");
  EXPECT_EQ(entries.limit, std::optional<std::uint32_t>(50));
  EXPECT_FALSE(entries.cursor);

  const auto report = decoded<FeedbackSubmitRequest>(
      R"({"type":"bug","message":"m","screenshotAttachmentIds":[],"attachmentIds":["b","a","b"],"context":{"p":1}})");
  // An empty list must stay present, so that it differs from a list that wasn't sent.
  EXPECT_EQ(report.screenshotAttachmentIds, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  // Order and repeats are kept: b, a, b is neither sorted nor reduced to two.
  EXPECT_EQ(report.attachmentIds, (std::optional<std::vector<std::string>>({"b", "a", "b"})));
  EXPECT_EQ(report.context, std::optional<Json>(Json::parse(R"({"p":1})")));
  EXPECT_FALSE(report.title);

  // For this optional field null means absent, unlike the session field above, which keeps the
  // null.
  EXPECT_FALSE(decoded<BackendAppConfigStateRequest>(R"({"configVersion":"1","metadata":null})").metadata);
  EXPECT_FALSE(decoded<BillingOrderListRequest>("{}").limit);
  // The star unwraps the decode result, so the check is on the optional inside: arguments without
  // a request member give no record and no error, while the line above gets a record whose limit
  // is absent.
  EXPECT_FALSE(*records::decode_argument<std::optional<BillingOrderListRequest>>(
      Json::object(), "backend_list_billing_orders", "request"));
}

}  // namespace
}  // namespace kiv
