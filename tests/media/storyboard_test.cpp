// Storyboard pages: the folder's shape, bounded reads, and only static drawings and
// well-formed style frame headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "media/storyboard.hpp"
#include "platform/fs_fixture.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Refusals are compared with this one text whatever rule was broken, so a case meant to show a
// single rule has to be correct in every other respect.
const std::string kRefused(kStoryboardMessage);
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect width=\"4\" height=\"4\"/></svg>\n";

// Builds the start of a PNG: eight signature bytes, the chunk length 13, the letters IHDR, then
// width and height at offsets 16 and 20. The rest is zero filling, without a checksum or picture
// data, so an accepted case shows that neither is needed.
std::string png_header(std::uint32_t width, std::uint32_t height, std::size_t length = 40) {
  // The count of 16 is needed because the literal holds zero bytes; without it the string would
  // end after the eight signature bytes.
  std::string bytes("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  for (const auto value : {width, height}) {
    // PNG stores numbers with the highest byte first: 16384 is 0x4000 and is written as 00 00 40
    // 00.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  bytes.resize(length, '\0');
  return bytes;
}

class Storyboard : public ::testing::Test {
 protected:
  // Calling it again replaces the page, so one test can try many pages in the same folder.
  fs::path board(const std::string& html) {
    tree_.file(".kiv-files/storyboard/storyboard.html", html);
    return folder_;
  }
  // Folds success and failure into one string, the dumped JSON or the error text, so that a single
  // comparison covers both.
  std::string outcome(const std::vector<std::string>& image_paths = {}) {
    const auto reply = read_storyboard_page(home_, folder_.string(), image_paths);
    return reply ? reply->dump() : reply.error();
  }

  // Has to stay declared before home_ and folder_, whose initialisers use it; members are
  // initialised in the order of declaration.
  testing::TempTree tree_;
  fs::path home_ = tree_.dir("home");
  fs::path folder_ = tree_ / ".kiv-files/storyboard";
};

TEST_F(Storyboard, FolderShapes) {
  const std::string digest(64, 'a');
  const std::string upper(64, 'F');
  // Pages also exist in the folders with a capital S, a 63-character digest, a parent outside home
  // and a linked parent, so those refusals come from the folder's shape and not from a missing
  // page.
  tree_.file(".kiv-files/storyboard/storyboard.html", "x");
  tree_.file("Film/.kiv-files/Storyboard/storyboard.html", "x");
  tree_.file("home/.kiv-files/cache/projects/" + digest + "/storyboard/storyboard.html", "x");
  tree_.file("home/.kiv-files/cache/projects/" + upper + "/storyboard/storyboard.html", "x");
  tree_.file("home/.kiv-files/cache/projects/" + digest.substr(1) + "/storyboard/storyboard.html", "x");
  tree_.file("elsewhere/cache/projects/" + digest + "/storyboard/storyboard.html", "x");
  tree_.dir("Film/.kiv-files/storyboard");
  tree_.link("linked-files", tree_ / ".kiv-files");
  // A "." step is accepted, while ".." is refused even where it leads back to the same folder.
  // Below home the digest may be in upper or lower case but needs all 64 characters.
  const struct {
    fs::path directory;
    bool accepted;
  } cases[] = {
      {folder_, true},
      {tree_ / ".kiv-files/./storyboard", true},
      {tree_ / ".kiv-files/storyboard/../storyboard", false},
      {tree_ / "Film/.kiv-files/Storyboard", false},
      {tree_ / "Film/.kiv-files/storyboard", false},  // no storyboard.html
      {home_ / ".kiv-files/cache/projects" / digest / "storyboard", true},
      {home_ / ".kiv-files/cache/projects" / upper / "storyboard", true},
      {home_ / ".kiv-files/cache/projects" / digest.substr(1) / "storyboard", false},
      {tree_ / "elsewhere/cache/projects" / digest / "storyboard", false},
      {tree_ / "linked-files/storyboard", false},
      {".kiv-files/storyboard", false},
  };
  for (const auto& c : cases) {
    const auto page = storyboard_page_path(home_, c.directory.string());
    EXPECT_EQ(page.has_value(), c.accepted) << c.directory;
    if (page) {
      // Path comparison goes element by element without normalising, so the result must keep the
      // caller's spelling, including the "." in the second row.
      EXPECT_EQ(*page, c.directory / "storyboard.html");
    }
    if (!page) {
      EXPECT_EQ(page.error(), kRefused);
    }
  }
}

TEST_F(Storyboard, HtmlBoundsAndReferences) {
  // The limit is inclusive: 512,000 bytes pass and one more is refused.
  board(std::string(512'000, 'h'));
  EXPECT_NE(outcome(), kRefused);
  board(std::string(512'001, 'h'));
  EXPECT_EQ(outcome(), kRefused);
  // A lone E9 byte opens a UTF-8 sequence that never continues, so the page is not valid text.
  board("caf\xE9");
  EXPECT_EQ(outcome(), kRefused);

  tree_.file(".kiv-files/storyboard/shots/a.svg", kSvg);
  tree_.file(".kiv-files/storyboard/shots/Hero.svg", kSvg);
  tree_.file(".kiv-files/storyboard/styleframes/f-1.png", png_header(16384, 1));
  // Either quote, an upper-case SRC and spaces around the equals sign all count as references.
  // SHOTS/a.svg and shots/a.SVG name no existing file, yet they are left out of the images without
  // refusing the page.
  const std::string html = "<img src=\"shots/a.svg\"><img SRC = 'shots/a.svg'><img src=\"SHOTS/a.svg\">"
                           "<img src='shots/a.SVG'><img src=\"shots/Hero.svg\"><img src=\"styleframes/f-1.png\">";
  board(html);
  // shots/a.svg is both listed here and used twice in the page, and still appears once in the
  // result.
  const auto reply = read_storyboard_page(home_, folder_.string(), {"shots/a.svg"});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["html"], html);
  EXPECT_EQ((*reply)["images"],
            (Json{{"shots/a.svg", "data:image/svg+xml;base64," + base64_encode(kSvg)},
                  {"shots/Hero.svg", "data:image/svg+xml;base64," + base64_encode(kSvg)},
                  {"styleframes/f-1.png", "data:image/png;base64," + base64_encode(png_header(16384, 1))}}));
  EXPECT_EQ(outcome({"shots/Hero.svg"}), kRefused);  // the entry pattern is lower case only
  // All entries are the same name, so the limit of 100 counts the entries as given, before
  // duplicates are merged.
  EXPECT_EQ(outcome(std::vector<std::string>(101, "shots/a.svg")), kRefused);
  EXPECT_NE(outcome(std::vector<std::string>(100, "shots/a.svg")), kRefused);
  board("no pictures");
  // Without references the images are an empty object, although the drawings from above are still
  // in the folder.
  EXPECT_EQ(outcome(), R"({"html":"no pictures","images":{}})");
}

TEST_F(Storyboard, OnlyStaticDrawingsAndValidStyleFrameHeaders) {
  // In the PNG rows 16384 is the largest side allowed and zero is refused. The 32-byte file holds
  // both sizes completely, which end at byte 24, and is still too short. JPEG bytes under a .png
  // name are refused, so the name alone does not decide.
  const struct {
    std::string name;
    std::string content;
    bool accepted;
  } cases[] = {
      {"shots/plain.svg", kSvg, true},
      {"shots/filter.svg", "<svg xmlns='x'><filter id='f'/></svg>", true},
      {"shots/decl.svg", "<?xml version='1.0'?><svg xmlns='x'></svg>", false},
      {"shots/comment.svg", "<svg xmlns='x'><!-- c --></svg>", false},
      {"shots/style.svg", "<svg xmlns='x'><style>r{}</style></svg>", false},
      {"shots/gradient.svg", "<svg xmlns='x'><rect fill='url(#g)'/></svg>", false},
      {"shots/handler.svg", "<svg xmlns='x' onload='x()'></svg>", false},
      {"shots/two.svg", "<g/><svg xmlns='x'></svg>", false},
      {"shots/latin.svg", "<svg xmlns='x'>\xE9</svg>", false},
      {"styleframes/ok.png", png_header(1, 16384), true},
      {"styleframes/short.png", png_header(10, 10, 32), false},
      {"styleframes/wide.png", png_header(16385, 10), false},
      {"styleframes/zero.png", png_header(0, 10), false},
      {"styleframes/jpeg.png", "\xFF\xD8\xFF" + std::string(40, '\0'), false},
  };
  for (const auto& c : cases) {
    tree_.file(fs::path(".kiv-files/storyboard") / c.name, c.content);
    board("<img src=\"" + c.name + "\">");
    // The page refers to just this one picture, so a single bad picture is enough to refuse the
    // whole page.
    EXPECT_EQ(outcome() != kRefused, c.accepted) << c.name;
  }
  // The target is the drawing accepted in the table's first row, so the link itself is what gets
  // refused. The loop has to run first to create it.
  tree_.link(".kiv-files/storyboard/shots/link.svg", folder_ / "shots/plain.svg");
  board("<img src=\"shots/link.svg\">");
  EXPECT_EQ(outcome(), kRefused);
  board("<img src=\"shots/missing.svg\">");
  EXPECT_EQ(outcome(), kRefused);
  // This drawing is 256,012 bytes long: five to open, 256,000 spaces and seven to close.
  tree_.file(".kiv-files/storyboard/shots/big.svg", "<svg " + std::string(256'000, ' ') + "></svg>");
  board("<img src=\"shots/big.svg\">");
  EXPECT_EQ(outcome(), kRefused);
}

}  // namespace
}  // namespace kiv
