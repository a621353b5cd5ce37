#pragma once

// Buying credits and reading the billing history at Kiv-Server: the credit packages, a new
// payment order with its rules checked before anything is sent, one order, a page of
// orders and a page of the credits ledger. Blocking calls.
#include <expected>
#include <string>
#include <string_view>

#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "records/backend_account_records.hpp"

namespace kiv {

inline constexpr std::string_view kBillingPackagesPath = "/api/billing/packages";
inline constexpr std::size_t kMaxBillingIdCharacters = 128;
inline constexpr std::uint32_t kDefaultBillingPageSize = 20;
inline constexpr std::uint32_t kMaxBillingPageSize = 100;

// 1 to 128 characters, each an ASCII letter or digit, "-", ".", ":" or "_".
bool is_safe_request_id(std::string_view text);

struct BillingOrder {
  Json body;
  std::string client_request_id;  // trimmed; also the idempotency key
};

// The order body of exactly one choice (package, custom amount or custom credits) paid
// through "alipay"; a failure is the error envelope ("invalid_argument" or
// "payment_type_unsupported").
std::expected<BillingOrder, std::string> validate_billing_order_request(const BillingOrderCreateRequest& request);

// "/api/billing/orders/" and the trimmed id as one path segment, or the "invalid_argument"
// envelope "orderId is required." for an empty or over-long id.
std::expected<std::string, std::string> billing_order_path(std::string_view order_id);

// 20 when absent, then held within 1 to 100.
std::uint32_t billing_page_size(std::optional<std::uint32_t> limit);

// "/api/credits?limit=…", then "&turnId=…" when a turn id is given (even empty) and
// "&cursor=…" for a cursor that is not blank.
std::string credits_ledger_path(const CreditsLedgerRequest& request);

BackendReply backend_get_billing_packages(BackendCommandConfig config, const BackendClientOptions& options = {});
BackendReply backend_create_billing_order(BackendCommandConfig config, const BillingOrderCreateRequest& request,
                                          const BackendClientOptions& options = {});
BackendReply backend_get_billing_order(BackendCommandConfig config, const std::string& order_id,
                                       const BackendClientOptions& options = {});
BackendReply backend_list_billing_orders(BackendCommandConfig config,
                                         const std::optional<BillingOrderListRequest>& request,
                                         const BackendClientOptions& options = {});
BackendReply backend_get_credits(BackendCommandConfig config, const CreditsLedgerRequest& request,
                                 const BackendClientOptions& options = {});

}  // namespace kiv
