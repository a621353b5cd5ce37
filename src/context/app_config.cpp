/*
 * Fills the application context from compile-time constants and build settings, and derives the
 * updater's settings from it. generate_context nests the window, policy and service values;
 * updater_settings reads the updater entry back by the same JSON keys, so both functions must
 * agree on those names. The context holds plain pointers to the assets and the access authority
 * and owns neither.
 */
#include "context/app_config.hpp"

namespace kiv {
namespace {

// Build settings (CMake cache variables): the backend host of the update endpoint and the
// public key that signs updates.
#ifndef KIV_BACKEND_BASE_URL
#error "KIV_BACKEND_BASE_URL must be set by the build"
#endif
#ifndef KIV_UPDATER_PUBKEY
#error "KIV_UPDATER_PUBKEY must be set by the build"
#endif

WindowConfig main_window() {
  WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.title = "Kiv";
  window.url = "index.html";
  window.width = 1280;
  window.height = 860;
  window.min_width = 980;
  window.min_height = 680;
  window.transparent = true;
  window.decorations = false;
  return window;
}

CspDirectives content_security_policy() {
  // Commands travel over the shell's message channel, or over loopback HTTP in the
  // development host; nothing is served from the local disk.
  return {
      {"base-uri", "'self'"},
      {"connect-src", "kiv-ipc: http://127.0.0.1:*"},
      {"default-src", "'self' customprotocol: kiv-asset:"},
      {"font-src", "'self' data:"},
      {"img-src", "'self' kiv-asset: http://kiv-asset.localhost blob: data: https:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

}  // namespace

ApplicationContext generate_context(const EmbeddedPageAssets& assets) {
  ApplicationContext context;
  context.product_name = std::string(kProductName);
  context.version = std::string(kAppVersion);
  context.identifier = std::string(kAppIdentifier);
  context.windows = {main_window()};
  context.csp = content_security_policy();
  // The updater endpoint is the backend host followed by the path as it stands, placeholders such
  // as {{target}} included.
  context.services = {
      {"deep-link", {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}}}},
      {"updater",
       {{"endpoints", {std::string(KIV_BACKEND_BASE_URL) + std::string(kUpdaterEndpointPath)}},
        {"pubkey", KIV_UPDATER_PUBKEY}}},
  };
  context.package = {"Kiv", std::string(kAppVersion), "Kiv", "Kiv After Effects Agent desktop shell", "kiv-desktop"};
  // Only the address is kept, so the assets must outlive the context and its copies.
  context.assets = &assets;
  context.authority = &AccessAuthority::generated();
  return context;
}

UpdaterSettings updater_settings(const ApplicationContext& context, std::filesystem::path executable) {
  UpdaterSettings settings;
  // at throws if the context carries no updater entry, so pass a context made by generate_context.
  const Json& updater = context.services.at("updater");
  for (const auto& endpoint : updater.at("endpoints")) settings.endpoints.push_back(endpoint.get<std::string>());
  settings.pubkey = updater.at("pubkey").get<std::string>();
  settings.executable = std::move(executable);
  return settings;
}

}  // namespace kiv
