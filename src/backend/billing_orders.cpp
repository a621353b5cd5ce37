/*
 * Checks billing arguments, forms the paths and bodies, and sends each request through a client
 * built for that one call. Creating an order and fetching one by id check their arguments before
 * the client is built, so a bad argument is reported ahead of bad settings. Listing and the
 * credits ledger adjust the page size instead of refusing it. The reads share get_with_client,
 * while order creation prepares its own POST to add a header; both ways require a login.
 */
#include "backend/billing_orders.hpp"

#include <algorithm>

#include "backend/backend_error.hpp"
#include "backend/percent_encode.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::string_view kAlipay = "alipay";
constexpr std::string_view kExactlyOneChoice = "Provide exactly one of packageKey, customAmountMinor or customCredits.";
// The step of 100 is one yuan, so the range is 10 to 2000 yuan.
constexpr std::int64_t kMinCustomAmountMinor = 1000;
constexpr std::int64_t kMaxCustomAmountMinor = 200000;
constexpr std::int64_t kCustomAmountStep = 100;
constexpr std::int64_t kMinCustomCredits = 5000;
constexpr std::int64_t kMaxCustomCredits = 200000;
constexpr std::int64_t kCustomCreditsStep = 1000;

std::unexpected<std::string> invalid_argument(std::string_view message) {
  return std::unexpected(backend_command_error("invalid_argument", message, std::nullopt, false));
}

bool is_safe_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

// Steps are counted from zero, not from low, which agrees here because both lower limits are
// multiples of their step. An amount of 1050 is in range but refused, since 1050 % 100 is 50.
bool in_steps(std::int64_t value, std::int64_t low, std::int64_t high, std::int64_t step) {
  return value >= low && value <= high && value % step == 0;
}

// Counts the bytes that start a character by skipping UTF-8 continuation bytes, whose top two bits
// are 10. For "é", stored as C3 A9, C3 counts and A9 does not, giving 1.
std::size_t character_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::ranges::count_if(utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The client lives only in this call, which is enough because the request blocks until its reply
// is read.
BackendReply get_with_client(BackendCommandConfig config, std::string_view path, const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  return backend_get(*client, path);
}

}  // namespace

// The size is in bytes, but only ASCII characters pass, so for an accepted id bytes and characters
// are the same number.
bool is_safe_request_id(std::string_view text) {
  return !text.empty() && text.size() <= kMaxBillingIdCharacters && std::ranges::all_of(text, is_safe_id_character);
}

std::expected<BillingOrder, std::string> validate_billing_order_request(const BillingOrderCreateRequest& request) {
  const std::string id(trim_white_space(request.clientRequestId));
  if (!is_safe_request_id(id)) return invalid_argument("clientRequestId must be 1-128 safe characters.");
  // An absent or blank payment type is accepted, and the body names "alipay" in either case. The
  // comparison is case-sensitive, so "Alipay" is refused.
  if (request.paymentType) {
    const auto payment = trim_white_space(*request.paymentType);
    if (!payment.empty() && payment != kAlipay) {
      return std::unexpected(
          backend_command_error("payment_type_unsupported", "Only Alipay is supported.", std::nullopt, false));
    }
  }
  Json body = {{"clientRequestId", id}, {"paymentType", kAlipay}};
  // A blank package key counts as absent, so "  " together with 5000 custom credits is a valid
  // credits order.
  const auto package = request.packageKey ? trim_white_space(*request.packageKey) : std::string_view();
  if (!package.empty()) {
    // Each branch needs to reject only the choices tested after it, because reaching a branch
    // proves that the earlier ones are absent.
    if (request.customAmountMinor || request.customCredits) return invalid_argument(kExactlyOneChoice);
    // These two names would pass the character test, so they are refused by name; a custom
    // purchase has to use one of the two custom fields.
    if (package == "custom" || package == "custom_usd" || !is_safe_request_id(package)) {
      return invalid_argument("packageKey is invalid.");
    }
    body["packageKey"] = package;
  } else if (request.customAmountMinor) {
    if (request.customCredits) return invalid_argument(kExactlyOneChoice);
    // The branch is chosen by presence, not by value: an amount of 0 arrives here and fails the
    // range, rather than counting as no choice.
    if (!in_steps(*request.customAmountMinor, kMinCustomAmountMinor, kMaxCustomAmountMinor, kCustomAmountStep)) {
      return invalid_argument("customAmountMinor must be a whole-yuan amount between 1000 and 200000.");
    }
    body["customAmountMinor"] = *request.customAmountMinor;
  } else if (request.customCredits) {
    if (!in_steps(*request.customCredits, kMinCustomCredits, kMaxCustomCredits, kCustomCreditsStep)) {
      return invalid_argument("customCredits must be between 5000 and 200000 in steps of 1000.");
    }
    body["customCredits"] = *request.customCredits;
  } else {
    return invalid_argument(kExactlyOneChoice);
  }
  return BillingOrder{std::move(body), id};
}

std::expected<std::string, std::string> billing_order_path(std::string_view order_id) {
  // Order ids may hold any characters, since they are encoded for the path. The limit is therefore
  // counted in characters, unlike the byte limit on request ids.
  const auto id = trim_white_space(order_id);
  if (id.empty() || character_count(id) > kMaxBillingIdCharacters) return invalid_argument("orderId is required.");
  return "/api/billing/orders/" + encode_path_segment(id);
}

std::uint32_t billing_page_size(std::optional<std::uint32_t> limit) {
  // Out-of-range sizes are moved to the nearest limit: 0 becomes 1, and anything above the maximum
  // becomes the maximum.
  return std::clamp(limit.value_or(kDefaultBillingPageSize), std::uint32_t{1}, kMaxBillingPageSize);
}

std::string credits_ledger_path(const CreditsLedgerRequest& request) {
  auto path = "/api/credits?limit=" + std::to_string(billing_page_size(request.limit));
  // The turn id is sent as given, even when empty, while the cursor is trimmed and left out when
  // blank. A limit of 0 with a blank cursor and no turn id gives "/api/credits?limit=1".
  if (request.turnId) path += "&turnId=" + encode_query_value(*request.turnId);
  if (request.cursor) {
    if (const auto cursor = trim_white_space(*request.cursor); !cursor.empty()) {
      path += "&cursor=" + encode_query_value(cursor);
    }
  }
  return path;
}

BackendReply backend_get_billing_packages(BackendCommandConfig config, const BackendClientOptions& options) {
  return get_with_client(std::move(config), kBillingPackagesPath, options);
}

BackendReply backend_create_billing_order(BackendCommandConfig config, const BillingOrderCreateRequest& request,
                                          const BackendClientOptions& options) {
  auto order = validate_billing_order_request(request);
  if (!order) return std::unexpected(std::move(order.error()));
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  auto post = prepare_backend_request(*client, "POST", "/api/billing/orders");
  // This is the same trimmed id that the body carries as clientRequestId, so repeating the call
  // with one request repeats the key as well.
  post.headers.emplace_back("Idempotency-Key", order->client_request_id);
  attach_json_body(post, order->body);
  return require_backend_login(*client, std::move(post));
}

BackendReply backend_get_billing_order(BackendCommandConfig config, const std::string& order_id,
                                       const BackendClientOptions& options) {
  auto path = billing_order_path(order_id);
  if (!path) return std::unexpected(std::move(path.error()));
  return get_with_client(std::move(config), *path, options);
}

BackendReply backend_list_billing_orders(BackendCommandConfig config,
                                         const std::optional<BillingOrderListRequest>& request,
                                         const BackendClientOptions& options) {
  // No request at all is treated like a request without a limit, and both get the default page
  // size.
  const auto limit = request ? request->limit : std::nullopt;
  return get_with_client(std::move(config), "/api/billing/orders?limit=" + std::to_string(billing_page_size(limit)),
                         options);
}

BackendReply backend_get_credits(BackendCommandConfig config, const CreditsLedgerRequest& request,
                                 const BackendClientOptions& options) {
  return get_with_client(std::move(config), credits_ledger_path(request), options);
}

}  // namespace kiv
