// Extraction of Zindle archives made at test time by GNU tar and python3's tarfile: each
// archive gives an entry count or an exact refusal, and nothing lands outside the root.
#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "base/time.hpp"
#include "platform/fs_fixture.hpp"
#include "skill_fixture.hpp"
#include "skills/zindle_archive.hpp"
#include "support/run_tool.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Opens `t` (pax unless the body reopens it) and gives helpers for files and folders.
constexpr std::string_view kTarfilePrelude = R"(
import io, sys, tarfile
out = sys.argv[1]
def T(fmt=tarfile.PAX_FORMAT):
    return tarfile.open(out, 'w:gz', format=fmt, encoding='utf-8', errors='surrogateescape')
t = None
def f(name, data=b'', kind=tarfile.REGTYPE, pax=None):
    i = tarfile.TarInfo(name); i.size = len(data); i.type = kind; i.mode = 0o644
    if pax: i.pax_headers = pax
    t.addfile(i, io.BytesIO(data) if data else None)
def d(name):
    i = tarfile.TarInfo(name); i.type = tarfile.DIRTYPE; t.addfile(i)
)";

// 64 bits wide and unsigned, like the file size it is compared with; 16 * kMiB is 16777216, the
// entry limit named in the refusals.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Makes archives with real tools inside a temporary home, so the extractor meets headers that were
// not written by its own code. Ordinary names, links and transforms come from tar; python3 adds
// entries that are awkward to get from a file system, such as devices, raw bytes in names or a
// false size. Everything goes below work(), which lets a test list that folder and notice a stray
// file.
class ZindleArchive : public ::testing::Test {
 protected:
  // The tools do not create the folder of their output file. home_ is ready here although it is
  // declared last, because members are constructed before the body runs.
  ZindleArchive() { fs::create_directories(work()); }
  fs::path make_with_python(const std::string& name, const std::string& body) {
    const fs::path archive = work() / (name + ".tar.gz");
    // The body must assign t, since the prelude leaves it as None. The added close() writes the
    // end of the archive; without it the gzip stream would be cut short.
    const std::string script = std::string(kTarfilePrelude) + body + "\nt.close()\n";
    testing::run_tool_ok({"python3", "-c", script, archive.string()});
    return archive;
  }
  // GNU tar over a source folder holding x.txt (and whatever `prepare` adds).
  fs::path make_with_tar(const std::string& name, const std::vector<std::string>& arguments) {
    const fs::path archive = work() / (name + ".tar.gz");
    // -C applies to the names after it, so the arguments go last and members are stored relative
    // to the source folder.
    std::vector<std::string> argv{"tar", "-czf", archive.string(), "-C", source().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testing::run_tool_ok(argv);
    return archive;
  }
  // Archives, their source files and the extraction roots, and nothing else.
  fs::path work() const { return home_.root() / "work"; }
  fs::path source() const { return work() / "source"; }

  testing::ScopedTempHome home_;
};

TEST_F(ZindleArchive, EachArchiveGivesItsCountOrItsExactRefusal) {
  testing::KivSkills::write_file(source() / "x.txt", "x");
  // Both names are longer than the 100 bytes of a tar header's name field, so each format has to
  // use its own extension for long names.
  testing::KivSkills::write_file(source() / std::string(150, 'n') / std::string(120, 'm'), "long");
  fs::create_symlink("x.txt", source() / "link");
  // tar stores a hard link entry when both names go into one archive, with the second pointing at
  // the first. That is why the case lists x.txt and then hard; x.txt alone is stored as a normal
  // file.
  fs::create_hard_link(source() / "x.txt", source() / "hard");
  const std::string links = "Zindle archive contains a link or unsupported entry type.";
  const std::string escapes = "archive entry escapes the extraction root: ";
  using Outcome = std::variant<std::uint64_t, std::string>;
  struct Case {
    std::string name;
    fs::path archive;
    Outcome outcome;
  };
  // The archives are made while the table is built, so they all exist before the first extraction.
  // Folders count as entries but long-name headers do not: the GNU case is one folder and one
  // file, 2, and the pax case adds x.txt, 3. In the pax size case the header is for 4 bytes while
  // the pax record says 16777217, and the larger value decides. Four files of 16 MiB are exactly
  // 67108864 bytes, so the fifth breaks the total.
  const std::vector<Case> cases = {
      {"gnu long names", make_with_tar("gnu", {"--format=gnu", std::string(150, 'n')}), std::uint64_t{2}},
      {"pax long names", make_with_tar("pax", {"--format=pax", "x.txt", std::string(150, 'n')}), std::uint64_t{3}},
      {"absolute -P", make_with_tar("absolute", {"-P", (source() / "x.txt").string()}),
       escapes + (source() / "x.txt").string()},
      {"dotdot transform", make_with_tar("dotdot", {"--transform", "s,^,../,", "x.txt"}), escapes + "../x.txt"},
      {"symbolic link", make_with_tar("symlink", {"link"}), links},
      {"hard link", make_with_tar("hardlink", {"x.txt", "hard"}), links},
      {"fifo", make_with_python("fifo", "t = T(); f('p', kind=tarfile.FIFOTYPE)"), links},
      {"device", make_with_python("device", "t = T(); f('c', kind=tarfile.CHRTYPE)"), links},
      {"dot paths", make_with_python("dots", "t = T(); f('./docs/readme.md', b'a'); f('docs//b.md', b'b'); d('./e/')"),
       std::uint64_t{3}},
      {"only dots", make_with_python("empty-path", "t = T(); d('./')"), std::string("archive entry path is empty")},
      {"inner dotdot", make_with_python("inner", "t = T(); f('a/../b', b'b')"), escapes + "a/../b"},
      {"drive", make_with_python("drive", "t = T(); f('C:/x', b'x')"), escapes + "C:/x"},
      {"backslash dotdot", make_with_python("backslash", "t = T(); f('..\\\\x', b'x')"), escapes + "..\\x"},
      {"root", make_with_python("root", "t = T(tarfile.GNU_FORMAT); f('/etc/x', b'x')"), escapes + "/etc/x"},
      {"non-UTF-8 path", make_with_python("raw", "t = T(tarfile.GNU_FORMAT); f('bad\\udcff', b'x')"),
       std::string("failed to read Zindle archive path: path is not valid UTF-8")},
      {"empty tar", make_with_python("none", "t = T()"), std::uint64_t{0}},
      {"4096 entries", make_with_python("max", "t = T()\nfor n in range(4096): f('e/%d' % n)"), std::uint64_t{4096}},
      {"4097 entries", make_with_python("over", "t = T()\nfor n in range(4096): f('e/%d' % n)\nd('last')"),
       std::string("Zindle archive contains more than 4096 entries.")},
      {"16 MiB file", make_with_python("full", "t = T(); f('big', bytes(16 * 1024 * 1024))"), std::uint64_t{1}},
      {"16 MiB + 1", make_with_python("above", "t = T(); f('big', bytes(16 * 1024 * 1024 + 1))"),
       std::string("Zindle archive entry exceeds the 16777216 byte limit.")},
      {"pax size above the header's", make_with_python("pax-size", "t = T(); f('big', b'tiny', pax={'size': '16777217'})"),
       std::string("Zindle archive entry exceeds the 16777216 byte limit.")},
      {"5 x 16 MiB", make_with_python("sum", "t = T()\nfor n in range(5): f('f%d' % n, bytes(16 * 1024 * 1024))"),
       std::string("Zindle archive exceeds the 67108864 byte extracted limit.")},
  };
  for (const auto& c : cases) {
    // A root per case keeps the results apart, and the case name finds them again in the checks
    // after the loop.
    const fs::path root = work() / "roots" / c.name;
    fs::create_directories(root);
    const auto extracted = extract_zindle_archive(c.archive, root);
    if (const auto* count = std::get_if<std::uint64_t>(&c.outcome)) {
      ASSERT_TRUE(extracted) << c.name << ": " << extracted.error();
      EXPECT_EQ(*extracted, *count) << c.name;
    } else {
      ASSERT_FALSE(extracted) << c.name;
      EXPECT_EQ(extracted.error(), std::get<std::string>(c.outcome)) << c.name;
    }
  }
  // Nothing was written beside the roots.
  for (const auto& entry : fs::directory_iterator(work())) {
    // An entry that climbed two levels would land here, next to the archives.
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name == "roots" || name == "source" || name.ends_with(".tar.gz")) << name;
  }
  const fs::path roots = work() / "roots";
  // "../x.txt" from the transform case would end in the shared parent of the roots, which the
  // listing above does not look into.
  EXPECT_FALSE(fs::exists(roots / "x.txt"));
  // "./docs/readme.md" and "docs//b.md" land in the same folder, so "." and empty path parts are
  // dropped.
  EXPECT_EQ(testing::read_file(roots / "dot paths" / "docs" / "readme.md"), "a");
  EXPECT_EQ(testing::read_file(roots / "dot paths" / "docs" / "b.md"), "b");
  EXPECT_EQ(fs::file_size(roots / "16 MiB file" / "big"), 16 * kMiB);
  // A file refused for its size leaves nothing behind, not even a partial one.
  EXPECT_FALSE(fs::exists(roots / "16 MiB + 1" / "big"));
  EXPECT_FALSE(fs::exists(roots / "5 x 16 MiB" / "f4"));
  // What was extracted before the refusal stays on disk. A caller that gets an error has to
  // discard the root itself.
  EXPECT_TRUE(fs::exists(roots / "5 x 16 MiB" / "f3"));
  // The last allowed file, number 4096, was written; the folder after it was the entry refused.
  EXPECT_TRUE(fs::exists(roots / "4097 entries" / "e" / "4095"));
  // Reading through the full 150 and 120 character names shows that neither was cut.
  EXPECT_EQ(testing::read_file(roots / "gnu long names" / std::string(150, 'n') / std::string(120, 'm')), "long");
}

TEST_F(ZindleArchive, FilesAreWrittenByOurRulesAndBrokenInputFailsToRead) {
  // run.sh asks for the set-user-ID bit and write access for everyone, and "same" appears twice.
  const auto archive = make_with_python("modes", R"(t = T()
i = tarfile.TarInfo('run.sh'); i.size = 2; i.mode = 0o4777; i.mtime = 1000000000; t.addfile(i, io.BytesIO(b'#!'))
f('same', b'first'); f('same', b'second'))");
  const fs::path root = home_.root() / "root";
  fs::create_directories(root);
  // The repeated name counts both times: run.sh and two entries for "same".
  ASSERT_EQ(extract_zindle_archive(archive, root).value(), 3u);
  // 04777 becomes 0755: the execute bits stay, while set-user-ID and write access for group and
  // others are dropped. An entry with mode 0644 keeps it.
  EXPECT_EQ(fs::status(root / "run.sh").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(root / "same").permissions(), fs::perms(0644));
  // The archive's time is in seconds, so 1000000000 becomes 1000000000000 milliseconds.
  EXPECT_EQ(system_time_to_unix_millis(fs::last_write_time(root / "run.sh")), 1000000000000u);
  // The later entry replaces the earlier one, and the repeat is not an error.
  EXPECT_EQ(testing::read_file(root / "same"), "second");

  testing::KivSkills::write_file(home_.root() / "plain.txt", "not gzip");
  // This file opens, so the failure comes with the first entry read; the missing archive below
  // fails at the open and names its path.
  const auto not_gzip = extract_zindle_archive(home_.root() / "plain.txt", root);
  ASSERT_FALSE(not_gzip);
  EXPECT_TRUE(not_gzip.error().starts_with("failed to read Zindle archive entry: ")) << not_gzip.error();
  EXPECT_EQ(extract_zindle_archive(home_.root() / "missing.tar.gz", root).error(),
            "failed to open Zindle archive " + (home_.root() / "missing.tar.gz").string() +
                ": No such file or directory (os error 2)");
}

TEST_F(ZindleArchive, PackageRootIsTheRootOrAFirstLevelFolder) {
  const fs::path a = home_.root() / "a";
  // Both levels have a SKILL.md, and the root wins over the folder inside it.
  testing::KivSkills::write_file(a / "SKILL.md", "");
  testing::KivSkills::write_file(a / "inner" / "SKILL.md", "");
  EXPECT_EQ(verify_skill_package(a), a);
  const fs::path b = home_.root() / "b";
  testing::KivSkills::write_file(b / "pkg" / "SKILL.md", "");
  // A loose file beside the package folder does not stop the search.
  testing::KivSkills::write_file(b / "loose.txt", "");
  EXPECT_EQ(verify_skill_package(b), b / "pkg");
  const fs::path c = home_.root() / "c";
  // Two levels down is too deep, so there is no package root, which is reported as an empty
  // optional and not as an error.
  testing::KivSkills::write_file(c / "one" / "two" / "SKILL.md", "");
  EXPECT_EQ(verify_skill_package(c), std::nullopt);
}

}  // namespace
}  // namespace kiv
