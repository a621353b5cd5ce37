/*
 * Checks how the embedded page is served: which file answers a URL, with which content type, and
 * which Content-Security-Policy goes along with documents. Requests go through serve, which pairs
 * the fixture assets with a context generated from them, and the answers are compared with files
 * read from the fixture folder. A second asset set without an entry document covers the failing
 * fallback. The last two tests leave the server aside: one unpacks the stored data with the brotli
 * tool, the other pins the generated app context.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "context/app_config.hpp"
#include "context/page_server.hpp"
#include "support/temp_home.hpp"

namespace kiv {

// Declared outside the unnamed namespace below, because a declaration in there would name a
// separate function of this translation unit and the definitions could not be linked to it.
const EmbeddedPageAssets& fixture_page_assets();
const EmbeddedPageAssets& no_index_page_assets();

namespace {

constexpr std::string_view kOrigin = "kiv://localhost";

std::string fixture_file(const std::string& relative) {
  std::ifstream in(std::string(KIV_FIXTURE_DIST) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

PageResponse serve(std::string_view url) {
  static const auto context = generate_context(fixture_page_assets());
  return serve_page_request(fixture_page_assets(), context.csp, url, kOrigin);
}

// Builds a CSP hash source: the base64 text covers the raw digest bytes, not their hex form, and
// the single quotes belong to the source expression.
std::string script_hash_of(const std::string& text) {
  const auto digest = sha256_digest(text);
  return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) + "'";
}

TEST(PageServer, FindsFilesFallsBackToTheEntryDocumentAndTypesThem) {
  const std::string index = fixture_file("index.html");
  // Paths without a file, such as /settings or the folder /assets/, answer index.html, while
  // /nonce finds nonce.html without its extension. The query and the fragment play no part in the
  // lookup, %2D is decoded to a hyphen, and a URL of another origin gets the entry document even
  // though its path names an existing script.
  const struct {
    std::string url;
    std::string body_file;
    std::string type;
    // Not settled by the content type alone: fonts/README.md is answered as text/html and still
    // carries no policy.
    bool policy;
  } cases[] = {
      {"kiv://localhost", "index.html", "text/html", true},
      {"kiv://localhost/", "index.html", "text/html", true},
      {"kiv://localhost/index.html?mode=quick-kiv", "index.html", "text/html", true},
      {"kiv://localhost/settings", "index.html", "text/html", true},
      {"kiv://localhost/assets/", "index.html", "text/html", true},
      {"kiv://localhost/nonce", "nonce.html", "text/html", true},
      {"https://elsewhere/assets/index-abc.js", "index.html", "text/html", true},
      {"kiv://localhost/assets/index-abc.js#x", "assets/index-abc.js", "text/javascript", false},
      {"kiv://localhost/assets/index-abc.css", "assets/index-abc.css", "text/css", false},
      {"kiv://localhost/assets/icon.png", "assets/icon.png", "image/png", false},
      {"kiv://localhost/assets/logo.svg", "assets/logo.svg", "image/svg+xml", false},
      {"kiv://localhost/fonts/geist%2Dlatin%2Dvariable.woff2", "fonts/geist-latin-variable.woff2",
       "application/font-woff", false},
      {"kiv://localhost/fonts/README.md", "fonts/README.md", "text/html", false},
      {"kiv://localhost/fonts/LICENSE.txt", "fonts/LICENSE.txt", "text/plain", false},
      {"kiv://localhost/data.json", "data.json", "application/json", false},
  };
  for (const auto& c : cases) {
    const auto response = serve(c.url);
    EXPECT_EQ(response.status, 200) << c.url;
    EXPECT_EQ(response.header("Content-Type"), c.type) << c.url;
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), kOrigin) << c.url;
    EXPECT_EQ(!response.header("Content-Security-Policy").empty(), c.policy) << c.url;
    if (c.body_file != "nonce.html") {
      EXPECT_EQ(response.body, fixture_file(c.body_file)) << c.url;
    }
  }
}

// The requested path appears in the error decoded and without its leading slash. An existing file
// is still served, so the entry document is needed only for the fallback.
TEST(PageServer, AnswersFiveHundredWithoutAnEntryDocument) {
  const auto response = serve_page_request(no_index_page_assets(), {}, "kiv://localhost/missing%20file", kOrigin);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "asset not found: missing file");
  EXPECT_EQ(serve_page_request(no_index_page_assets(), {}, "kiv://localhost/note.txt", kOrigin).status, 200);
}

TEST(PageServer, GivesDocumentsThePolicyWithScriptHashesAndFreshNonces) {
  const std::string js_hash = script_hash_of(fixture_file("assets/index-abc.js"));
  const auto entry = serve("kiv://localhost/");
  const std::string policy = entry.header("Content-Security-Policy");
  // The semicolon right after the hash shows that the entry document's script-src ends there, with
  // no nonce or further hash.
  EXPECT_NE(policy.find("script-src 'self' " + js_hash + ";"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  std::set<std::string> directives;
  // Splits the policy into directive names: "a x; b y" gives "a x" from 0 to 3, goes on at 5 and
  // takes the rest, since no separator follows. The set ignores order, so the comparison below
  // pins the names only.
  for (std::size_t at = 0; at < policy.size();) {
    const auto end = policy.find("; ", at);
    const auto part = policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
    directives.insert(part.substr(0, part.find(' ')));
    at = end == std::string::npos ? policy.size() : end + 2;
  }
  EXPECT_EQ(directives, (std::set<std::string>{"base-uri", "connect-src", "default-src", "font-src", "img-src",
                                               "object-src", "script-src", "style-src"}));

  // Each answer replaces the placeholders with new nonces and lists them in the policy.
  const auto first = serve("kiv://localhost/nonce.html");
  const auto second = serve("kiv://localhost/nonce.html");
  const std::regex nonce_attribute("nonce=\"([0-9]+)\"");
  std::vector<std::string> nonces;
  for (auto it = std::sregex_iterator(first.body.begin(), first.body.end(), nonce_attribute); it != std::sregex_iterator();
       ++it) {
    nonces.push_back((*it)[1]);
  }
  // Fatal because the nonces are indexed below. In document order the first and third belong to
  // script-src and the second to style-src.
  ASSERT_EQ(nonces.size(), 3u);
  const std::string first_policy = first.header("Content-Security-Policy");
  const std::string inline_hash = script_hash_of("window.x = 1;");
  EXPECT_NE(first_policy.find("script-src 'self' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[2] + "' " + js_hash + " " +
                              inline_hash),
            std::string::npos)
      << first_policy;
  EXPECT_NE(first_policy.find("style-src 'self' 'unsafe-inline' 'nonce-" + nonces[1] + "'"), std::string::npos);
  EXPECT_EQ(first.body.find("__KIV_"), std::string::npos);
  EXPECT_NE(first.body, second.body);
  EXPECT_NE(first.body.find("\u00e9"), std::string::npos);
}

TEST(EmbeddedAssets, EveryFileDecodesByteEqualWithTheBrotliTool) {
  testing::ScopedTempDir dir;
  const auto& files = fixture_page_assets().files();
  ASSERT_EQ(files.size(), 10u);
  for (const auto& file : files) {
    const auto stored = dir.path() / "stored.br";
    // The temporary stream is closed at the end of this statement, so the data is written out
    // before the tool opens the file. Each round overwrites the previous one.
    std::ofstream(stored, std::ios::binary).write(file.brotli.data(), static_cast<std::streamsize>(file.brotli.size()));
    const std::string command = "brotli -d -c " + stored.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string decoded;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) decoded.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << "brotli -d failed for " << file.key;
    EXPECT_EQ(decoded, fixture_file(std::string(file.key.substr(1)))) << file.key;
  }
  EXPECT_FALSE(brotli_decompress("not brotli at all"));
}

TEST(AppConfig, FixesIdentityMainWindowAndUpdaterEndpoint) {
  const auto context = generate_context(fixture_page_assets());
  EXPECT_EQ(context.identifier, "app.velmor.kiv");
  EXPECT_EQ(context.version, "0.10.0");
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(std::tuple(main.width, main.height, main.min_width, main.min_height), std::tuple(1280.0, 860.0, 980.0, 680.0));
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
  EXPECT_EQ(context.services.at("deep-link").at("desktop").at("schemes"), Json::array({"kiv"}));
  EXPECT_EQ(context.services.at("updater").size(), 2u);
  const auto settings = updater_settings(context, "/opt/kiv/kiv_desktop");
  EXPECT_EQ(settings.executable, "/opt/kiv/kiv_desktop");
  ASSERT_EQ(settings.endpoints.size(), 1u);
  // Only the end of the URL is compared, which leaves the host open; the placeholders are filled
  // with target, architecture and the context's version.
  const auto endpoint = expand_updater_endpoint(settings.endpoints[0], "linux", "x86_64", context.version);
  EXPECT_TRUE(endpoint.ends_with("/api/app/releases/updater/linux/x86_64/0.10.0?channel=stable")) << endpoint;
}

}  // namespace
}  // namespace kiv
