/*
 * Pairs each request struct with a describe_record overload, which the decoder finds through the
 * struct's namespace and uses to fill the struct from a JSON object by key or an array by
 * position. The order of fields in a description is therefore part of the input format, and moving
 * one changes what an array means. Undeclared keys are ignored. Only presence and JSON type are
 * tested, so an empty text passes as a required field.
 */
#pragma once

// The backend connection settings every backend command takes, and the requests of
// sign-in, profile changes, release checks, installation registration and backend
// attachment removal.
#include <cstdint>
#include <optional>
#include <string>

#include "records/decode.hpp"

namespace kiv {

// The connection settings of one backend call. The tokens are secrets: never log them.
struct BackendCommandConfig {
  std::optional<std::string> billingTurnId;
  std::string baseUrl;
  // Null or a missing key leaves a token absent, while an empty string is kept as a present, empty
  // token.
  std::optional<std::string> authorizationToken;
  std::optional<std::string> refreshToken;
  std::string installationId;
  std::string modelId;
};

// Has to stay in the struct's namespace, or argument-dependent lookup no longer finds it and the
// struct stops being a Record.
inline auto describe_record(std::type_identity<BackendCommandConfig>) {
  using R = BackendCommandConfig;
  using namespace records;
  // The array form needs all six elements, with null for an absent one: [null, "u", null, null,
  // "i", "m"] decodes, but five elements fail at modelId.
  return record<R>("BackendCommandConfig", optional("billingTurnId", &R::billingTurnId),
                   required("baseUrl", &R::baseUrl), optional("authorizationToken", &R::authorizationToken),
                   optional("refreshToken", &R::refreshToken), required("installationId", &R::installationId),
                   required("modelId", &R::modelId));
}

// Registration and sign-in by e-mail. The password is a secret: never log it.
struct AuthEmailRequest {
  std::string email;
  std::string password;
  std::optional<std::string> displayName;
  std::optional<std::string> installationId;
};

inline auto describe_record(std::type_identity<AuthEmailRequest>) {
  using R = AuthEmailRequest;
  using namespace records;
  return record<R>("AuthEmailRequest", required("email", &R::email), required("password", &R::password),
                   optional("displayName", &R::displayName), optional("installationId", &R::installationId));
}

// The start of the desktop sign-in hand-off.
struct DesktopBreloStartRequest {
  std::string client;
  std::string handoffChallenge;
  std::string handoffChallengeMethod;
  std::string appVersion;
  std::string platform;
  std::optional<std::string> intent;
  // Three states: absent, false and true. Only a JSON boolean is taken; 1 or "true" fails the
  // whole record.
  std::optional<bool> passwordRecovery;
  std::optional<bool> claimExistingKivProfile;
};

inline auto describe_record(std::type_identity<DesktopBreloStartRequest>) {
  using R = DesktopBreloStartRequest;
  using namespace records;
  // An object may leave out the last three keys, but a five-element array fails at intent, because
  // only defaulted fields may be left off the end.
  return record<R>("DesktopBreloStartRequest", required("client", &R::client),
                   required("handoffChallenge", &R::handoffChallenge),
                   required("handoffChallengeMethod", &R::handoffChallengeMethod),
                   required("appVersion", &R::appVersion), required("platform", &R::platform),
                   optional("intent", &R::intent), optional("passwordRecovery", &R::passwordRecovery),
                   optional("claimExistingKivProfile", &R::claimExistingKivProfile));
}

// A null and a missing key both decode to absent, so code reading this struct cannot tell them
// apart; an empty string stays distinct from both.
struct ProfilePatchRequest {
  std::optional<std::string> displayName;
  std::optional<std::string> nickname;
  std::optional<std::string> avatarUrl;
};

inline auto describe_record(std::type_identity<ProfilePatchRequest>) {
  using R = ProfilePatchRequest;
  using namespace records;
  return record<R>("ProfilePatchRequest", optional("displayName", &R::displayName),
                   optional("nickname", &R::nickname), optional("avatarUrl", &R::avatarUrl));
}

struct BackendReleaseCheckRequest {
  std::optional<std::string> platform;
  std::optional<std::string> arch;
  std::optional<std::string> channel;
  std::optional<std::string> currentVersion;
  // Takes whole numbers from 0 up to the 64-bit limit; -1, 42.0 and "42" are each refused.
  std::optional<std::uint64_t> currentBuild;
};

inline auto describe_record(std::type_identity<BackendReleaseCheckRequest>) {
  using R = BackendReleaseCheckRequest;
  using namespace records;
  // With every field optional, an empty object decodes to a request with nothing set, while an
  // empty array fails at platform.
  return record<R>("BackendReleaseCheckRequest", optional("platform", &R::platform), optional("arch", &R::arch),
                   optional("channel", &R::channel), optional("currentVersion", &R::currentVersion),
                   optional("currentBuild", &R::currentBuild));
}

struct BackendRegisterInstallationRequest {
  std::optional<std::string> deviceName;
  std::optional<std::string> appVersion;
  std::optional<std::string> platform;
  std::optional<std::string> channel;
  // Holds any JSON value unchanged, except that a top-level null becomes absent; nulls nested
  // inside an object or list are kept.
  std::optional<Json> metadata;
};

inline auto describe_record(std::type_identity<BackendRegisterInstallationRequest>) {
  using R = BackendRegisterInstallationRequest;
  using namespace records;
  return record<R>("BackendRegisterInstallationRequest", optional("deviceName", &R::deviceName),
                   optional("appVersion", &R::appVersion), optional("platform", &R::platform),
                   optional("channel", &R::channel), optional("metadata", &R::metadata));
}

struct BackendAttachmentDeleteRequest {
  std::string attachmentId;
};

inline auto describe_record(std::type_identity<BackendAttachmentDeleteRequest>) {
  using R = BackendAttachmentDeleteRequest;
  // Both {"attachmentId": "a"} and ["a"] decode; a bare "a" is refused as the wrong type and ["a",
  // "b"] as too long.
  return records::record<R>("BackendAttachmentDeleteRequest", records::required("attachmentId", &R::attachmentId));
}

}  // namespace kiv
