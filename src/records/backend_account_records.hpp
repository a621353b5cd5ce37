#pragma once

// Requests of the desktop sign-in exchange, the stored sign-in session, session refresh
// and sign-out, billing orders, the credits ledger, the app configuration state, the
// profile avatar, feedback and conversation patches.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/decode.hpp"

namespace kiv {

// The exchange of a finished sign-in hand-off for a session. The ticket is a secret.
struct DesktopBreloExchangeRequest {
  std::string sessionId;
  std::string ticket;
  std::string exchangeRequestId;
};

inline auto describe_record(std::type_identity<DesktopBreloExchangeRequest>) {
  using R = DesktopBreloExchangeRequest;
  using namespace records;
  return record<R>("DesktopBreloExchangeRequest", required("sessionId", &R::sessionId),
                   required("ticket", &R::ticket), required("exchangeRequestId", &R::exchangeRequestId));
}

// A sign-in session to store. `session` holds tokens; the session store judges it, and a
// null session passes the record.
struct KivSessionStoreRequest {
  Json session;
  bool newLogin = false;
  std::optional<std::uint64_t> expectedNativeSessionGeneration;
};

inline auto describe_record(std::type_identity<KivSessionStoreRequest>) {
  using R = KivSessionStoreRequest;
  using namespace records;
  return record<R>("KivSessionStoreRequest", required("session", &R::session), defaulted("newLogin", &R::newLogin),
                   optional("expectedNativeSessionGeneration", &R::expectedNativeSessionGeneration));
}

// A refresh of the stored session. A page that names the native generation and the user
// it shows gets "Kiv session has changed" instead of a session it would not show.
struct AuthRefreshRequest {
  std::string refreshToken;
  std::optional<std::string> installationId{};
  std::optional<std::uint64_t> expectedNativeSessionGeneration{};
  std::optional<std::string> expectedUserId{};
};

inline auto describe_record(std::type_identity<AuthRefreshRequest>) {
  using R = AuthRefreshRequest;
  using namespace records;
  return record<R>("AuthRefreshRequest", required("refreshToken", &R::refreshToken),
                   optional("installationId", &R::installationId),
                   optional("expectedNativeSessionGeneration", &R::expectedNativeSessionGeneration),
                   optional("expectedUserId", &R::expectedUserId));
}

struct AuthLogoutRequest {
  std::optional<std::string> refreshToken;
};

inline auto describe_record(std::type_identity<AuthLogoutRequest>) {
  using R = AuthLogoutRequest;
  return records::record<R>("AuthLogoutRequest", records::optional("refreshToken", &R::refreshToken));
}

struct BillingOrderListRequest {
  std::optional<std::uint32_t> limit;
};

inline auto describe_record(std::type_identity<BillingOrderListRequest>) {
  using R = BillingOrderListRequest;
  return records::record<R>("BillingOrderListRequest", records::optional("limit", &R::limit));
}

// A new billing order. Negative amounts pass the record; the command refuses them.
struct BillingOrderCreateRequest {
  std::optional<std::string> packageKey;
  std::optional<std::int64_t> customAmountMinor;
  std::optional<std::int64_t> customCredits;
  std::optional<std::string> paymentType;
  std::string clientRequestId;
};

inline auto describe_record(std::type_identity<BillingOrderCreateRequest>) {
  using R = BillingOrderCreateRequest;
  using namespace records;
  // `customCredits` alone may be left off the end of the positional form (and is then
  // absent), so a two-element array fails at `paymentType`.
  return record<R>("BillingOrderCreateRequest", optional("packageKey", &R::packageKey),
                   optional("customAmountMinor", &R::customAmountMinor), defaulted("customCredits", &R::customCredits),
                   optional("paymentType", &R::paymentType), required("clientRequestId", &R::clientRequestId));
}

struct CreditsLedgerRequest {
  std::optional<std::string> turnId;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> cursor;
};

inline auto describe_record(std::type_identity<CreditsLedgerRequest>) {
  using R = CreditsLedgerRequest;
  using namespace records;
  return record<R>("CreditsLedgerRequest", optional("turnId", &R::turnId), optional("limit", &R::limit),
                   optional("cursor", &R::cursor));
}

struct BackendAppConfigStateRequest {
  std::string configVersion;
  std::optional<std::string> appVersion;
  std::optional<std::string> channel;
  std::optional<Json> metadata;
};

inline auto describe_record(std::type_identity<BackendAppConfigStateRequest>) {
  using R = BackendAppConfigStateRequest;
  using namespace records;
  return record<R>("BackendAppConfigStateRequest", required("configVersion", &R::configVersion),
                   optional("appVersion", &R::appVersion), optional("channel", &R::channel),
                   optional("metadata", &R::metadata));
}

struct ProfileAvatarUploadRequest {
  std::string filename;
  std::optional<std::string> mimeType;
  std::vector<std::uint8_t> bytes;
};

inline auto describe_record(std::type_identity<ProfileAvatarUploadRequest>) {
  using R = ProfileAvatarUploadRequest;
  using namespace records;
  return record<R>("ProfileAvatarUploadRequest", required("filename", &R::filename),
                   optional("mimeType", &R::mimeType), required("bytes", &R::bytes));
}

struct FeedbackSubmitRequest {
  std::string type;
  std::optional<std::string> title;
  std::string message;
  std::optional<std::vector<std::string>> screenshotAttachmentIds;
  std::optional<std::vector<std::string>> attachmentIds;
  std::optional<Json> context;
};

inline auto describe_record(std::type_identity<FeedbackSubmitRequest>) {
  using R = FeedbackSubmitRequest;
  using namespace records;
  return record<R>("FeedbackSubmitRequest", required("type", &R::type), optional("title", &R::title),
                   required("message", &R::message),
                   optional("screenshotAttachmentIds", &R::screenshotAttachmentIds),
                   optional("attachmentIds", &R::attachmentIds), optional("context", &R::context));
}

// A change to a conversation kept on the backend.
struct BackendConversationPatchRequest {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> titleSource;
  std::optional<std::uint32_t> expectedVersion;
  std::optional<std::string> status;
  std::optional<std::string> projectId;
  std::optional<std::string> projectName;
  std::optional<std::string> aepDisplayName;
  std::optional<Json> metadata;
};

inline auto describe_record(std::type_identity<BackendConversationPatchRequest>) {
  using R = BackendConversationPatchRequest;
  using namespace records;
  return record<R>("BackendConversationPatchRequest", required("id", &R::id), optional("title", &R::title),
                   optional("titleSource", &R::titleSource), optional("expectedVersion", &R::expectedVersion),
                   optional("status", &R::status), optional("projectId", &R::projectId),
                   optional("projectName", &R::projectName), optional("aepDisplayName", &R::aepDisplayName),
                   optional("metadata", &R::metadata));
}

}  // namespace kiv
