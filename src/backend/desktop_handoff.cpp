/*
 * Makes the three calls of the Brelo desktop sign-in: start sends the challenge, session reads one
 * sign-in session, and exchange hands in its ticket. Each checks its input, then builds the
 * client, then sends, so refused input costs no request. The session id comes from the caller each
 * time, as does the verifier that the last two calls send along.
 */
#include "backend/desktop_handoff.hpp"

#include "backend/email_sign_in.hpp"
#include "backend/header_value.hpp"
#include "backend/percent_encode.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::string_view kVerifierHeader = "x-kiv-handoff-verifier";

// Refusals made here are bare text, not the envelope that backend_command_error builds.
std::unexpected<std::string> refused(std::string_view message) { return std::unexpected(std::string(message)); }

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// The trimmed verifier, or the text that refuses it.
std::expected<std::string, std::string> checked_verifier(std::string_view verifier) {
  const auto trimmed = trim_white_space(verifier);
  if (trimmed.empty()) return refused("Brelo sign-in handoff verifier is empty.");
  // A line break inside a header value would end the header early. Trimming comes first, so "abc"
  // with a trailing line feed passes as "abc", while a line feed between two letters is refused.
  if (has_header_control_character(trimmed)) return refused("Brelo sign-in handoff verifier is invalid.");
  return std::string(trimmed);
}

std::expected<void, std::string> check_start_request(const DesktopBreloStartRequest& request) {
  // Comparing with true makes an absent flag count the same as false.
  const bool recovery = request.passwordRecovery == true;
  const bool claim = request.claimExistingKivProfile == true;
  if (trim_white_space(request.client) != kDesktopBreloClient) return refused("Unsupported Brelo desktop auth client.");
  if (blank(request.handoffChallenge) || trim_white_space(request.handoffChallengeMethod) != "S256") {
    return refused("Brelo desktop auth requires an S256 handoff challenge.");
  }
  if (blank(request.appVersion) || blank(request.platform)) {
    return refused("Brelo desktop auth requires app version and platform metadata.");
  }
  // The intent is compared exactly, without trimming, so " login" is refused; leaving it out is
  // allowed.
  if (request.intent && *request.intent != "login" && *request.intent != "register") {
    return refused("Unsupported Brelo desktop auth intent.");
  }
  // An empty optional never equals a value, so an absent intent is not registering and may go with
  // either flag.
  const bool registering = request.intent == "register";
  if (registering && recovery) return refused("Brelo password recovery requires login intent.");
  // Register, recovery and claim exclude one another: a claim passes with intent "login" or none,
  // but not together with passwordRecovery.
  if (claim && (registering || recovery)) return refused("A Kiv profile claim requires an ordinary Brelo login.");
  return {};
}

}  // namespace

BackendReply backend_desktop_brelo_start(BackendCommandConfig config, const DesktopBreloStartRequest& request,
                                         const BackendClientOptions& options) {
  if (auto checked = check_start_request(request); !checked) return std::unexpected(std::move(checked.error()));
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  // The installation id is read from the built client's config, so the client has to exist before
  // the body.
  Json body = {{"client", request.client},
               {"handoffChallenge", request.handoffChallenge},
               {"handoffChallengeMethod", request.handoffChallengeMethod},
               {"appVersion", request.appVersion},
               {"platform", request.platform},
               {"installationId", client->config.installationId}};
  // Optional members are left out instead of being sent as null or false, so a false flag and an
  // absent one give the same body.
  if (request.intent) body["intent"] = *request.intent;
  if (request.passwordRecovery == true) body["passwordRecovery"] = true;
  if (request.claimExistingKivProfile == true) body["claimExistingKivProfile"] = true;
  return post_without_login(*client, "/api/auth/desktop/brelo/start", body);
}

BackendReply backend_desktop_brelo_session(BackendCommandConfig config, std::string_view session_id,
                                           std::string_view handoff_verifier, const BackendClientOptions& options) {
  const auto id = trim_white_space(session_id);
  if (id.empty()) return refused("Brelo sign-in session id is empty.");
  auto verifier = checked_verifier(handoff_verifier);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  // The request is prepared and sent in two steps, since the verifier header has to be added in
  // between. Encoding the id as one segment keeps a slash in it from adding a path level.
  auto request = prepare_backend_request(*client, "GET", "/api/auth/desktop/brelo/sessions/" + encode_path_segment(id));
  request.headers.emplace_back(kVerifierHeader, std::move(*verifier));
  return send_backend_request(*client, std::move(request));
}

BackendReply backend_desktop_brelo_exchange(BackendCommandConfig config, const DesktopBreloExchangeRequest& request,
                                            std::string_view handoff_verifier, const BackendClientOptions& options) {
  if (blank(request.sessionId) || blank(request.ticket) || blank(request.exchangeRequestId)) {
    return refused("Brelo sign-in exchange request is incomplete.");
  }
  auto verifier = checked_verifier(handoff_verifier);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  // The verifier stays out of this body and goes into the header alone.
  const Json body = {
      {"sessionId", request.sessionId}, {"ticket", request.ticket}, {"exchangeRequestId", request.exchangeRequestId}};
  return post_without_login(*client, "/api/auth/desktop/brelo/exchange", body,
                            {{std::string(kVerifierHeader), std::move(*verifier)}});
}

}  // namespace kiv
