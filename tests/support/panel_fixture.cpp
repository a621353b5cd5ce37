/*
 * Writes a miniature panel folder file by file through write_text_file, which makes the missing
 * parent folders, so callers can name a folder that does not exist yet. The contents are just
 * enough to carry a bundle id in the manifest and a version in main.js.
 */
#include "support/panel_fixture.hpp"

#include <fstream>

namespace kiv::testing {

// Replaces an existing file. The stream is a temporary, so the text is flushed and the file closed
// before the function returns.
void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_fixture_panel(const std::filesystem::path& folder, const std::string& bundle_id) {
  write_text_file(folder / "CSXS/manifest.xml",
                  "<?xml version=\"1.0\"?>\n<ExtensionManifest ExtensionBundleId=\"" + bundle_id + "\" Version=\"7.0\">\n"
                  "</ExtensionManifest>\n");
  write_text_file(folder / "index.html", "<!doctype html><title>Kiv</title>\n");
  // The std::string at the front is needed because a literal and the version's char pointer cannot
  // be added to each other.
  write_text_file(folder / "main.js", std::string("// bridge\nconst CEP_BRIDGE_VERSION = \"") + kFixturePanelVersion +
                                          "\";\n");
  write_text_file(folder / "host.jsx", "#include \"host/session.jsx\"\n");
  write_text_file(folder / "lib/CSInterface.js", "function CSInterface() {}\n");
  write_text_file(folder / "host/session.jsx", "var session = {};\n");
  write_text_file(folder / "host/util/layers.jsx", "var layers = [];\n");
}

// Uses the default bundle id and answers the panel folder itself, not `resource_dir`.
std::filesystem::path write_shipped_panel(const std::filesystem::path& resource_dir) {
  const auto panel = resource_dir / "resources/KivTools/ae-cep-extension";
  write_fixture_panel(panel);
  return panel;
}

}  // namespace kiv::testing
