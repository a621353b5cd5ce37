/*
 * Asks the backend to design an image prompt from a brief. The JSON form decodes the request and
 * passes it to the typed form, which builds the client, then the body, checks the login and posts.
 * Each step returns its own error, so that order also settles which error wins.
 */
#include "media/image_prompt_design.hpp"

#include "backend/backend_error.hpp"
#include "base/unicode.hpp"
#include "records/decode.hpp"

namespace kiv {
namespace {

// The trimmed text when something is left of it.
std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = trim_white_space(*text);
  return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

}  // namespace

std::optional<Json> image_prompt_body(const BackendDesignImagePromptRequest& request) {
  const auto brief = trimmed_text(request.brief);
  if (!brief) return std::nullopt;
  // The brief is sent trimmed, and a missing purpose becomes "asset".
  Json body = {{"brief", *brief}, {"purpose", request.purpose.value_or("asset")}};
  if (auto background = trimmed_text(request.background)) body["background"] = std::move(*background);
  if (auto hint = trimmed_text(request.elementHint)) body["elementHint"] = std::move(*hint);
  if (!request.referenceAttachmentIds.empty()) body["referenceAttachmentIds"] = request.referenceAttachmentIds;
  // An absent or null size is left out, with no default put in its place.
  if (request.size && !request.size->is_null()) body["size"] = *request.size;
  return body;
}

BackendReply design_image_prompt_request(BackendCommandConfig config, const BackendDesignImagePromptRequest& request,
                                         const ImagePromptOptions& options) {
  auto client = build_backend_client(std::move(config), options.backend);
  if (!client) return std::unexpected(std::move(client.error()));
  auto body = image_prompt_body(request);
  if (!body) {
    return std::unexpected(backend_command_error("invalid_configuration", "image brief is empty", std::nullopt, false));
  }
  // Comes after the body, so a blank brief is reported even when the login would fail too. Without
  // this early return the request would be prepared and sent regardless.
  if (auto failure = backend_login_failure(*client)) return std::unexpected(std::move(*failure));
  auto post = prepare_backend_request(*client, "POST", "/api/images/prompts");
  attach_json_body(post, *body);
  // The longer design timeout goes with this one call; the client keeps its own settings.
  return execute_backend_request(*client, std::move(post), options.design_timeout);
}

BackendReply design_image_prompt(BackendCommandConfig config, const Json& request, const ImagePromptOptions& options) {
  auto decoded = records::decode<BackendDesignImagePromptRequest>(request);
  // Decoding fails before a client is built, so a malformed tool call is answered without touching
  // the config.
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return design_image_prompt_request(std::move(config), *decoded, options);
}

}  // namespace kiv
