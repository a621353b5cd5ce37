// Links the page opens: the refusals, and the accepted form checked against Node's URL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/external_url.hpp"
#include "base/json.hpp"
#include "support/run_tool.hpp"

namespace kiv {
namespace {

// Node's serialisation of each text, or null where its URL refuses the text.
Json node_hrefs(const std::vector<std::string>& texts) {
  // With `-e` there is no script path among the arguments, so `argv[1]` is already the JSON array.
  // Mapping keeps positions, so answer i belongs to text i.
  const std::string script =
      "console.log(JSON.stringify(JSON.parse(process.argv[1]).map(t => { try { return new URL(t).href; }"
      " catch { return null; } })));";
  return Json::parse(testing::run_tool_ok({"node", "-e", script, Json(texts).dump()}));
}

TEST(ExternalUrl, WebLinksAreWrittenBackAsBrowsersWriteThem) {
  const std::vector<std::string> links = {
      "HTTPS://EXAMPLE.COM",
      "https://example.com/docs?q=1#top",
      "http://Example.com:80/a/./b/../c",
      "https://example.com:8443/x y?a b#c d",
      "https://bücher.example/straße",
      "https://user:pw@example.com/",
      "http://127.1/",
      "https://[::1]:443/p",
      "https://example.com/\u6f22\u5b57?\u00e9",
      "http://example.com\\\\a\\\\..\\\\b",
  };
  const Json expected = node_hrefs(links);
  ASSERT_EQ(expected.size(), links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    // A null here means Node refused the link, and reading it as a string below would throw.
    ASSERT_TRUE(expected[i].is_string()) << links[i];
    EXPECT_EQ(normalize_external_url(links[i]), expected[i].get<std::string>()) << links[i];
  }
  // Written out by hand, so this expectation does not depend on Node.
  EXPECT_EQ(normalize_external_url("HTTPS://EXAMPLE.COM"), "https://example.com/");
  // Unicode blanks around the link go before the URL standard sees it.
  EXPECT_EQ(normalize_external_url(" \u3000https://example.com/docs\t\u00a0"), "https://example.com/docs");
}

TEST(ExternalUrl, RefusesControlCharactersNonUrlsAndOtherSchemes) {
  const std::string invalid(kExternalUrlInvalid);
  const std::string not_web(kExternalUrlNotWeb);
  // Blanks are removed only at the ends: a tab or line break inside the link is refused, although
  // the URL standard would drop it. A text that does not parse, such as `example.com` without a
  // scheme, is invalid; one that parses with a scheme other than http or https is not a web link.
  const struct {
    std::string text;
    std::string refusal;
  } cases[] = {
      {"", invalid},
      {" \t\n", invalid},
      {"https://exa\tmple.com/", invalid},
      {"https://example.com/\na", invalid},
      {"https://example.com/\x7f", invalid},
      {"https://example.com/a\u0085b", invalid},
      {"https://example.com/\u009f", invalid},
      {"example.com", invalid},
      {"https://", invalid},
      {"http://exa mple.com/", invalid},
      {"mailto:someone@example.com", not_web},
      {"file:///etc/passwd", not_web},
      {"javascript:alert(1)", not_web},
      {"JavaScript:alert(1)", not_web},
      {"ftp://example.com/", not_web},
      {"kiv://localhost/", not_web},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_external_url(c.text), std::unexpected(c.refusal)) << c.text;
  }
}

}  // namespace
}  // namespace kiv
