// Web links opened through the development host reach the desktop's default handler for
// their scheme, in the form browsers use.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "devhost/dev_host_calls.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a record that never appears shows up
// below as a failed comparison, not as an exception.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent folders come first because an output stream does not create them. The unnamed stream
// closes at the end of its statement, so the text is written out before the next step runs.
void put_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ExternalLinksHost, TheSchemesHandlerReceivesTheNormalisedLink) {
  testing::ScopedTempHome home;
  // A handler for web links in the temporary XDG folders that writes down what it was given.
  const fs::path record = home.root() / "opened-url.txt";
  const fs::path handler = home.root() / "record-url.sh";
  // The script writes to a .part file and then renames it, so the wait at the end can never find a
  // half-written record. Its printf adds no newline, which keeps the comparison exact.
  put_file(handler, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + ".part' && mv '" + record.string() +
                        ".part' '" + record.string() + "'\n");
  fs::permissions(handler, fs::perms(0755), fs::perm_options::replace);
  put_file(home.root() / "home/.local/share/applications/kiv-test-browser.desktop",
           "[Desktop Entry]\nType=Application\nName=Kiv test browser\nExec=" + handler.string() +
               " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  put_file(home.root() / "home/.config/mimeapps.list",
           "[Default Applications]\nx-scheme-handler/http=kiv-test-browser.desktop\n"
           "x-scheme-handler/https=kiv-test-browser.desktop\n");

  testing::DevHostProcess host;
  host.read_banner();
  for (const auto* refused : {"mailto:someone@example.com", "file:///etc/passwd", "javascript:alert(1)"}) {
    EXPECT_EQ(testing::invoke_command(host, "open_external_url", {{"url", refused}}),
              (Json{{"ok", false}, {"error", "external URL must use http or https"}}))
        << refused;
  }
  // A web scheme alone is not enough: the tab inside the host name is refused too, with a
  // different error from the one for a wrong scheme.
  EXPECT_EQ(testing::invoke_command(host, "open_external_url", {{"url", "https://a\tb.example/"}}),
            (Json{{"ok", false}, {"error", "external URL is empty or invalid"}}));
  EXPECT_FALSE(fs::exists(record));

  // Outer spaces are dropped, scheme and host turn lower-case, a slash is put before the query and
  // the inner space becomes %20.
  EXPECT_EQ(testing::invoke_command(host, "open_external_url", {{"url", "  HTTPS://Docs.EXAMPLE.com?q=a b "}}),
            (Json{{"ok", true}, {"value", {{"ok", true}}}}));
  // The handler may write after the call has been answered, so look for its record up to 400
  // times, 50 ms apart, about 20 seconds.
  for (int i = 0; i < 400 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(file_text(record), "https://docs.example.com/?q=a%20b");
}

}  // namespace
}  // namespace kiv
