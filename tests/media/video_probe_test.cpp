// Local videos: type and size, ffprobe's duration and frame rate (best-effort, bounded),
// and the attachment copy with the same content.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "media/attachment_import.hpp"
#include "media/video_probe.hpp"
#include "media_fixture.hpp"
#include "support/run_tool.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::run_tool_ok;

const fs::path kFfprobe = "/usr/bin/ffprobe";

TEST(ParseFfprobeOutput, DurationAndFrameRateRules) {
  // Each output must itself be valid JSON, because it goes through Json::parse before the function
  // under test sees it.
  const struct {
    const char* output;
    // The stream's duration comes before the format's. A text that is no number, such as "N/A",
    // ends the search without a fallback, while a value that is not text, such as the bare 3, is
    // passed over and the format's 12.5 is used. Zero, "inf" and a leading space give no duration.
    std::optional<double> duration;
    // r_frame_rate is tried first and avg_frame_rate when it is unusable: "0/0" gives way to
    // "25/1", hence 25. A plain "24" counts without a divisor. Negative rates, a zero divisor and
    // a space inside the fraction are refused.
    std::optional<double> fps;
  } cases[] = {
      {R"({"streams":[{"r_frame_rate":"30000/1001","duration":"2.5"}]})", 2.5, 30000.0 / 1001},
      {R"({"streams":[{"r_frame_rate":"0/0","avg_frame_rate":"25/1"}],"format":{"duration":"12.5"}})", 12.5, 25},
      {R"({"streams":[{"r_frame_rate":"24"}]})", std::nullopt, 24},
      {R"({"streams":[{"duration":"N/A"}],"format":{"duration":"12.5"}})", std::nullopt, std::nullopt},
      {R"({"streams":[{"duration":3}],"format":{"duration":"12.5"}})", 12.5, std::nullopt},
      {R"({"streams":[],"format":{"duration":"7"}})", 7, std::nullopt},
      {R"({"streams":[{"duration":"0","r_frame_rate":"-5/1","avg_frame_rate":"x/1"}]})", std::nullopt, std::nullopt},
      {R"({"streams":[{"duration":"inf","r_frame_rate":"1/0","avg_frame_rate":"30/ 1"}]})", std::nullopt, std::nullopt},
      {R"({"format":{"duration":" 4"}})", std::nullopt, std::nullopt},
      {R"([1,2])", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rates = parse_ffprobe_output(Json::parse(c.output));
    EXPECT_EQ(rates.duration_seconds, c.duration) << c.output;
    // The comparison is exact, so 30000/1001 has to be divided in floating point just as the table
    // does it.
    EXPECT_EQ(rates.fps, c.fps) << c.output;
  }
}

class VideoProbe : public testing::AttachmentStoreTest {
 protected:
  // Makes a real media file with ffmpeg, which picks the container from the ending of the name. It
  // creates the folder itself because the tests call it before anything else has written there.
  fs::path clip(const std::string& name, std::vector<std::string> args) {
    fs::create_directories(dir_);
    const auto path = dir_ / name;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    // ffmpeg applies options to the file that follows them, so the output path must come last.
    argv.push_back(path.string());
    run_tool_ok(argv);
    return path;
  }
  // The rate stays text so that a fraction such as 30000/1001 reaches ffmpeg without rounding.
  static std::vector<std::string> video(const std::string& rate, const std::string& codec) {
    return {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=" + rate, "-t", "1", "-c:v", codec};
  }
  // Writes a shell script to be run in place of ffprobe; it ignores the arguments it is given.
  fs::path stand_in(const std::string& name, const std::string& body) {
    const auto path = write_file(dir_ / name, "#!/bin/sh\n" + body + "\n");
    // The script is started as a program, so it needs the execute permission.
    fs::permissions(path, fs::perms(0755), fs::perm_options::replace);
    return path;
  }
  // Uses home_ of the base class, which is constructed before this member.
  fs::path dir_ = home_.root() / "videos";
};

TEST_F(VideoProbe, ReadsTypesDurationAndFrameRate) {
  // The same mpeg4 codec appears in five containers with five different types, so the codec does
  // not decide the type. The ending .MOV counts in upper case too. The sound-only file is still
  // video/mp4 and has a duration, but no frame rate.
  const struct {
    fs::path path;
    std::string type;
    bool has_fps;
    double fps;
  } cases[] = {
      {clip("ntsc.mp4", video("30000/1001", "mpeg4")), "video/mp4", true, 30000.0 / 1001},
      {clip("web.webm", video("25", "libvpx")), "video/webm", true, 25},
      {clip("upper.MOV", video("24", "mpeg4")), "video/quicktime", true, 24},
      {clip("matroska.mkv", video("10", "mpeg4")), "video/x-matroska", true, 10},
      {clip("old.avi", video("15", "mpeg4")), "video/x-msvideo", true, 15},
      {clip("apple.m4v", video("12", "mpeg4")), "video/x-m4v", true, 12},
      {clip("sound.mp4", {"-f", "lavfi", "-i", "sine=frequency=440", "-t", "1", "-c:a", "aac"}), "video/mp4", false, 0},
  };
  for (const auto& c : cases) {
    // A generous limit: the real ffprobe on a loaded machine may need more than 500 ms.
    const auto info = probe_local_video(c.path.string(), kFfprobe, std::chrono::seconds(20));
    ASSERT_TRUE(info) << c.path;
    EXPECT_EQ((*info)["type"], c.type) << c.path;
    EXPECT_EQ((*info)["name"], c.path.filename().string());
    EXPECT_EQ((*info)["localPath"], c.path.string());
    EXPECT_EQ((*info)["size"], fs::file_size(c.path));
    // Stops the test here if the key is missing, since the next line needs a number to read.
    ASSERT_TRUE(info->contains("durationSeconds")) << info->dump();
    // The length may differ a little from one second because containers hold whole frames; the
    // frame rate below is a plain fraction and gets a far tighter bound.
    EXPECT_NEAR((*info)["durationSeconds"].get<double>(), 1.0, 0.1) << c.path;
    EXPECT_EQ(info->contains("fps"), c.has_fps) << info->dump();
    if (c.has_fps) {
      EXPECT_NEAR((*info)["fps"].get<double>(), c.fps, 1e-9) << c.path;
    }
  }
}

TEST_F(VideoProbe, NotAVideoGivesNullAndProbeFailuresOnlyDropTheRates) {
  const auto mp4 = clip("a.mp4", video("5", "mpeg4"));
  write_file(dir_ / "still.gif", "GIF89a");
  write_file(dir_ / "old.mpg", "x");
  fs::create_directories(dir_ / "folder.mp4");
  // In order: a relative path, two endings that are not taken as video, a folder with a video
  // ending and a missing file.
  for (const auto& path : {std::string("videos/a.mp4"), (dir_ / "still.gif").string(), (dir_ / "old.mpg").string(),
                           (dir_ / "folder.mp4").string(), (dir_ / "missing.mp4").string()}) {
    EXPECT_EQ(probe_local_video(path, kFfprobe), std::nullopt) << path;
  }
  // The whole object is compared, so a failed probe must leave out the duration and frame rate
  // keys and not set them to null.
  const Json basic = {{"name", "a.mp4"}, {"type", "video/mp4"}, {"size", fs::file_size(mp4)}, {"localPath", mp4.string()}};
  // The slow script writes its own pid here and then uses exec, so the sleep keeps that pid and
  // can be looked up at the end.
  const auto sleeper_marker = dir_ / "sleeper.pid";
  // The failing and chatty scripts both print valid JSON with a duration of 3. It must be dropped
  // all the same, once because of the exit code 1 and once because the output runs past 9,000
  // bytes.
  const struct {
    std::string name;
    fs::path program;
  } stand_ins[] = {
      {"absent", dir_ / "no-ffprobe"},
      {"failing", stand_in("fail.sh", "echo '{\"streams\":[{\"duration\":\"3\"}]}'; exit 1")},
      {"chatty", stand_in("chatty.sh", "printf '{\"format\":{\"duration\":\"3\"},\"pad\":\"'; head -c 9000 /dev/zero | tr '\\0' x; printf '\"}'")},
      {"slow", stand_in("slow.sh", "echo $$ > '" + sleeper_marker.string() + "'; exec sleep 10")},
  };
  for (const auto& s : stand_ins) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_local_video(mp4.string(), s.program), basic) << s.name;
    // The slow script would sleep for 10 seconds, so staying below 3 shows that the default time
    // limit ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << s.name;
  }
  // The slow stand-in was cut at the time-out and nothing of it is left running.
  const std::string pid = read_file(sleeper_marker);
  // An empty marker would mean the script never got as far as writing its pid, and std::stoi would
  // throw on it.
  ASSERT_FALSE(pid.empty());
  // Signal 0 only asks whether the process exists. A zombie still counts as existing, so the
  // sleeper must have been reaped as well as killed.
  EXPECT_NE(::kill(std::stoi(pid), 0), 0);
}

TEST_F(VideoProbe, MatchesAnAttachmentCopyWithTheSameBytes) {
  const auto mp4 = clip("match.mp4", video("5", "mpeg4"));
  std::string bytes = read_file(mp4);
  std::string changed = bytes;
  // Flips one bit of the last byte: same length, same beginning, so only a comparison of the full
  // content tells the two apart.
  changed.back() = static_cast<char>(changed.back() ^ 1);
  const auto imported = import_attachment_copies(
      {request("same", "same.mp4", bytes), request("last", "last.mp4", changed), request("short", "short.mp4", "x")},
      [] { return std::string("2026-01-01T00:00:00.000Z"); });
  ASSERT_TRUE(imported) << imported.error();
  std::vector<std::string> copies;
  // The copies are in the order of the requests: 0 is the same content, 1 differs in the last
  // byte, 2 is a single byte.
  for (const auto& entry : (*imported)["attachments"]) copies.push_back(entry["localPath"]);
  const auto same = copies[0];
  // The match stands last, behind a changed copy, a blank entry, a path outside the store and a
  // shorter file, so each of these must be passed over without ending the search.
  const auto info = read_local_video_info(mp4.string(), {copies[1], "  ", "/elsewhere/x.mp4", copies[2], same}, kFfprobe);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["matchingPath"], same);
  EXPECT_FALSE(read_local_video_info(mp4.string(), {copies[1], copies[2]}, kFfprobe)->contains("matchingPath"));
  // The store's own copy, probed as the video, is skipped as its own candidate.
  EXPECT_FALSE(read_local_video_info(same, {same}, kFfprobe)->contains("matchingPath"));
  EXPECT_EQ(read_local_video_info(mp4.string(), std::vector<std::string>(9, same), kFfprobe).error(),
            "At most 8 attachments may be compared.");
  // This path is no video, but the count error still comes back, so the number of candidates is
  // checked before the path.
  EXPECT_EQ(read_local_video_info("relative.txt", std::vector<std::string>(9, same), kFfprobe).error(),
            "At most 8 attachments may be compared.");
  // The location of ffprobe is passed as a value or an error, and that error is handed on
  // unchanged.
  EXPECT_EQ(read_local_video_info(mp4.string(), {}, std::unexpected(std::string("unknown path"))).error(),
            "unknown path");
  // A path that is no video gives a successful JSON null here, where probe_local_video gives an
  // empty optional.
  EXPECT_EQ(read_local_video_info("relative.mp4", {}, kFfprobe).value(), Json(nullptr));
}

}  // namespace
}  // namespace kiv
