// The decoding rules shared by every record: error texts and their order, value
// rendering, null handling, enumerations and the positional form.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "record_testing.hpp"
#include "records/decode.hpp"
#include "records/media_job_records.hpp"

namespace kiv {
namespace {

using testing::DecodeCase;
using testing::outcome;

// With a single required string, this record isolates one rule per row: key matching, the
// rendering of each wrong kind of value, and the singular `1 element` in the length error.
constexpr auto get_job = outcome<BackendGetImageJobRequest>;
// This record has required texts, optional values, a u8, a defaulted list and a nested record, so
// it carries the rows on how these rules meet. `referenceAttachmentIds` may be left out but not be
// null, whereas the optional `numImages` accepts null.
constexpr auto create_job = outcome<BackendCreateImageJobRequest>;
// Unlike the other records in this table, this one refuses undeclared keys. The refusal takes its
// turn in key byte order: `a` is reported before the bad `contribute`, but a bad `contribute` is
// reported before `z`.
constexpr auto library = outcome<WorkspaceImageLibrarySettings>;
// An enumeration is accepted as its exact text or as an object with that text as its single key
// and null as the value. Both the empty object and one with two keys give the single-key error.
constexpr auto scope = outcome<ImageLibraryScope>;
// `maxFaces` gives the u32 edge: 4294967295 is accepted and 4294967296 is refused as an integer
// out of range, not as a wrong type.
constexpr auto create_3d = outcome<CreateRequest>;
// Both keys are missing in the `{}` row, and the error names `itemId` because it is declared
// first, although `clientJobId` comes first in byte order.
constexpr auto reject = outcome<RejectImageReuseRequest>;
// An empty object is fine here because the four values are optional, yet the empty array is
// refused: in the positional form optional values still need their places, filled with null if
// absent.
constexpr auto download = outcome<BackendDownloadImageJobResultRequest>;

// When an array is too short, the error gives the first place that cannot be filled, which need
// not be the array's length. The image job row with nine elements shows it: the tenth place,
// `referenceAttachmentIds`, falls back to its default, so the place after it fails and the error
// says length 10. With eight elements the ninth place, `modeReason`, has no default, and the error
// says 8. A surplus element is reported only once the declared places have decoded, so 999 for the
// u8 wins over length 15.
const DecodeCase kRuleCases[] = {
    // keys: exact match, undeclared keys ignored, missing required keys
    {get_job, R"({"jobId":"j1","other":5})", "ok"},
    {get_job, R"({})", "missing field `jobId`"},
    {get_job, R"({"JobId":"j1"})", "missing field `jobId`"},
    {get_job, R"({"id":"j1"})", "missing field `jobId`"},
    // the value is neither object nor array
    {get_job, R"("j1")", "invalid type: string \"j1\", expected struct BackendGetImageJobRequest"},
    {get_job, R"(5)", "invalid type: integer `5`, expected struct BackendGetImageJobRequest"},
    {get_job, R"(null)", "invalid type: null, expected struct BackendGetImageJobRequest"},
    // value kinds and their rendering
    {get_job, R"({"jobId":5})", "invalid type: integer `5`, expected a string"},
    {get_job, R"({"jobId":null})", "invalid type: null, expected a string"},
    {get_job, R"({"jobId":true})", "invalid type: boolean `true`, expected a string"},
    {get_job, R"({"jobId":[]})", "invalid type: sequence, expected a string"},
    {get_job, R"({"jobId":{}})", "invalid type: map, expected a string"},
    {get_job, R"({"jobId":-2.5e-7})", "invalid type: floating point `-2.5e-7`, expected a string"},
    {get_job, R"({"jobId":1e300})", "invalid type: floating point `1e300`, expected a string"},
    {get_job, R"({"jobId":0.001})", "invalid type: floating point `0.001`, expected a string"},
    {get_job, R"({"jobId":12345.5})", "invalid type: floating point `12345.5`, expected a string"},
    {get_job, R"({"jobId":18446744073709551616})",
     "invalid type: floating point `1.8446744073709552e19`, expected a string"},
    {get_job, R"({"jobId":-9223372036854775808})", "invalid type: integer `-9223372036854775808`, expected a string"},
    // strings are shown escaped
    {get_job, R"("a\"b\\c\nd\te\u0001f\u007fg\u0085h\u00e9")",
     "invalid type: string \"a\\\"b\\\\c\\nd\\te\\u{1}f\\u{7f}g\\u{85}h\u00e9\", expected struct "
     "BackendGetImageJobRequest"},
    // integer widths
    {create_job, R"({"prompt":"p","clientJobId":"c","numImages":300})",
     "invalid value: integer `300`, expected u8"},
    {create_job, R"({"prompt":"p","clientJobId":"c","numImages":-1})",
     "invalid value: integer `-1`, expected u8"},
    {create_job, R"({"prompt":"p","clientJobId":"c","numImages":2.5})",
     "invalid type: floating point `2.5`, expected u8"},
    {create_job, R"({"prompt":"p","clientJobId":"c","numImages":3.0})",
     "invalid type: floating point `3.0`, expected u8"},
    {create_job, R"({"prompt":"p","clientJobId":"c","numImages":"3"})",
     "invalid type: string \"3\", expected u8"},
    {create_job, R"({"prompt":"p","clientJobId":"c","numImages":255})", "ok"},
    {create_job, R"({"prompt":"p","clientJobId":"c","numImages":null})", "ok"},
    {create_3d, R"({"clientJobId":"c","maxFaces":4294967295})", "ok"},
    {create_3d, R"({"clientJobId":"c","maxFaces":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {create_3d, R"({"clientJobId":"c","maxFaces":-1})", "invalid value: integer `-1`, expected u32"},
    {create_3d, R"({"clientJobId":"c","textured":null})", "ok"},
    // lists: null refused for a defaulted list, first failing element wins
    {create_job, R"({"prompt":"p","clientJobId":"c","referenceAttachmentIds":null})",
     "invalid type: null, expected a sequence"},
    {create_job, R"({"prompt":"p","clientJobId":"c","referenceAttachmentIds":["a",1,true]})",
     "invalid type: integer `1`, expected a string"},
    // nested records report the inner problem only
    {create_job, R"({"prompt":"p","clientJobId":"c","reuse":{"allow":1}})",
     "invalid type: integer `1`, expected a boolean"},
    {create_job, R"({"prompt":"p","clientJobId":"c","reuse":"yes"})",
     "invalid type: string \"yes\", expected struct ImageReuseOptions"},
    {create_job, R"({"prompt":"p","clientJobId":"c","reuse":[true,null,["x"]]})", "ok"},
    {create_job, R"({"prompt":"p","clientJobId":"c","reuse":{"excludeItemIds":null}})", "ok"},
    // order: entries in key byte order first, then missing keys in declaration order
    {create_job, R"({"prompt":5,"clientJobId":7})", "invalid type: integer `7`, expected a string"},
    {create_job, R"({"model":"m"})", "missing field `prompt`"},
    {create_job, R"({"model":5})", "invalid type: integer `5`, expected a string"},
    {create_job, R"({"prompt":"p"})", "missing field `clientJobId`"},
    {reject, R"({})", "missing field `itemId`"},
    // records that refuse undeclared keys
    {library, R"({"contribute":true,"scope":"shared","x":1})",
     "unknown field `x`, expected `contribute` or `scope`"},
    {library, R"({"a":1,"contribute":1})", "unknown field `a`, expected `contribute` or `scope`"},
    {library, R"({"contribute":1,"z":1})", "invalid type: integer `1`, expected a boolean"},
    {library, R"({"scope":"shared"})", "missing field `contribute`"},
    {library, R"({"contribute":false,"scope":"team"})",
     "unknown variant `team`, expected `shared` or `workspace`"},
    {library, R"({"contribute":null,"scope":"shared"})", "invalid type: null, expected a boolean"},
    // enumerations
    {scope, R"("shared")", "ok"},
    {scope, R"("Shared")", "unknown variant `Shared`, expected `shared` or `workspace`"},
    {scope, R"({"shared":null})", "ok"},
    {scope, R"({"shared":1})", "invalid type: integer `1`, expected unit"},
    {scope, R"({"team":null})", "unknown variant `team`, expected `shared` or `workspace`"},
    {scope, R"({})", "invalid value: map, expected map with a single key"},
    {scope, R"({"shared":null,"workspace":null})", "invalid value: map, expected map with a single key"},
    {scope, R"(1)", "invalid type: integer `1`, expected string or map"},
    {scope, R"(null)", "invalid type: null, expected string or map"},
    // positional form
    {get_job, R"(["j1"])", "ok"},
    {get_job, R"([])", "invalid length 0, expected struct BackendGetImageJobRequest with 1 element"},
    {get_job, R"(["j1","j2"])", "invalid length 2, expected fewer elements in array"},
    {get_job, R"([5,"j2"])", "invalid type: integer `5`, expected a string"},
    {reject, R"(["i"])", "invalid length 1, expected struct RejectImageReuseRequest with 2 elements"},
    {download, R"({})", "ok"},
    {download, R"([])", "invalid length 0, expected struct BackendDownloadImageJobResultRequest with 4 elements"},
    {download, R"([null,null,null,null])", "ok"},
    {create_job, R"(["p","c",null,null,null,null,null,null,null])",
     "invalid length 10, expected struct BackendCreateImageJobRequest with 14 elements"},
    {create_job, R"(["p","c",null,null,null,null,null,null])",
     "invalid length 8, expected struct BackendCreateImageJobRequest with 14 elements"},
    {create_job, R"(["p","c",null,null,null,null,null,null,null,null])",
     "invalid type: null, expected a sequence"},
    {create_job, R"(["p","c",null,null,null,null,null,null,null,[],null,null,null,null])", "ok"},
    {create_job, R"(["p","c",null,null,null,null,null,null,null,[],null,null,null,null,1])",
     "invalid length 15, expected fewer elements in array"},
    {create_job, R"(["p","c",null,null,null,null,null,null,null,[],null,null,999,null,1])",
     "invalid value: integer `999`, expected u8"},
};

TEST(RecordDecoding, CasesGiveTheRecordOrTheExactError) {
  for (const auto& c : kRuleCases) {
    // The whole text is compared, so a change to the wording, the backquotes or the number format
    // of an error fails its row.
    EXPECT_EQ(c.decode(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(RecordDecoding, OptionalAndDefaultedKeysKeepAbsentApartFromEmpty) {
  // The `size` object shows that this field takes any JSON value, while `prompt` and `quality` are
  // empty texts, which must not be taken for missing ones.
  auto request = records::decode<BackendCreateImageJobRequest>(
      Json::parse(R"({"prompt":"","clientJobId":"c1","size":{"w":1},"quality":""})"));
  // The result is dereferenced below, so a failed decode has to end the test here; the message
  // then shows the decoder's error.
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->prompt, "");
  EXPECT_EQ(request->clientJobId, "c1");
  // `quality` was given as an empty text and must be present, while `model` was left out and must
  // be absent.
  EXPECT_EQ(request->quality, std::optional<std::string>(""));
  EXPECT_FALSE(request->model);
  EXPECT_EQ(request->size, Json::parse(R"({"w":1})"));
  // The list is not optional, so a key left out gives an empty list, and a caller cannot tell it
  // from an explicit `[]`.
  EXPECT_TRUE(request->referenceAttachmentIds.empty());
  EXPECT_FALSE(request->reuse);

  // An empty `reuse` object still makes a record, with its own values absent, unlike the request
  // above where the missing key left `reuse` itself absent. A null `size` counts as absent, not as
  // a held JSON null.
  auto reuse = records::decode<BackendCreateImageJobRequest>(
      Json::parse(R"({"prompt":"p","clientJobId":"c","reuse":{},"size":null})"));
  ASSERT_TRUE(reuse) << reuse.error();
  // This guards the nested access on the next line, which needs `reuse` to be present.
  ASSERT_TRUE(reuse->reuse);
  EXPECT_FALSE(reuse->reuse->allow);
  EXPECT_FALSE(reuse->size);
}

TEST(RecordDecoding, OwnedDecodeGivesTheSameRecordAndError) {
  const auto text = R"({"prompt":"p","clientJobId":"c","size":[1,2],"referenceAttachmentIds":["a","b"]})";
  auto borrowed = records::decode<BackendCreateImageJobRequest>(Json::parse(text));
  auto owned = records::decode<BackendCreateImageJobRequest>(Json(Json::parse(text)));
  // Both results are dereferenced below, so the test stops here unless both decodes succeeded.
  ASSERT_TRUE(borrowed && owned);
  EXPECT_EQ(owned->size, borrowed->size);
  EXPECT_EQ(owned->referenceAttachmentIds, borrowed->referenceAttachmentIds);

  // A failed decode yields the bare decoder message, with no mention of a command or argument;
  // that wrapping is added by `decode_argument`, tested below.
  auto failed = records::decode<BackendGetImageJobRequest>(Json::parse("[]"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "invalid length 0, expected struct BackendGetImageJobRequest with 1 element");
}

TEST(RecordDecoding, CommandArgumentsAreWrappedWithKeyAndCommand) {
  // One arguments object serves two lookups: `request` holds a record with a bad value, and
  // `settings` is present but null.
  const auto args = Json::parse(R"({"request":{"jobId":5},"settings":null})");
  auto bad = records::decode_argument<BackendGetImageJobRequest>(args, "backend_get_image_job", "request");
  // The text after the second colon is the same error that `decode` gives for this record, and the
  // part before it names the argument key and the command.
  EXPECT_EQ(bad.error(),
            "invalid args `request` for command `backend_get_image_job`: invalid type: integer `5`, expected a "
            "string");

  // For a required type a missing key is an error of its own, and its text repeats the command and
  // key that the prefix already carries.
  auto missing = records::decode_argument<BackendGetImageJobRequest>(Json::object(), "backend_get_3d_job", "request");
  EXPECT_EQ(missing.error(),
            "invalid args `request` for command `backend_get_3d_job`: command backend_get_3d_job missing required "
            "key request");

  // With an optional type a null argument is a success that holds nothing, so there are two layers
  // to check: the ASSERT tests the decode, and the `*` below reaches the optional record inside
  // it.
  auto settings = records::decode_argument<std::optional<WorkspaceImageLibrarySettings>>(
      args, "backend_image_library_settings", "settings");
  ASSERT_TRUE(settings);
  EXPECT_FALSE(*settings);
  // A key that is not there at all gives the same empty optional, where the required type above
  // gave an error.
  auto absent = records::decode_argument<std::optional<WorkspaceImageLibrarySettings>>(
      Json::object(), "backend_image_library_settings", "settings");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  // The argument need not be a record: a plain string goes through the same lookup and gets the
  // same prefix on its error.
  auto text = records::decode_argument<std::string>(Json::parse(R"({"name":[1]})"), "cmd", "name");
  EXPECT_EQ(text.error(), "invalid args `name` for command `cmd`: invalid type: sequence, expected a string");
}

}  // namespace
}  // namespace kiv
