// Workspace snapshot, export, skill, plugin, composer attachment and attachment upload
// requests.
#include <gtest/gtest.h>

#include "record_testing.hpp"
#include "records/file_skill_records.hpp"

namespace kiv {
namespace {

using testing::decoded;
using testing::outcome;

// `snapshot` accepts any JSON value, null included, but the key itself is required, so `{}` is
// refused where `{"snapshot":null}` is not.
constexpr auto workspace_snapshot = outcome<SaveWorkspaceSnapshotRequest>;
constexpr auto diagnostics = outcome<ExportDiagnosticsRequest>;
constexpr auto zindle_sync = outcome<ZindleSyncRequest>;
constexpr auto location = outcome<PluginLocation>;
// `size` is taken as given and not compared with the content: size 0 with two bytes decodes. The
// content must be a list of numbers from 0 to 255, so a text is refused, and 256, -1 and 1.0 each
// fail as u8.
constexpr auto attachment = outcome<AttachmentImportRequest>;
// The list decodes each element separately, so object and positional elements can be mixed. An
// element's error comes out as it is, without its place in the list: the stray `"x"` is reported
// only as not being a `AttachmentImportRequest`.
constexpr auto attachments = outcome<std::vector<AttachmentImportRequest>>;
constexpr auto skill_delete = outcome<SkillDeleteRequest>;
// Here `skillId` is optional and null is accepted, whereas `SkillDeleteRequest` requires a text
// under the same key.
constexpr auto skill_folder = outcome<LocalSkillFolderRequest>;
constexpr auto skill_enable = outcome<SkillEnableRequest>;
// The digest may be null, but in the positional form its place must still be there:
// `["s","1.0",null]` decodes and `["s","1.0"]` is refused with length 2.
constexpr auto zindle_install = outcome<ZindleInstallRequest>;
constexpr auto upload = outcome<BackendAttachmentUploadRequest>;
constexpr auto direct_upload = outcome<BackendAttachmentDirectUploadRequest>;
constexpr auto delete_attachment = outcome<DeleteAttachmentRequest>;
constexpr auto export_session = outcome<ExportConversationSessionRequest>;

// Floating point values are refused for integer fields even when they are whole, and the error
// shows them in one fixed style, so 1e3 is reported as `1000.0`. Missing keys are named in
// declared order, one at a time: an attachment with only `bytes` is told about `id`, although
// `name` and `size` are missing too. An empty text counts as given, which is why the upload with
// empty `localPath` and `filename` decodes.
const testing::DecodeCase kFileSkillCases[] = {
    {workspace_snapshot, R"({"snapshot":null})", "ok"},
    {workspace_snapshot, R"({})", "missing field `snapshot`"},
    {diagnostics, R"({})", "ok"},
    {diagnostics, R"({"sessionId":5})", "invalid type: integer `5`, expected a string"},
    {zindle_sync, R"({"kivVersion":null})", "ok"},
    {zindle_sync, R"({"kivVersion":["0.1.0"]})", "invalid type: sequence, expected a string"},
    {location, R"({})", "ok"},
    {location, R"({"gitRef":5})", "invalid type: integer `5`, expected a string"},
    {location, R"({"gitSha":null})", "ok"},
    // attachment content and size
    {attachment, R"({"id":"i","name":"n","size":0,"bytes":[0,255]})", "ok"},
    {attachment, R"({"id":"i","name":"n","size":2,"bytes":"AP8="})", "invalid type: string \"AP8=\", expected a sequence"},
    {attachment, R"({"id":"i","name":"n","size":1,"bytes":[256]})", "invalid value: integer `256`, expected u8"},
    {attachment, R"({"id":"i","name":"n","size":1,"bytes":[-1]})", "invalid value: integer `-1`, expected u8"},
    {attachment, R"({"id":"i","name":"n","size":1,"bytes":[1.0]})", "invalid type: floating point `1.0`, expected u8"},
    {attachment, R"({"id":"i","name":"n","size":18446744073709551615,"bytes":[]})", "ok"},
    {attachment, R"({"id":"i","name":"n","size":-1,"bytes":[]})", "invalid value: integer `-1`, expected u64"},
    {attachment, R"({"id":"i","name":"n","size":10.0,"bytes":[]})", "invalid type: floating point `10.0`, expected u64"},
    {attachment, R"({"id":"i","name":"n","size":1e3,"bytes":[]})", "invalid type: floating point `1000.0`, expected u64"},
    {attachment, R"({"id":"i","name":"n","size":null,"bytes":[]})", "invalid type: null, expected u64"},
    // missing keys in declared order: id, name, size, bytes
    {attachment, R"({"bytes":[]})", "missing field `id`"},
    {attachment, R"({"id":"i","size":1})", "missing field `name`"},
    {attachment, R"({"id":"i","name":"n"})", "missing field `size`"},
    {attachment, R"({"id":"i","name":"n","size":1})", "missing field `bytes`"},
    // the attachments argument: a list whose elements each choose their form
    {attachments, R"([])", "ok"},
    {attachments, R"([{"id":"i","name":"n","size":1,"bytes":[7]},["j","m",null,0,[]]])", "ok"},
    {attachments, R"([{"id":"i","name":"n","size":1,"bytes":[7]},"x"])",
     "invalid type: string \"x\", expected struct AttachmentImportRequest"},
    {attachments, R"({"id":"i"})", "invalid type: map, expected a sequence"},
    // skills
    {skill_enable, R"({"skillId":"s","enabled":null})", "invalid type: null, expected a boolean"},
    {skill_enable, R"({"skillId":"s"})", "missing field `enabled`"},
    {skill_delete, R"({"skillId":null})", "invalid type: null, expected a string"},
    {skill_folder, R"({"skillId":null})", "ok"},
    {zindle_install, R"(["s","1.0",null])", "ok"},
    {zindle_install, R"(["s","1.0"])", "invalid length 2, expected struct ZindleInstallRequest with 3 elements"},
    {zindle_install, R"({})", "missing field `skillId`"},
    {zindle_install, R"({"skillId":"s"})", "missing field `version`"},
    // uploads, removals and exports
    {upload, R"({"localPath":"","filename":""})", "ok"},
    {upload, R"({"localPath":"/a"})", "missing field `filename`"},
    {direct_upload, R"({"localPath":"/a","filename":"a","kind":false})", "invalid type: boolean `false`, expected a string"},
    {delete_attachment, R"({"localPath":"/a","extra":{"x":1}})", "ok"},
    {export_session, R"({"targetPath":"/t.md"})", "missing field `content`"},
    {export_session, R"(5)", "invalid type: integer `5`, expected struct ExportConversationSessionRequest"},
};

TEST(FileSkillRecords, CasesGiveTheRecordOrTheExactError) {
  for (const auto& c : kFileSkillCases) {
    // A mismatch does not end the loop, so the later rows still run, and the input printed with it
    // identifies the row.
    EXPECT_EQ(c.decode(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(FileSkillRecords, AttachmentContentKeepsItsBytesInOrder) {
  // The places are `id`, `name`, `mimeType`, `size` and `bytes`; the size is the largest u64, far
  // from the three bytes that follow, and must come through unchanged.
  const auto file = decoded<AttachmentImportRequest>(R"(["i","n",null,18446744073709551615,[0,255,16]])");
  // 0 and 255 are the ends of the byte range, and the uneven order would show a sorted or reversed
  // copy. The outer parentheses keep the commas of the list from being read as separate macro
  // arguments.
  EXPECT_EQ(file.bytes, (std::vector<std::uint8_t>{0, 255, 16}));
  EXPECT_EQ(file.size, 18446744073709551615U);
  EXPECT_FALSE(file.mimeType);

  // The first element is an object and the second is positional, so both forms have to land in the
  // same fields of one list.
  const auto list = decoded<std::vector<AttachmentImportRequest>>(
      R"([{"id":"a","name":"a.txt","mimeType":"text/plain","size":0,"bytes":[]},["b","b.bin",null,1,[9]]])");
  // The elements are indexed below, so a list of another length has to stop the test here.
  ASSERT_EQ(list.size(), 2U);
  // An absent optional never equals a text, so this checks that the type is present as well as
  // what it says.
  EXPECT_EQ(list[0].mimeType, "text/plain");
  EXPECT_TRUE(list[0].bytes.empty());
  EXPECT_EQ(list[1].id, "b");
  EXPECT_EQ(list[1].bytes, std::vector<std::uint8_t>{9});
}

TEST(FileSkillRecords, AnyValueAndOptionalValueTreatNullDifferently) {
  // A field that takes any value keeps null as a JSON null, in both the object and the positional
  // form, so the field still holds a value that says `null`.
  EXPECT_TRUE(decoded<SaveWorkspaceSnapshotRequest>(R"({"snapshot":null})").snapshot.is_null());
  EXPECT_TRUE(decoded<SaveWorkspaceSnapshotRequest>(R"([null])").snapshot.is_null());
  EXPECT_EQ(decoded<SaveWorkspaceSnapshotRequest>(R"({"snapshot":[1,"a"]})").snapshot, Json::parse(R"([1,"a"])"));

  // For optional values null means absent instead, so `runtimeStatus` given as null ends up like
  // `sessionId`, which is left out. The `settings` object is kept whole, with its keys unchecked.
  const auto diagnostics = decoded<ExportDiagnosticsRequest>(R"({"runtimeStatus":null,"settings":{"token":"x"}})");
  EXPECT_FALSE(diagnostics.sessionId);
  EXPECT_FALSE(diagnostics.runtimeStatus);
  EXPECT_EQ(diagnostics.settings, std::optional<Json>(Json::parse(R"({"token":"x"})")));
}

TEST(FileSkillRecords, OptionalTextsAreAbsentWhenLeftOutOrNull) {
  // The first two lines give the same result for a key left out and a key set to null, so code
  // using the record cannot tell these two inputs apart.
  EXPECT_FALSE(decoded<ZindleSyncRequest>("{}").kivVersion);
  EXPECT_FALSE(decoded<ZindleSyncRequest>(R"({"kivVersion":null})").kivVersion);
  EXPECT_FALSE(decoded<ZindleInstallRequest>(R"(["s","1.0",null])").archiveSha256);
  EXPECT_FALSE(decoded<LocalSkillFolderRequest>(R"({"skillId":null})").skillId);

  const auto pinned = decoded<PluginLocation>(R"({"gitRef":"main","gitSha":null})");
  EXPECT_EQ(pinned.gitRef, "main");
  // The three optionals are tested together: the check fails if one of them is present, whether it
  // was null in the input, as `gitSha`, or left out.
  EXPECT_FALSE(pinned.gitSha || pinned.pluginPath || pinned.expectedName);
  // The `*` takes the optional location out of the decode result, and EXPECT_FALSE then checks
  // that this inner optional is empty, as a null argument requires.
  EXPECT_FALSE(*records::decode_argument<std::optional<PluginLocation>>(Json::parse(R"({"location":null})"),
                                                                        "plugin_install", "location"));

  // The places are `skillId`, `enabled`, `version` and `source`. The null keeps `source` in fourth
  // place; without it the last text would fall into `version`.
  const auto enable = decoded<SkillEnableRequest>(R"(["s",false,null,"zindle"])");
  EXPECT_FALSE(enable.enabled);
  EXPECT_FALSE(enable.version);
  EXPECT_EQ(enable.source, "zindle");
}

}  // namespace
}  // namespace kiv
