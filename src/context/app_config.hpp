#pragma once

// The application context: identity, the configured main window, the content security
// policy, the service settings (deep links, updater), the package information, the page
// assets and the access authority. Fixed when the program is built.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/updater_service.hpp"
#include "base/json.hpp"
#include "context/access_authority.hpp"
#include "base/app_version.hpp"
#include "context/embedded_assets.hpp"

namespace kiv {

inline constexpr std::string_view kProductName = "Kiv";
inline constexpr std::string_view kDeepLinkScheme = "kiv";
inline constexpr std::string_view kMainWindowLabel = "main";
// The origin under which the desktop shell serves the embedded page.
inline constexpr std::string_view kPageOrigin = "kiv://localhost";
inline constexpr std::string_view kUpdaterEndpointPath =
    "/api/app/releases/updater/{{target}}/{{arch}}/{{current_version}}?channel=stable";

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool create = true;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Content security policy directives and their sources.
using CspDirectives = std::map<std::string, std::string>;

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  CspDirectives csp;
  // "deep-link" and "updater" settings of the shell's services.
  Json services;
  PackageInfo package;
  const EmbeddedPageAssets* assets = nullptr;
  const AccessAuthority* authority = nullptr;
};

// Builds the context around the page assets compiled into the program.
ApplicationContext generate_context(const EmbeddedPageAssets& assets);

// The updater's settings from the context's "updater" services, for the program at `executable`.
UpdaterSettings updater_settings(const ApplicationContext& context, std::filesystem::path executable);

}  // namespace kiv
