#include <gtest/gtest.h>

#include <fstream>

#include "devhost/child_process.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::ChildProcess;

std::string smoke_binary() { return KIV_DESKTOP_SMOKE_BIN; }

TEST(DesktopShell, ShowsThePageOpensTheQuickWindowFromASecondStartAndClosesThroughThePage) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  testing::ScopedTempHome home;
  setenv("LANG", "en_US.UTF-8", 1);
  // The Kiv-Server the program is started with reaches both windows' addresses.
  setenv("KIV_SERVER_URL", "http://127.0.0.1:9/", 1);

  ChildProcess first({smoke_binary()}, /*read_stderr=*/true);
  // The page loaded from the embedded assets, mounted its root in live mode with the
  // language applied, fetched every script file of the page (those it loads on first use
  // too) and named the configured server as its backend, then reported it through perf_log_turn, whose line the core wrote to standard
  // error.
  ASSERT_TRUE(first.wait_for_line(R"(KIV_PERF_TURN {"window":"main","mode":"live","lang":"en","scripts":"arrived","backend":"http://127.0.0.1:9"})", std::chrono::seconds(60)))
      << first.lines_passed();

  const auto entry = home.root() / "home/.local/share/applications/app.velmor.kiv.desktop";
  std::ifstream desktop_file(entry);
  const std::string text((std::istreambuf_iterator<char>(desktop_file)), {});
  EXPECT_NE(text.find("MimeType=x-scheme-handler/kiv;"), std::string::npos) << text;

  ChildProcess second({smoke_binary(), "kiv://quick-kiv"}, true);
  const int handed_over = second.wait();
  EXPECT_TRUE(WIFEXITED(handed_over) && WEXITSTATUS(handed_over) == 0);
  EXPECT_TRUE(first.wait_for_line(R"(KIV_PERF_TURN {"window":"quick-kiv","mode":"quick-kiv","lang":"en","scripts":"arrived","backend":"http://127.0.0.1:9"})", std::chrono::seconds(60)));

  // Closing the main window went to its page, which had registered a close handler; the
  // page then destroyed the window itself, well before the shell's grace period ran out.
  EXPECT_TRUE(first.wait_for_line(R"(KIV_PERF_TURN {"window":"main","closeRequested":true})", std::chrono::seconds(30)));
  const auto requested = std::chrono::steady_clock::now();
  const int status = first.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - requested, std::chrono::seconds(gtk::kCloseRequestGraceSeconds - 2));
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kiv
