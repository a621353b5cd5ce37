/*
 * Pins how the page's backend commands turn their arguments into HTTP requests, and which error a
 * faulty call gets. Each test walks a table of calls through one host process: the first expects
 * exactly one request per row and the server's reply handed back as the value, the second expects
 * an error and no request at all. The rows of a test share the host and the server, so the request
 * list grows from row to row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devhost/dev_host_calls.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "platform/os_version.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::FakeBackend;
using testing::RecordedRequest;
using testing::ScriptedReply;

// The structured form of a backend error. The status is null when the error stands for no HTTP
// status, and retryable is false unless given.
Json envelope(const std::string& code, const std::string& message, Json status = nullptr, bool retryable = false) {
  return {{"code", code},
          {"marker", "kiv_backend_command_error_v1"},
          {"message", message},
          {"retryable", retryable},
          {"status", status}};
}

// The backend commands of the page, run by kiv_dev_host against the fake Kiv-Server.
class BackendCommandsThroughDevHost : public ::testing::Test {
 protected:
  void SetUp() override { host_.read_banner(); }

  // The values are untidy, which lets the rows show what is cleaned: the /v1/ suffix of the base
  // URL is missing from the expected targets, and the blanks around the installation id are gone
  // in the header but kept in the registration body. Without a token the key is left out
  // altogether, which differs from a blank token.
  Json config(std::optional<std::string> token = "tok") const {
    Json settings = {{"baseUrl", server_.base_url() + "/v1/"},
                     {"installationId", " install-1 "},
                     {"modelId", "model-1"},
                     {"billingTurnId", "turn-7"}};
    if (token) settings["authorizationToken"] = *token;
    return settings;
  }

  Json call(const std::string& cmd, Json args) const { return testing::invoke_command(host_, cmd, args); }

  testing::ScopedTempHome home_;
  testing::DevHostProcess host_;
  FakeBackend server_;
};

std::string hex_digits(std::size_t count) {
  std::string digits;
  for (std::size_t i = 0; i < count; ++i) digits += "0123456789abcdef"[i % 16];
  return digits;
}

TEST_F(BackendCommandsThroughDevHost, EachPlainCommandSendsItsRequestAndAnswersTheReply) {
  // The facts the host adds to feedback by itself. The OS version is read from the running system,
  // so the expected value follows the machine; value() throws if none was found.
  const Json native = {{"appVersion", "0.10.0"},
                       {"arch", "x64"},
                       {"osVersion", read_os_version("/etc/os-release").value()},
                       {"platform", "linux"}};
  // 1024 digits are accepted here and 1026 refused in the next test, both even counts, so the
  // refusal there comes from the length and not from an odd number of digits.
  const std::string memory_1024 = "memory-" + hex_digits(1024);
  // How arguments show up in the request differs by command. Conversation ids, order ids and
  // request ids are trimmed, and ids in a path are percent-encoded, so " c/1 " becomes c%2F1. A
  // patched title keeps its blanks.
  struct Case {
    std::string cmd;
    Json args;  // besides config
    std::string method;
    // Path and query as one text, in the order the host writes them. For conversations an archived
    // value of "only" is passed on and "ONLY" dropped, page appears when true, and an empty cursor
    // is still sent. Credits leave out a blank cursor but send an empty turnId. Limits are held
    // between 1 and 100: 0 becomes 1, 1000 becomes 100, and an order list without a request asks
    // for 20.
    std::string target;
    // Absent and empty fields are not the same. A null metadata is dropped from a conversation
    // patch while an empty object is sent, and an empty nickname or platform goes out as it is;
    // defaults fill in only what is missing. An expectedVersion, even 0, moves the conversation
    // patch to the /title path.
    std::optional<Json> body;  // none: no body sent
    // Set for the two rows that create an order: the trimmed clientRequestId goes out as a header
    // as well as in the body.
    std::optional<std::string> idempotency_key = std::nullopt;
  };
  // Feedback types are trimmed and then matched with regard to case: " issue " becomes bug, but
  // "Bug" becomes other. A blank title is dropped and a plain text context is wrapped as
  // clientContext. An object context keeps its own keys except native, which the host replaces
  // with its own facts. Attachment ids are passed on as given, repeated ones and an empty list
  // included.
  const Case cases[] = {
      {"backend_get_ready", Json::object(), "GET", "/ready", std::nullopt},
      {"backend_get_plugin_marketplace", Json::object(), "GET", "/api/plugins/marketplace", std::nullopt},
      {"backend_get_billing_packages", Json::object(), "GET", "/api/billing/packages", std::nullopt},
      {"backend_get_profile", Json::object(), "GET", "/api/profile", std::nullopt},
      {"backend_get_app_config", Json::object(), "GET", "/api/app/config", std::nullopt},
      {"backend_get_models", Json::object(), "GET", "/api/models", std::nullopt},
      {"backend_list_conversations", Json::object(), "GET", "/api/conversations", std::nullopt},
      {"backend_list_conversations",
       {{"archived", "only"}, {"page", true}, {"cursor", "a b&c"}},
       "GET",
       "/api/conversations?archived=only&page=1&cursor=a%20b%26c",
       std::nullopt},
      {"backend_list_conversations",
       {{"archived", "ONLY"}, {"page", false}, {"cursor", ""}},
       "GET",
       "/api/conversations?cursor=",
       std::nullopt},
      {"backend_list_conversation_responses", {{"conversationId", " c/1 "}}, "GET",
       "/api/conversations/c%2F1/responses", std::nullopt},
      {"backend_get_response", {{"responseId", "r 1"}}, "GET", "/api/responses/r%201", std::nullopt},
      {"backend_patch_conversation",
       {{"request", {{"id", " c1 "}, {"title", " T "}, {"titleSource", "user"}, {"metadata", nullptr}}}},
       "PATCH",
       "/api/conversations/c1",
       Json{{"source", "user"}, {"title", " T "}}},
      {"backend_patch_conversation",
       {{"request", {{"id", "c1"}, {"title", "T"}, {"expectedVersion", 7}}}},
       "PATCH",
       "/api/conversations/c1/title",
       Json{{"expectedVersion", 7}, {"title", "T"}}},
      {"backend_patch_conversation", {{"request", {{"id", "c1"}, {"expectedVersion", 0}}}}, "PATCH",
       "/api/conversations/c1/title", Json{{"expectedVersion", 0}}},
      {"backend_patch_conversation", {{"request", {{"id", "c1"}, {"metadata", Json::object()}}}}, "PATCH",
       "/api/conversations/c1", Json{{"metadata", Json::object()}}},
      {"backend_patch_profile", {{"request", {{"nickname", ""}}}}, "PATCH", "/api/profile", Json{{"nickname", ""}}},
      {"backend_register_installation",
       {{"request", Json::object()}},
       "POST",
       "/api/identity/register-installation",
       Json{{"appVersion", "0.10.0"},
            {"channel", "alpha"},
            {"deviceName", "Kiv Desktop"},
            {"installationId", " install-1 "},
            {"metadata", Json::object()},
            {"platform", "linux"}}},
      {"backend_register_installation",
       {{"request", {{"metadata", 5}, {"platform", ""}, {"channel", "beta"}}}},
       "POST",
       "/api/identity/register-installation",
       Json{{"appVersion", "0.10.0"},
            {"channel", "beta"},
            {"deviceName", "Kiv Desktop"},
            {"installationId", " install-1 "},
            {"metadata", 5},
            {"platform", ""}}},
      {"backend_post_app_config_state",
       {{"request", {{"configVersion", " v2 "}}}},
       "POST",
       "/api/app/config-state",
       Json{{"appVersion", "0.10.0"}, {"channel", "alpha"}, {"configVersion", "v2"}, {"metadata", Json::object()}}},
      {"backend_get_latest_release", {{"request", Json::object()}}, "GET",
       "/api/app/releases/latest?platform=linux&arch=x64&channel=alpha&currentVersion=0.1.0&currentBuild=1",
       std::nullopt},
      {"backend_get_latest_release",
       {{"request", {{"platform", ""}, {"channel", "beta one"}, {"currentBuild", 42}}}},
       "GET",
       "/api/app/releases/latest?platform=&arch=x64&channel=beta%20one&currentVersion=0.1.0&currentBuild=42",
       std::nullopt},
      {"backend_memory_request", {{"method", "GET"}, {"kind", nullptr}}, "GET", "/api/memory", std::nullopt},
      {"backend_memory_request", {{"method", "GET"}, {"kind", "dock"}}, "GET", "/api/memory/dock", std::nullopt},
      {"backend_memory_request", {{"method", "PUT"}, {"kind", "memory-aF"}, {"body", {{"x", 1}}}}, "PUT",
       "/api/memory/memory-aF", Json{{"x", 1}}},
      {"backend_memory_request", {{"method", "DELETE"}, {"kind", memory_1024}, {"body", {{"gone", true}}}},
       "DELETE", "/api/memory/" + memory_1024, Json{{"gone", true}}},
      {"backend_memory_request", {{"method", "DELETE"}, {"kind", "profile"}}, "DELETE", "/api/memory/profile",
       std::nullopt},
      {"backend_submit_feedback",
       {{"request",
         {{"type", " issue "}, {"title", "  "}, {"message", " hi "}, {"attachmentIds", Json::array()},
          {"context", "ctx"}}}},
       "POST",
       "/api/feedback",
       Json{{"attachmentIds", Json::array()},
            {"context", {{"clientContext", "ctx"}, {"native", native}}},
            {"message", "hi"},
            {"type", "bug"}}},
      {"backend_submit_feedback",
       {{"request",
         {{"type", "Bug"}, {"title", " T "}, {"message", "m"}, {"screenshotAttachmentIds", {"a", "a"}},
          {"context", {{"native", "page"}, {"view", 1}}}}}},
       "POST",
       "/api/feedback",
       Json{{"context", {{"native", native}, {"view", 1}}},
            {"message", "m"},
            {"screenshotAttachmentIds", {"a", "a"}},
            {"title", "T"},
            {"type", "other"}}},
      {"backend_create_billing_order",
       {{"request", {{"packageKey", " pro "}, {"paymentType", " alipay "}, {"clientRequestId", " req:1.a "}}}},
       "POST",
       "/api/billing/orders",
       Json{{"clientRequestId", "req:1.a"}, {"packageKey", "pro"}, {"paymentType", "alipay"}},
       "req:1.a"},
      {"backend_create_billing_order",
       {{"request", {{"packageKey", "  "}, {"customAmountMinor", 1000}, {"clientRequestId", "r2"}}}},
       "POST",
       "/api/billing/orders",
       Json{{"clientRequestId", "r2"}, {"customAmountMinor", 1000}, {"paymentType", "alipay"}},
       "r2"},
      {"backend_get_billing_order", {{"orderId", " o/1 "}}, "GET", "/api/billing/orders/o%2F1", std::nullopt},
      {"backend_list_billing_orders", Json::object(), "GET", "/api/billing/orders?limit=20", std::nullopt},
      {"backend_list_billing_orders", {{"request", {{"limit", 0}}}}, "GET", "/api/billing/orders?limit=1",
       std::nullopt},
      {"backend_list_billing_orders", {{"request", {{"limit", 1000}}}}, "GET", "/api/billing/orders?limit=100",
       std::nullopt},
      {"backend_get_credits", {{"request", {{"turnId", ""}, {"limit", 0}, {"cursor", "  "}}}}, "GET",
       "/api/credits?limit=1&turnId=", std::nullopt},
      {"backend_get_credits", {{"request", {{"turnId", "t 1"}, {"limit", 1000}, {"cursor", " c&d "}}}}, "GET",
       "/api/credits?limit=100&turnId=t%201&cursor=c%26d", std::nullopt},
      {"backend_register_session_turn", {{"sessionId", "s-1"}, {"turnId", "t_1"}}, "POST", "/api/sessions/s-1/turn",
       Json{{"turnId", "t_1"}}},
  };
  // Number of requests so far over all rows. It also goes into the reply, so an answer left over
  // from an earlier row would not match.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    const Json reply = {{"answer", sent}, {"of", c.cmd}};
    // The script holds a reference to this row's reply, so it is set anew in each row before the
    // call.
    server_.set_script([&](const RecordedRequest&) { return ScriptedReply{.body = reply.dump()}; });
    Json args = c.args;
    args["config"] = config();
    EXPECT_EQ(call(c.cmd, args), (Json{{"ok", true}, {"value", reply}}));
    const auto requests = server_.requests();
    // One request more than before: a command that sent none, or sent two, fails here. Fatal,
    // because back() needs an entry.
    ASSERT_EQ(requests.size(), ++sent);
    const auto& request = requests.back();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.target);
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("x-kiv-turn-id"), "turn-7");
    EXPECT_EQ(request.header("x-kiv-installation-id"), "install-1");
    // Compared as optional, so in the rows without a key the header has to be absent, not just
    // empty.
    EXPECT_EQ(request.header("Idempotency-Key"), c.idempotency_key);
    // Compared as text, so the order of the keys counts too; a row without a body expects an empty
    // one.
    EXPECT_EQ(request.body, c.body ? c.body->dump() : "");
    if (c.body) {
      EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
  }
}

TEST_F(BackendCommandsThroughDevHost, TheFirstFailingCheckAnswersAndNothingIsSent) {
  // Complete but with a scheme that is not accepted, so it passes the argument decoding and fails
  // in the configuration check.
  const Json bad_config = {{"baseUrl", "ftp://example.com"}, {"installationId", "i"}, {"modelId", "m"}};
  const Json invalid_configuration = envelope("invalid_configuration", "Kiv-Server configuration is invalid.");
  const Json login_required =
      envelope("auth_required", "Kiv login is required before calling Kiv-Server product APIs.", 401);
  const auto missing_config = [](const std::string& cmd) {
    return Json("invalid args `config` for command `" + cmd + "`: command " + cmd + " missing required key config");
  };
  const Json no_model = {{"baseUrl", server_.base_url()}, {"installationId", "i"}};
  // Types are checked while the arguments are decoded: page must be a boolean, so 1 is refused,
  // expectedVersion takes no -1 and currentBuild no 1.5. A memory kind needs an even, non-zero
  // number of hex digits after its prefix, which rules out memory-, memory-abc and memory-ag.
  struct Case {
    std::string cmd;
    Json args;
    Json error;  // a text, or the envelope
  };
  // Many rows carry more than one fault, and the expected error tells which check runs first. For
  // a conversation patch a bad base URL wins over a blank id, and a blank id over a missing token.
  // The memory command checks configuration, kind, method and login in that order: "Dock" with
  // "get" and no token fails on the kind, "dock" on the method, and GET without a kind on the
  // login. Creating or reading an order and registering a turn look at their ids before the
  // configuration.
  const Case cases[] = {
      {"backend_get_ready", Json::object(), missing_config("backend_get_ready")},
      {"backend_get_ready",
       {{"config", no_model}},
       "invalid args `config` for command `backend_get_ready`: missing field `modelId`"},
      {"backend_get_ready", {{"config", bad_config}}, invalid_configuration},
      {"backend_get_profile", {{"config", config(std::nullopt)}}, login_required},
      {"backend_get_models", {{"config", config("  ")}}, login_required},
      {"backend_list_conversations",
       {{"config", config()}, {"page", 1}},
       "invalid args `page` for command `backend_list_conversations`: invalid type: integer `1`, expected a boolean"},
      {"backend_patch_conversation", {{"config", bad_config}, {"request", {{"id", " "}}}}, invalid_configuration},
      {"backend_patch_conversation", {{"config", config(std::nullopt)}, {"request", {{"id", " "}}}},
       "missing conversation id"},
      {"backend_patch_conversation",
       {{"config", config(std::nullopt)}, {"request", {{"id", "c"}, {"metadata", nullptr}}}},
       "conversation patch did not include any fields"},
      {"backend_patch_conversation", {{"config", config()}, {"request", {{"id", "c"}, {"expectedVersion", -1}}}},
       "invalid args `request` for command `backend_patch_conversation`: invalid value: integer `-1`, expected u32"},
      {"backend_patch_profile", {{"config", bad_config}, {"request", Json::object()}}, invalid_configuration},
      {"backend_patch_profile", {{"config", config(std::nullopt)}, {"request", {{"nickname", nullptr}}}},
       "profile patch did not include any fields"},
      {"backend_register_installation", {{"config", config(std::nullopt)}, {"request", Json::object()}},
       login_required},
      {"backend_post_app_config_state", {{"config", config(std::nullopt)}, {"request", {{"configVersion", "  "}}}},
       "configVersion is required."},
      {"backend_post_app_config_state",
       {{"config", config()}, {"request", Json::object()}},
       "invalid args `request` for command `backend_post_app_config_state`: missing field `configVersion`"},
      {"backend_get_latest_release",
       {{"config", config()}, {"request", {{"currentBuild", 1.5}}}},
       "invalid args `request` for command `backend_get_latest_release`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"backend_memory_request", {{"config", bad_config}, {"method", "get"}, {"kind", "x"}}, invalid_configuration},
      {"backend_memory_request", {{"config", config(std::nullopt)}, {"method", "get"}, {"kind", "Dock"}},
       "Invalid memory kind"},
      {"backend_memory_request", {{"config", config()}, {"method", "GET"}, {"kind", ""}}, "Invalid memory kind"},
      {"backend_memory_request", {{"config", config()}, {"method", "GET"}, {"kind", "memory-"}},
       "Invalid memory kind"},
      {"backend_memory_request", {{"config", config()}, {"method", "GET"}, {"kind", "memory-abc"}},
       "Invalid memory kind"},
      {"backend_memory_request", {{"config", config()}, {"method", "GET"}, {"kind", "memory-" + hex_digits(1026)}},
       "Invalid memory kind"},
      {"backend_memory_request", {{"config", config()}, {"method", "GET"}, {"kind", "memory-ag"}},
       "Invalid memory kind"},
      {"backend_memory_request", {{"config", config(std::nullopt)}, {"method", "get"}, {"kind", "dock"}},
       "Invalid memory method"},
      {"backend_memory_request", {{"config", config(std::nullopt)}, {"method", "GET"}}, login_required},
      {"backend_submit_feedback", {{"config", bad_config}, {"request", {{"type", "bug"}, {"message", " "}}}},
       invalid_configuration},
      {"backend_submit_feedback", {{"config", config(std::nullopt)}, {"request", {{"type", "bug"}, {"message", " "}}}},
       "feedback.message is required."},
      {"backend_submit_feedback", {{"config", config(std::nullopt)}, {"request", {{"type", "bug"}, {"message", "m"}}}},
       login_required},
      {"backend_create_billing_order",
       {{"config", bad_config}, {"request", {{"clientRequestId", "a b"}, {"paymentType", "card"}}}},
       envelope("invalid_argument", "clientRequestId must be 1-128 safe characters.")},
      {"backend_create_billing_order",
       {{"config", config(std::nullopt)}, {"request", {{"clientRequestId", "r"}, {"customCredits", 5000}}}},
       login_required},
      {"backend_get_billing_order", {{"config", bad_config}, {"orderId", "  "}},
       envelope("invalid_argument", "orderId is required.")},
      {"backend_get_credits", {{"config", bad_config}, {"request", Json::object()}}, invalid_configuration},
      {"backend_get_credits", {{"config", config()}},
       "invalid args `request` for command `backend_get_credits`: command backend_get_credits missing required key "
       "request"},
      {"backend_register_session_turn", {{"config", bad_config}, {"sessionId", "s 1"}, {"turnId", "t"}},
       envelope("invalid_argument", "Invalid session or turn ID.")},
      {"backend_register_session_turn", {{"config", config(std::nullopt)}, {"sessionId", "s"}, {"turnId", "t"}},
       login_required},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    const Json answer = call(c.cmd, c.args);
    ASSERT_EQ(answer["ok"], false) << answer.dump();
    // The error is a string in both forms; an envelope arrives as JSON text and is parsed before
    // the comparison. get_ref throws if the error is not a string.
    const auto& text = answer["error"].get_ref<const std::string&>();
    EXPECT_EQ(c.error.is_object() ? Json::parse(text) : Json(text), c.error);
  }
  // Checked once after the loop: the login and configuration errors, too, were settled without
  // asking the server.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace kiv
