#include "base/absolute_url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

// Texts whose reading decides plugin sources, MCP server URLs and the links the page opens,
// with the tricky corners of the standard: credentials, empty query and fragment, hosts
// that fail, ports, IPv4 and IPv6 forms, international names, dot segments and encoded
// path characters, opaque paths and whitespace handling.
const std::vector<std::string> kCases = {
    "https://example.com/p.git",
    "HTTPS://Example.COM:443/p.git",
    "https://user@example.com/p.git",
    "https://user:secret@example.com/p.git",
    "https://:secret@example.com/",
    "https://user:@example.com/",
    "https://a@b@example.com/",
    "https://example.com/p.git?",
    "https://example.com/p.git?x=1",
    "https://example.com/p.git#",
    "https://example.com/p.git#frag ment",
    "https://example.com:8443/x",
    "https://example.com:65536/x",
    "https://example.com:12a/x",
    "https://example.com:/x",
    "https://",
    "https:///path",
    "https:example.com/p",
    "https://@example.com/",
    "https://exa mple.com/",
    "https://exa%20mple.com/",
    "https://ex%41mple.com/",
    "https://127.0.0.1:8080/p.git",
    "https://0x7f.1/",
    "https://1.2.3.4.5/",
    "https://256.0.0.1/",
    "https://999999999999/",
    "https://1.2.3.09/",
    "https://[::1]:9/",
    "https://[1:2:3:4:5:6:7:8]/",
    "https://[1:2::3:0:0:0]/",
    "https://[::ffff:192.168.0.1]/",
    "https://[1:2:3]/",
    "https://[::1/",
    "https://bücher.example/",
    "https://xn--bcher-kva.example/",
    "https://xn--a.example/",
    "https://example.com\\p.git",
    "  https://example.com/p.git\t ",
    "https://exa\nmple.com/",
    "http://example.com/mcp",
    "http://127.0.0.1:8080/f.png",
    "HTTP://LOCALHOST:9/f.png",
    "http://127.0.0.2/f.png",
    "http://0x7f.0.0.1/f.png",
    "http://127.1/f.png",
    "http://[::1]:8080/f.png",
    "http://localhost./f.png",
    "http://127.0.0.1\\@example.com/f.png",
    "ftp://example.com/x",
    "ssh://git@example.com/p.git",
    "ssh://git:pw@example.com/p.git",
    "ssh://example.com:2222/p.git",
    "ssh://exa mple.com/p.git",
    "ssh://exa%mple.com/p",
    "ssh://[::1]/p.git",
    "ssh:///p.git",
    "file:///srv/repos/p.git",
    "file://localhost/srv/p.git",
    "file://server/share/p.git",
    "file:/srv/p.git",
    "file:///srv/p.git?x",
    "file://C:/p",
    "git@example.com:owner/p.git",
    "c:plugins",
    "C:\\plugins",
    "1http://x",
    "mailto:someone@example.com",
    "urn:isbn:0451450523",
    "data:text/plain,hi",
    "web+x://h/p",
    "relative/path",
    "/absolute/path",
    "",
    "x:",
    "HTTP://EXAMPLE.COM",
    "https://Example.com:443",
    "http://a/b/./c/../d/%2e%2E/e",
    "http://a/b/..",
    "http://a/b/.",
    "http://a/x y/^`{}|\"<>?q y#f y",
    "http://a\\b\\..\\c",
    "https://a/.//b",
    "https://h/caf\u00e9/\u6f22",
    "web+x:/.//p",
    "file:///C|/x/../..",
    "mailto:Some One@example.com",
};

// What Node's URL reads from each case: null when it refuses the text.
Json node_readings(const std::vector<std::string>& cases) {
  testing::ScopedTempDir dir;
  const auto input = dir.path() / "cases.json";
  std::ofstream(input) << Json(cases).dump();
  std::ofstream(dir.path() / "read.js")
      << "const cases = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));"
         "console.log(JSON.stringify(cases.map(c => { let u; try { u = new URL(c); } catch { return null; }"
         " return { scheme: u.protocol.slice(0, -1), username: u.username, password: u.password,"
         " host: u.hostname, port: u.port, search: u.search, hash: u.hash, href: u.href }; })));";
  FILE* pipe = ::popen(("node " + (dir.path() / "read.js").string() + " " + input.string()).c_str(), "r");
  if (pipe == nullptr) return nullptr;
  std::string out;
  char chunk[4096];
  while (const auto count = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, count);
  ::pclose(pipe);
  return Json::parse(out);
}

TEST(AbsoluteUrl, ReadsEveryCaseAsNodesUrlDoes) {
  const Json expected = node_readings(kCases);
  ASSERT_TRUE(expected.is_array()) << "node did not answer";
  ASSERT_EQ(expected.size(), kCases.size());
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const auto url = parse_absolute_url(kCases[i]);
    const Json& node = expected[i];
    ASSERT_EQ(url.has_value(), !node.is_null()) << kCases[i];
    if (!url) continue;
    EXPECT_EQ(url->scheme, node["scheme"]) << kCases[i];
    EXPECT_EQ(url->username, node["username"]) << kCases[i];
    EXPECT_EQ(url->password, node["password"]) << kCases[i];
    EXPECT_EQ(url->host.value_or(""), node["host"]) << kCases[i];
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", node["port"]) << kCases[i];
    // Node shows an empty query or fragment as no text at all; the parts themselves match.
    const std::string search = url->query && !url->query->empty() ? "?" + *url->query : "";
    const std::string hash = url->fragment && !url->fragment->empty() ? "#" + *url->fragment : "";
    EXPECT_EQ(search, node["search"]) << kCases[i];
    EXPECT_EQ(hash, node["hash"]) << kCases[i];
    EXPECT_EQ(serialize_absolute_url(*url), node["href"]) << kCases[i];
  }
}

TEST(AbsoluteUrl, TellsAnEmptyQueryOrFragmentFromNone) {
  const struct {
    const char* text;
    bool query;
    bool fragment;
  } cases[] = {
      {"https://h/p", false, false}, {"https://h/p?", true, false},   {"https://h/p#", false, true},
      {"https://h/p?#", true, true}, {"ssh://h/p?q#f", true, true},   {"file:///p#x?y", false, true},
  };
  for (const auto& c : cases) {
    const auto url = parse_absolute_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->query.has_value(), c.query) << c.text;
    EXPECT_EQ(url->fragment.has_value(), c.fragment) << c.text;
  }
}

}  // namespace
}  // namespace kiv
