// The local media commands through the development host: the clipboard's files under a
// virtual display, opening with a test default handler, and every command answering.
#include <httplib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "devhost/dev_host_process.hpp"
#include "platform/fs_fixture.hpp"
#include "shell/clipboard/clipboard_file_list.hpp"
#include "support/panel_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::DevHostProcess;

// Waits up to five seconds for a condition that another process makes true.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 100; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

// Writes a path as a file URI, escaping byte by byte: a blank becomes %20, and the two UTF-8 bytes
// C3 AF become %C3%AF. Slashes stay, as they separate the folders.
std::string file_uri(const fs::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  // The bytes are read as unsigned: a negative char would be out of range for isalnum and would
  // give a negative index into hex. For 0xC3 the indexes are 12 and 3, "C" and "3".
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

// Three of the eight lines are kept. The comment, the web address, the file on another host, the
// empty line and the text that is no URI are dropped, while "localhost" counts as this machine.
// Lines may end in CRLF or in LF alone, and the last one has no ending.
TEST(ClipboardUriList, KeepsLocalFilesInOrder) {
  const std::string list =
      "# copied by the file manager\r\n"
      "file:///home/u/with%20blank.txt\r\n"
      "http://example.com/a.png\r\n"
      "file://localhost/home/u/na%C3%AFve.png\r\n"
      "file://otherhost/share/x.txt\r\n"
      "\r\n"
      "file:///home/u/folder\n"
      "not a uri";
  EXPECT_EQ(file_paths_from_uri_list(list),
            (std::vector<std::string>{"/home/u/with blank.txt", "/home/u/na\xC3\xAFve.png", "/home/u/folder"}));
  EXPECT_TRUE(file_paths_from_uri_list("").empty());
}

// Each test creates its host itself, after it has set the environment and files the host is to
// find. The ok and failed helpers build the two shapes of answer, so a test can compare a whole
// answer at once.
class LocalMediaHost : public ::testing::Test {
 protected:
  // Calls a command through the bridge.
  Json invoke(DevHostProcess& host, const std::string& cmd, const Json& args) {
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(std::chrono::seconds(60));
    const auto res = client.Post("/__kiv/invoke", {{"Authorization", "Bearer " + host.token}},
                                 Json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    // A plain string equals neither shape of answer, so a lost connection fails the comparison and
    // shows up in its message.
    if (!res) return Json("no answer");
    return Json::parse(res->body);
  }

  static Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
  static Json failed(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

  fs::path media() const { return home_.root() / "home/.local/share/app.velmor.kiv/attachments"; }

  testing::ScopedTempHome home_;
};

TEST_F(LocalMediaHost, EveryCommandAnswers) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // Started only after both display variables are gone, so the host has no clipboard to reach.
  DevHostProcess host;
  host.read_banner();
  testing::write_text_file(media() / "notes.txt", "fade()");
  const std::string notes = (media() / "notes.txt").string();
  // The arguments need not suit the command: run.sh does not exist, and notes.txt stands where a
  // folder or an image belongs. The loop below only rules out the "not implemented" answer; the
  // exact answers of most commands are checked after it.
  const struct {
    std::string cmd;
    Json args;
  } calls[] = {
      {"clipboard_files", Json::object()},
      {"read_clipboard_file", {{"path", notes}}},
      {"describe_local_files", {{"paths", {notes}}, {"aeProjectDirectory", nullptr}}},
      {"open_local_delivery_file", {{"path", (media() / "run.sh").string()}}},
      {"read_local_delivery_expression", {{"path", notes}}},
      {"open_storyboard", {{"directory", notes}}},
      {"read_storyboard", {{"directory", notes}, {"imagePaths", Json::array()}}},
      {"read_local_image_reference", {{"request", {{"path", notes}}}}},
      {"read_local_image_thumbnail", {{"request", {{"path", notes}}}}},
      {"read_local_video_info", {{"path", notes}, {"attachmentPaths", Json::array()}}},
  };
  for (const auto& call : calls) {
    const Json answer = invoke(host, call.cmd, call.args);
    EXPECT_NE(answer, failed("not implemented: " + call.cmd)) << call.cmd;
  }
  // Without a display the clipboard lists nothing, and so nothing can be read from it.
  EXPECT_EQ(invoke(host, "clipboard_files", Json::object()), ok(Json::array()));
  // The file exists on disk, but that is not enough: it has to be on the clipboard at the time of
  // the read.
  EXPECT_EQ(invoke(host, "read_clipboard_file", {{"path", notes}}),
            failed("File is no longer on the clipboard. Copy it again."));
  // Here aeProjectDirectory is left out, where the table passed null; both are allowed. The size 6
  // is the length of "fade()".
  const Json described = invoke(host, "describe_local_files", {{"paths", {notes}}});
  EXPECT_EQ(described, ok(Json::array({{{"path", notes},
                                         {"exists", true},
                                         {"size", 6},
                                         {"width", nullptr},
                                         {"height", nullptr},
                                         {"kind", "expression"}}})));
  EXPECT_EQ(invoke(host, "read_local_delivery_expression", {{"path", notes}}), ok("fade()"));
  EXPECT_EQ(invoke(host, "read_storyboard", {{"directory", notes}, {"imagePaths", Json::array()}}),
            failed("分镜文件无法读取，请重新生成分镜。"));
  EXPECT_EQ(invoke(host, "read_local_image_reference", {{"request", {{"path", notes}}}}),
            failed("Reference is not a supported image"));
  // A file that is no video is not an error here: the answer is ok with null, unlike the two image
  // commands.
  EXPECT_EQ(invoke(host, "read_local_video_info", {{"path", notes}, {"attachmentPaths", Json::array()}}), ok(nullptr));
  const Json thumbnail = invoke(host, "read_local_image_thumbnail", {{"request", {{"path", notes}}}});
  // Only the start of the message is fixed; the reason after the colon may vary.
  EXPECT_TRUE(thumbnail["error"].get<std::string>().starts_with("failed to decode image " + notes + ": "))
      << thumbnail.dump();
}

// The default handler for plain text and HTML is a script that writes its argument to a record
// file. The record therefore shows whether an open got through and with which path.
TEST_F(LocalMediaHost, OpeningReachesTheDefaultHandler) {
  const fs::path record = home_.root() / "opened.txt";
  const fs::path script = home_.root() / "record-open.sh";
  // printf adds no newline, so the record can be compared with the path as it is.
  testing::write_text_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + "'\n");
  fs::permissions(script, fs::perms(0755), fs::perm_options::replace);
  // The %f stands for a single file path, which the script receives as $1.
  testing::write_text_file(home_.root() / "home/.local/share/applications/kiv-test-opener.desktop",
             "[Desktop Entry]\nType=Application\nName=Kiv test opener\nExec=" + script.string() +
                 " %f\nMimeType=text/plain;text/html;\n");
  testing::write_text_file(home_.root() / "home/.config/mimeapps.list",
             "[Default Applications]\ntext/plain=kiv-test-opener.desktop\ntext/html=kiv-test-opener.desktop\n");
  testing::write_text_file(media() / "notes.txt", "x");
  testing::write_text_file(media() / "launcher.desktop", "[Desktop Entry]\n");
  testing::write_text_file(media() / "tool.txt", "#!/bin/sh\n");
  // Mode 0744 lets the owner execute the file. It has the same extension as notes.txt, which does
  // open, so the name alone does not decide.
  fs::permissions(media() / "tool.txt", fs::perms(0744), fs::perm_options::replace);

  DevHostProcess host;
  host.read_banner();
  for (const auto* refused : {"launcher.desktop", "tool.txt"}) {
    EXPECT_EQ(invoke(host, "open_local_delivery_file", {{"path", (media() / refused).string()}}),
              failed("This file type cannot be opened from Kiv."))
        << refused;
  }
  EXPECT_EQ(invoke(host, "open_local_delivery_file", {{"path", (media() / "missing.txt").string()}}),
            failed("Delivery path must be an existing regular file."));
  // Checked before the first permitted open, since from then on the record exists.
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(invoke(host, "open_local_delivery_file", {{"path", (media() / "notes.txt").string()}}), ok(nullptr));
  // The answer may come before the handler has run. The shell also creates the record before
  // printf fills it, so the wait is for content and not just for the file.
  ASSERT_TRUE(eventually([&] { return fs::exists(record) && !testing::read_file(record).empty(); }));
  EXPECT_EQ(testing::read_file(record), (media() / "notes.txt").string());

  // A storyboard folder without its page is refused before the opener; with it, the page opens.
  const fs::path storyboard = home_.root() / "home/Film/.kiv-files/storyboard";
  fs::create_directories(storyboard);
  // Without this the wait below would end at once on the record of the first open.
  fs::remove(record);
  EXPECT_EQ(invoke(host, "open_storyboard", {{"directory", storyboard.string()}}),
            failed("分镜文件无法读取，请重新生成分镜。"));
  testing::write_text_file(storyboard / "storyboard.html", "<html></html>");
  EXPECT_EQ(invoke(host, "open_storyboard", {{"directory", storyboard.string()}}), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return fs::exists(record) && !testing::read_file(record).empty(); }));
  // The command was given the folder, but the handler receives the page inside it.
  EXPECT_EQ(testing::read_file(record), (storyboard / "storyboard.html").string());
}

// The host runs under its own virtual display in a session of its own, so the whole
// group (display server included) ends with the test.
class ClipboardHost : public LocalMediaHost {
 protected:
  // The shell inside xvfb-run notes the display and its credentials in two files, then replaces
  // itself with the host, whose program is its $0. The test needs both values because xclip is
  // started from here, outside that display's environment.
  void SetUp() override {
    const fs::path display_file = home_.root() / "display.txt";
    const fs::path authority_file = home_.root() / "xauthority.txt";
    // Display numbers from 200 up, apart from the desktop smoke test's (from 99), so two
    // virtual displays started at the same moment never pick the same number.
    host_.emplace(DevHostProcess::Wrapper{
        {"/usr/bin/setsid", "xvfb-run", "-n", "200", "-a", "sh", "-c",
         "printf '%s' \"$DISPLAY\" > '" + display_file.string() + "'; printf '%s' \"$XAUTHORITY\" > '" +
             authority_file.string() + "'; exec \"$0\""}});
    // The shell writes both files before it starts the host, so once the banner has come they are
    // complete.
    host_->read_banner();
    // xclip reaches the same display with the same credentials.
    ::setenv("DISPLAY", testing::read_file(display_file).c_str(), 1);
    ::setenv("XAUTHORITY", testing::read_file(authority_file).c_str(), 1);
  }
  // The signal goes to the negative pid, the whole group, since ending the host alone could leave
  // the display server running. It has to come before the reset, which gives up the object that
  // knows the pid.
  void TearDown() override {
    ::kill(-host_->pid(), SIGKILL);
    host_.reset();
  }

  // Makes xclip the clipboard's owner, offering the list as text/uri-list.
  void offer(const std::string& uri_list) {
    // xclip has to keep running to serve the selection, so it goes to the background, and its
    // output is discarded so that it holds no pipe of the tool runner open. The list is passed as
    // $1 and not pasted into the script, so its characters need no quoting.
    testing::run_tool_ok({"sh", "-c",
                          "printf '%s' \"$1\" | xclip -quiet -selection clipboard -t text/uri-list >/dev/null 2>&1 &",
                          "sh", uri_list});
  }

  // Optional because the host can only be created in SetUp and has to end in TearDown, before the
  // temporary home does.
  std::optional<DevHostProcess> host_;
};

TEST_F(ClipboardHost, ListsAndReadsCopiedFiles) {
  const auto blank = media() / "with blank.txt";
  const auto accented = media() / "na\xC3\xAFve \xC3\xBC.png";
  const auto folder = media() / "folder";
  const auto unlisted = media() / "unlisted.txt";
  testing::write_text_file(blank, "blank!");
  testing::write_text_file(accented, "png-ish");
  testing::write_text_file(unlisted, "not copied");
  fs::create_directories(folder);
  // A folder's own size depends on the file system, so the expected value is measured and not
  // written down.
  struct stat folder_info {};
  ASSERT_EQ(::stat(folder.c_str(), &folder_info), 0);
  const auto folder_size = static_cast<std::uint64_t>(folder_info.st_size);
  offer("# comment\r\n" + file_uri(blank) + "\r\n" + file_uri(accented) + "\r\n" + file_uri(folder) +
        "\r\nhttp://example.com/x.png\r\n");
  Json listed;
  // offer returns before xclip necessarily owns the clipboard, so the list is polled. Three
  // entries are expected, as the comment and the web address do not count; the last answer is kept
  // for the failure message.
  ASSERT_TRUE(eventually([&] {
    listed = invoke(*host_, "clipboard_files", Json::object());
    return listed["value"].size() == 3;
  })) << listed.dump();
  // The order is that of the offered list. The second file holds no real PNG data, so its type
  // comes from its name.
  EXPECT_EQ(listed, ok({{{"path", blank.string()}, {"name", "with blank.txt"}, {"size", 6}, {"mimeType", "application/octet-stream"}},
                        {{"path", accented.string()}, {"name", "na\xC3\xAFve \xC3\xBC.png"}, {"size", 7}, {"mimeType", "image/png"}},
                        {{"path", folder.string()}, {"name", "folder"}, {"size", folder_size}, {"mimeType", "application/octet-stream"}}}));
  // The content comes back as an array of byte values: 98 for "b", up to 33 for "!".
  EXPECT_EQ(invoke(*host_, "read_clipboard_file", {{"path", blank.string()}}),
            ok(Json::array({'b', 'l', 'a', 'n', 'k', '!'})));
  // A folder is listed but cannot be read, and a file beside the copied ones is refused because it
  // was not offered.
  EXPECT_EQ(invoke(*host_, "read_clipboard_file", {{"path", folder.string()}}), failed("Only files can be attached."));
  EXPECT_EQ(invoke(*host_, "read_clipboard_file", {{"path", unlisted.string()}}),
            failed("File is no longer on the clipboard. Copy it again."));

  // A new owner offers another file: the old one is refused from then on.
  offer(file_uri(unlisted) + "\r\n");
  // The earlier list had three entries, so a single one shows that the new owner has taken over.
  ASSERT_TRUE(eventually([&] { return invoke(*host_, "clipboard_files", Json::object())["value"].size() == 1; }));
  EXPECT_EQ(invoke(*host_, "read_clipboard_file", {{"path", blank.string()}}),
            failed("File is no longer on the clipboard. Copy it again."));
  EXPECT_EQ(invoke(*host_, "read_clipboard_file", {{"path", unlisted.string()}})["ok"], true);
}

}  // namespace
}  // namespace kiv
