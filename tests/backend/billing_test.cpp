/*
 * Checks how a billing order request becomes a body or a refusal, how an order id becomes a URL
 * path, and how a session turn is registered over HTTP. The order rules and the path are tested as
 * plain function calls; the turn registration also talks to a fake server, whose recorded requests
 * show what was sent. A refusal arrives as JSON text in the error of the result, so the tests
 * parse it and compare the whole envelope with one built here.
 */
#include <gtest/gtest.h>

#include "backend/backend_test_config.hpp"
#include "backend/billing_orders.hpp"
#include "backend/billing_services.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"

namespace kiv {
namespace {

using testing::FakeBackend;
using testing::ScriptedReply;

// Builds the complete envelope, so a comparison also catches a wrong marker, status or retryable
// flag, not just a wrong message. The code is a parameter because an unsupported payment type is
// refused under its own code.
Json invalid_argument(const std::string& message, const std::string& code = "invalid_argument") {
  return {{"code", code},
          {"marker", "kiv_backend_command_error_v1"},
          {"message", message},
          {"retryable", false},
          {"status", nullptr}};
}

// The amount and the credits are optional integers side by side, so swapped arguments would still
// compile. The default id is the one that the expected bodies carry.
BillingOrderCreateRequest order(std::optional<std::string> package, std::optional<std::int64_t> amount,
                                std::optional<std::int64_t> credits, std::optional<std::string> payment = std::nullopt,
                                std::string id = "req-1") {
  return {std::move(package), amount, credits, std::move(payment), std::move(id)};
}

// Where a request breaks two rules, the row fixes which one is reported: payment "card" with id "a
// b" gives the id message, so the id is checked before the payment type.
TEST(BillingOrders, TheRulesGiveOneBodyOrTheFirstFailingRule) {
  const std::string exactly_one = "Provide exactly one of packageKey, customAmountMinor or customCredits.";
  const std::string whole_yuan = "customAmountMinor must be a whole-yuan amount between 1000 and 200000.";
  const std::string steps = "customCredits must be between 5000 and 200000 in steps of 1000.";
  const std::string bad_id = "clientRequestId must be 1-128 safe characters.";
  const std::string id_128(128, 'a');
  struct Case {
    BillingOrderCreateRequest request;
    Json expected;  // the body, or the envelope
  };
  const Json alipay = {{"clientRequestId", "req-1"}, {"paymentType", "alipay"}};
  // Works on a copy of the common body, so no row sees a key added for another. The common part
  // names alipay even for rows that give no payment type, because an absent or empty one is sent
  // as alipay.
  const auto with = [&](const char* key, Json value) {
    Json body = alipay;
    body[key] = std::move(value);
    return body;
  };
  // Amounts are in hundredths of a yuan: 1100 is 11 yuan and passes, 1050 is 10.5 yuan and is
  // refused. A blank package counts as not given, so " \t" with an amount is still one choice, not
  // two. The reserved names "custom" and "custom_usd" are matched by exact case, which is why
  // "Custom_USD" passes. The payment type is trimmed but also keeps its case: " alipay " passes
  // and "Alipay" does not.
  const Case cases[] = {
      {order(std::nullopt, 1000, std::nullopt), with("customAmountMinor", 1000)},
      {order(std::nullopt, 1100, std::nullopt), with("customAmountMinor", 1100)},
      {order(std::nullopt, 200000, std::nullopt), with("customAmountMinor", 200000)},
      {order(std::nullopt, 900, std::nullopt), invalid_argument(whole_yuan)},
      {order(std::nullopt, 1050, std::nullopt), invalid_argument(whole_yuan)},
      {order(std::nullopt, 200100, std::nullopt), invalid_argument(whole_yuan)},
      {order(std::nullopt, -1000, std::nullopt), invalid_argument(whole_yuan)},
      {order(std::nullopt, std::nullopt, 5000), with("customCredits", 5000)},
      {order(std::nullopt, std::nullopt, 6000), with("customCredits", 6000)},
      {order(std::nullopt, std::nullopt, 200000), with("customCredits", 200000)},
      {order(std::nullopt, std::nullopt, 4000), invalid_argument(steps)},
      {order(std::nullopt, std::nullopt, 5500), invalid_argument(steps)},
      {order(std::nullopt, std::nullopt, 201000), invalid_argument(steps)},
      {order("pro", 1000, std::nullopt), invalid_argument(exactly_one)},
      {order(std::nullopt, 1000, 5000), invalid_argument(exactly_one)},
      {order(std::nullopt, std::nullopt, std::nullopt), invalid_argument(exactly_one)},
      {order(" \t", 1000, std::nullopt), with("customAmountMinor", 1000)},
      {order("custom", std::nullopt, std::nullopt), invalid_argument("packageKey is invalid.")},
      {order("custom_usd", std::nullopt, std::nullopt), invalid_argument("packageKey is invalid.")},
      {order("Custom_USD", std::nullopt, std::nullopt), with("packageKey", "Custom_USD")},
      {order("a b", std::nullopt, std::nullopt), invalid_argument("packageKey is invalid.")},
      {order(" pro ", std::nullopt, std::nullopt, "Alipay"), invalid_argument("Only Alipay is supported.",
                                                                             "payment_type_unsupported")},
      {order("pro", std::nullopt, std::nullopt, " alipay "), with("packageKey", "pro")},
      {order("pro", std::nullopt, std::nullopt, ""), with("packageKey", "pro")},
      {order("pro", std::nullopt, std::nullopt, std::nullopt, " req-1 "), with("packageKey", "pro")},
      {order("pro", std::nullopt, std::nullopt, "card", "a b"), invalid_argument(bad_id)},
      {order("pro", std::nullopt, std::nullopt, std::nullopt, "  "), invalid_argument(bad_id)},
      {order("pro", std::nullopt, std::nullopt, std::nullopt, id_128 + "a"), invalid_argument(bad_id)},
      {order("pro", std::nullopt, std::nullopt, std::nullopt, "r\xC3\xA9q"), invalid_argument(bad_id)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.dump());
    const auto result = validate_billing_order_request(c.request);
    // Only an envelope has a marker key, so the key tells whether the row expects a refusal or a
    // body.
    if (c.expected.contains("marker")) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(Json::parse(result.error()), c.expected);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->body, c.expected);
      // The dump opens with a brace and a quote, so the name of the first key starts at index 2.
      EXPECT_EQ(result->body.dump().find("clientRequestId"), 2u);  // keys in ascending order
      // The row with " req-1 " gets here too, so the id returned beside the body is the trimmed
      // one.
      EXPECT_EQ(result->client_request_id, "req-1");
    }
  }
  // 128 characters is the longest id accepted; the table refuses the same id with one more.
  const auto longest = validate_billing_order_request(order("pro", std::nullopt, std::nullopt, std::nullopt, id_128));
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->client_request_id, id_128);
  EXPECT_TRUE(is_safe_request_id("a.b:c_d-e"));
}

// The limit counts characters, not bytes, so ids in Chinese may be as long as ids in ASCII. A
// slash is escaped as %2F, which keeps the id from adding a segment to the path.
TEST(BillingOrders, OrderIdsAreOneTrimmedSegmentOfAtMost128Characters) {
  const std::string chinese_128 = [] {
    std::string text;
    for (int i = 0; i < 128; ++i) text += "\xE8\xAE\xA2";  // 128 characters, 384 bytes
    return text;
  }();
  EXPECT_EQ(billing_order_path(" a/b "), "/api/billing/orders/a%2Fb");
  EXPECT_TRUE(billing_order_path(std::string(128, 'x')).has_value());
  EXPECT_TRUE(billing_order_path(chinese_128).has_value());
  // Blank and overlong ids share one message, although an overlong id is not missing.
  for (const std::string& refused : {std::string(" \t "), std::string(129, 'x'), chinese_128 + "x"}) {
    EXPECT_EQ(Json::parse(billing_order_path(refused).error()), invalid_argument("orderId is required."));
  }
}

TEST(BillingSessionTurns, IdsAreCheckedUntrimmedBeforeAnythingElse) {
  FakeBackend server([](const auto&) { return ScriptedReply{.body = ""}; });
  const std::string id_200(200, 'a');
  const Json refused = invalid_argument("Invalid session or turn ID.");
  // Each pair has one bad half, which shows that both ids are checked. A dot or a colon is refused
  // here, though both are allowed in the request id of an order.
  const std::pair<std::string, std::string> bad_pairs[] = {
      {id_200 + "a", "t"}, {"s", id_200 + "b"}, {"", "t"},   {"s", ""},        {" s", "t"},
      {"s", "t "},         {"s.1", "t"},        {"s", "t:1"}, {"s\xC3\xA9", "t"},
  };
  for (const auto& [session, turn] : bad_pairs) {
    SCOPED_TRACE(session + " / " + turn);
    // The address in these settings is not an HTTP one, so getting the id message shows that the
    // ids are looked at before the settings.
    const auto answer = register_billing_session_turn(testing::signed_in_config("ftp://bad"), session, turn);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(Json::parse(answer.error()), refused);
  }
  EXPECT_TRUE(server.requests().empty());

  // As the harness calls it: settings without a billing turn, so no turn header; an empty
  // reply body is null.
  const auto registered = register_billing_session_turn(testing::signed_in_config(server.base_url()), id_200, id_200);
  ASSERT_TRUE(registered.has_value()) << registered.error();
  EXPECT_EQ(*registered, Json(nullptr));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Ids of 200 characters pass where 201 were refused above. The session id goes into the path and
  // the turn id into the body.
  EXPECT_EQ(requests[0].path, "/api/sessions/" + id_200 + "/turn");
  // Compared as text, so an extra field or different spacing would fail as well.
  EXPECT_EQ(requests[0].body, Json({{"turnId", id_200}}).dump());
  EXPECT_FALSE(requests[0].header("x-kiv-turn-id").has_value());
}

}  // namespace
}  // namespace kiv
