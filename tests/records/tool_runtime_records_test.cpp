// Core-tool arguments (frames, layers, copies) and the tool, reference, image and probe
// requests: defaults in both forms, refused keys, blend modes, widths and nested records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "record_testing.hpp"
#include "records/tool_runtime_records.hpp"

namespace kiv {
namespace {

using testing::decoded;
using testing::outcome;

// Each constant points at one instantiation of outcome. They share the signature of
// DecodeCase::decode, so a single table can mix rows of different record types and call the right
// decoder without a switch on the type.
constexpr auto layer = outcome<Layer>;
constexpr auto frame = outcome<Frame>;
constexpr auto blend = outcome<Blend>;
constexpr auto copy_files = outcome<CopyFilesArgs>;
constexpr auto mcp_tool = outcome<ExecuteMcpAgentToolRequest>;
constexpr auto core_tool = outcome<ExecuteKivCoreToolRequest>;
constexpr auto snapshot = outcome<AEReferenceSnapshotRequest>;
constexpr auto layers_request = outcome<AEReferenceLayersRequest>;
constexpr auto thumbnail = outcome<ReadThumbnailRequest>;

// Expected texts are compared whole, so renaming, adding or reordering a record field changes rows
// here. In array form the reported length is the zero-based position of the first absent element
// that has no default: ["o",1,1] for Frame passes position 3, where background has a default, and
// stops at layers, hence 4 and not 3. Optional fields still need their position, so
// [null,null,"t"] fails at 4, although their keys may be left out in map form. An explicit null
// does not select the default of fields such as opacity or overwrite.
const testing::DecodeCase kToolRuntimeCases[] = {
    // blend modes
    {blend, R"("multiply")", "ok"},
    {blend, R"({"screen":null})", "ok"},
    {blend, R"("Multiply")", "unknown variant `Multiply`, expected one of `normal`, `multiply`, `screen`"},
    {blend, R"({"overlay":null})", "unknown variant `overlay`, expected one of `normal`, `multiply`, `screen`"},
    {blend, R"(2)", "invalid type: integer `2`, expected string or map"},
    {blend, R"({"normal":null,"screen":null})", "invalid value: map, expected map with a single key"},
    {layer, R"({"path":"p","blendMode":3})", "invalid type: integer `3`, expected string or map"},
    // layers: keys outside the table, widths, null never selects a default
    {layer, R"({"path":"p","width":1})", "unknown field `width`, expected one of `path`, `x`, `y`, `scale`, `opacity`, `blendMode`"},
    {layer, R"({"path":"p","Path":"q"})", "unknown field `Path`, expected one of `path`, `x`, `y`, `scale`, `opacity`, `blendMode`"},
    {layer, R"({"x":1})", "missing field `path`"},
    {layer, R"({"path":"p","x":1.5})", "invalid type: floating point `1.5`, expected i32"},
    {layer, R"({"path":"p","x":2147483648})", "invalid value: integer `2147483648`, expected i32"},
    {layer, R"({"path":"p","y":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
    {layer, R"({"path":"p","x":-2147483648,"y":2147483647})", "ok"},
    {layer, R"({"path":"p","scale":"2"})", "invalid type: string \"2\", expected f32"},
    {layer, R"({"path":"p","opacity":null})", "invalid type: null, expected f32"},
    {layer, R"(["p",null])", "invalid type: null, expected i32"},
    {layer, R"(["p",1,2,0.5,0.25,"screen",7])", "invalid length 7, expected fewer elements in array"},
    // frames
    {frame, R"({"outputPath":"o","width":0,"height":1,"layers":[]})", "ok"},
    {frame, R"({"outputPath":"o","width":1,"height":1,"layers":[],"path":"p"})",
     "unknown field `path`, expected one of `outputPath`, `width`, `height`, `background`, `layers`"},
    {frame, R"({"outputPath":"o","width":-1,"height":1,"layers":[]})", "invalid value: integer `-1`, expected u32"},
    {frame, R"({"outputPath":"o","width":4294967296,"height":1,"layers":[]})",
     "invalid value: integer `4294967296`, expected u32"},
    {frame, R"({"outputPath":"o","width":1,"height":1.0,"layers":[]})",
     "invalid type: floating point `1.0`, expected u32"},
    {frame, R"({"outputPath":"o","width":1,"height":1,"background":null,"layers":[]})",
     "invalid type: null, expected a string"},
    {frame, R"({"width":1})", "missing field `outputPath`"},
    {frame, R"({"outputPath":"o","width":1,"height":1})", "missing field `layers`"},
    {frame, R"({"outputPath":"o","width":1,"height":1,"layers":[{"path":"p","z":1}]})",
     "unknown field `z`, expected one of `path`, `x`, `y`, `scale`, `opacity`, `blendMode`"},
    {frame, R"({"outputPath":"o","width":1,"height":1,"layers":["p"]})", "invalid type: string \"p\", expected struct Layer"},
    {frame, R"(["o",1,1,"#000000"])", "invalid length 4, expected struct Frame with 5 elements"},
    {frame, R"(["o",1,1])", "invalid length 4, expected struct Frame with 5 elements"},
    {frame, R"(["o",1,1,null,[]])", "invalid type: null, expected a string"},
    // copies
    {copy_files, R"({"items":[]})", "ok"},
    {copy_files, R"({"items":[["a","b"],{"from":"c","to":"d"}]})", "ok"},
    {copy_files, R"({"items":[],"overwrite":null})", "invalid type: null, expected a boolean"},
    {copy_files, R"([[],null])", "invalid type: null, expected a boolean"},
    {copy_files, R"({"items":[],"force":true})", "unknown field `force`, expected `items` or `overwrite`"},
    {copy_files, R"({"items":[{"from":"a","to":"b","mode":1}]})", "unknown field `mode`, expected `from` or `to`"},
    {copy_files, R"({"items":[{"from":"a"}]})", "missing field `to`"},
    {copy_files, R"({"items":[["a"]]})", "invalid length 1, expected struct CopyItem with 2 elements"},
    {copy_files, R"({"items":["a"]})", "invalid type: string \"a\", expected struct CopyItem"},
    {copy_files, R"({"overwrite":true})", "missing field `items`"},
    // runtime and core tool requests
    {mcp_tool, R"({"toolName":null})", "invalid type: null, expected a string"},
    {mcp_tool, R"({"toolName":"t","timeoutSeconds":"5"})", "invalid type: string \"5\", expected f64"},
    {mcp_tool, R"({"toolName":"t","extra":{"anything":[]}})", "ok"},
    {mcp_tool, R"([null,null])", "invalid length 2, expected struct ExecuteMcpAgentToolRequest with 7 elements"},
    {mcp_tool, R"([null,null,"t"])", "invalid length 4, expected struct ExecuteMcpAgentToolRequest with 7 elements"},
    {mcp_tool, R"([null,null,"t",null])",
     "invalid length 4, expected struct ExecuteMcpAgentToolRequest with 7 elements"},
    {core_tool, R"(["u","t"])", "invalid length 3, expected struct ExecuteKivCoreToolRequest with 6 elements"},
    {core_tool, R"({"toolName":"t","context":"dir"})", "invalid type: string \"dir\", expected struct CoreToolContext"},
    {core_tool, R"({"toolName":"t","context":1})", "invalid type: integer `1`, expected struct CoreToolContext"},
    {core_tool, R"({"toolName":"t","context":[]})", "invalid length 0, expected struct CoreToolContext with 1 element"},
    {core_tool, R"({"toolName":"t","context":{"aeProjectDirectory":5}})", "invalid type: integer `5`, expected a string"},
    // references and images
    {snapshot, R"({})", "ok"},
    {layers_request, R"({})", "missing field `compName`"},
    {layers_request, R"({"compName":"c","timeoutSeconds":true})", "invalid type: boolean `true`, expected f64"},
    {thumbnail, R"({"path":"p","sessionImagePaths":null})", "invalid type: null, expected a sequence"},
    {thumbnail, R"({"path":"p","maxSize":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {thumbnail, R"(["p",null])", "invalid length 2, expected struct ReadThumbnailRequest with 4 elements"},
};

// The rows cover two policies for unknown keys: layers, frames and copies refuse them with the
// list of known names, while ExecuteMcpAgentToolRequest accepts an extra key. Changing the policy
// of one record should move only that record's rows.
TEST(ToolRuntimeRecords, CasesGiveTheRecordOrTheExactError) {
  for (const auto& c : kToolRuntimeCases) {
    // An input has to be well-formed JSON, because outcome parses it before decoding and a parse
    // failure would throw instead of giving an error text. Rows have no name, so the input
    // identifies the one that failed, and EXPECT lets the remaining rows run.
    EXPECT_EQ(c.decode(c.input), c.expected) << "input: " << c.input;
  }
}

// Both forms must fill absent fields with the same values. They are reached differently: a missing
// key in the object, a position past the end in the array.
TEST(ToolRuntimeRecords, LayerDefaultsHoldInBothForms) {
  for (const auto* input : {R"({"path":"a.png"})", R"(["a.png"])"}) {
    const auto l = decoded<Layer>(input);
    EXPECT_EQ(l.path, "a.png");
    EXPECT_EQ(l.x, 0);
    EXPECT_EQ(l.y, 0);
    EXPECT_EQ(l.scale, 1.0F);
    EXPECT_EQ(l.opacity, 1.0F);
    EXPECT_EQ(l.blendMode, Blend::normal) << input;
  }
  // An array may stop early when the fields after it have defaults: three elements fill path, x
  // and y, and scale, opacity and blendMode keep theirs.
  const auto partial = decoded<Layer>(R"(["a.png",-4,5])");
  EXPECT_EQ(partial.x, -4);
  EXPECT_EQ(partial.y, 5);
  EXPECT_EQ(partial.scale, 1.0F);
  EXPECT_EQ(partial.blendMode, Blend::normal);
}

// Unlike the i32 and u32 fields, which refuse a value out of range, a float field accepts it and
// becomes infinite. The decode therefore succeeds in each of these cases, and decoded would throw
// if one turned into an error.
TEST(ToolRuntimeRecords, SinglePrecisionNumbersRoundAndOverflowToInfinity) {
  struct ScaleCase {
    const char* input;
    float expected;
  };
  const float infinity = std::numeric_limits<float>::infinity();
  // The largest finite float is about 3.4028235e38, so that literal still fits while 3.5e38 and
  // 1e39 do not, and the sign is kept. At the other end 1e-50 lies below the smallest subnormal,
  // about 1.4e-45, and rounds to zero. The integer 2 is accepted for a float field too.
  const ScaleCase cases[] = {
      {R"({"path":"p","scale":2})", 2.0F},
      {R"({"path":"p","scale":0.1})", 0.1F},
      {R"({"path":"p","scale":-3.5e38})", -infinity},
      {R"({"path":"p","scale":1e39})", infinity},
      {R"({"path":"p","scale":3.4028235e38})", std::numeric_limits<float>::max()},
      {R"({"path":"p","scale":1e-50})", 0.0F},
  };
  // Exact equality is intended: 0.1 has to round to the same float as the literal 0.1F, and
  // infinities compare equal when their signs match.
  for (const auto& c : cases) EXPECT_EQ(decoded<Layer>(c.input).scale, c.expected) << c.input;
}

TEST(ToolRuntimeRecords, FrameAndCopyDefaults) {
  // The two layers use different forms inside one list, which shows that the form is chosen for
  // each nested record and not once for the document.
  const auto f = decoded<Frame>(R"({"outputPath":"o.png","width":4,"height":3,"layers":[["a"],{"path":"b","x":2}]})");
  EXPECT_EQ(f.background, "#FFFFFF");
  // ASSERT stops the test here, since indexing layers[1] in a shorter vector would be undefined.
  ASSERT_EQ(f.layers.size(), 2U);
  EXPECT_EQ(f.layers[1].path, "b");
  EXPECT_EQ(f.layers[1].x, 2);

  // In the second input the outer brackets are the record, the next pair is the items list and the
  // innermost pair is one CopyItem. The array ends after items, so overwrite comes from its
  // default there as well.
  for (const auto* input : {R"({"items":[["a","b"]]})", R"([[["a","b"]]])"}) {
    const auto copy = decoded<CopyFilesArgs>(input);
    EXPECT_FALSE(copy.overwrite) << input;
    ASSERT_EQ(copy.items.size(), 1U);
    EXPECT_EQ(copy.items[0].from, "a");
    EXPECT_EQ(copy.items[0].to, "b");
  }
}

TEST(ToolRuntimeRecords, ToolRequestsDefaultArgumentsToNull) {
  // toolName is the one key this request cannot do without; arguments holds raw JSON and falls
  // back to null.
  const auto request = decoded<ExecuteMcpAgentToolRequest>(R"({"toolName":"t"})");
  EXPECT_TRUE(request.arguments.is_null());
  // These are optionals, so the chain tests presence and not value: a timeout of 0 would count as
  // set and fail the check.
  EXPECT_FALSE(request.toolUseId || request.serverRoot || request.timeoutSeconds || request.localRunId ||
               request.idempotencyKey);
  // Comparing an optional with a plain number is true only when it holds a value, so this checks
  // presence and value together.
  EXPECT_EQ(decoded<ExecuteMcpAgentToolRequest>(R"({"toolName":"t","timeoutSeconds":0.5})").timeoutSeconds, 0.5);
  // arguments is kept as it came, with no shape imposed: an array passes as readily as an object
  // would.
  EXPECT_EQ(decoded<ExecuteMcpAgentToolRequest>(R"({"toolName":"t","arguments":[1,"a"]})").arguments,
            Json::parse(R"([1,"a"])"));

  const auto core = decoded<ExecuteKivCoreToolRequest>(R"({"toolName":"copy_files"})");
  EXPECT_TRUE(core.arguments.is_null());
  EXPECT_FALSE(core.context);

  // An array of one null is a CoreToolContext whose single field is empty. The context itself is
  // therefore present, unlike with "context":null further down, which leaves the outer optional
  // empty.
  const auto empty_context = decoded<ExecuteKivCoreToolRequest>(R"({"toolName":"t","context":[null]})");
  ASSERT_TRUE(empty_context.context);
  EXPECT_FALSE(empty_context.context->aeProjectDirectory);
  // The context sits at the sixth position, so the three nulls before it are needed as
  // placeholders. The outer record is in array form and the nested one in map form.
  const auto keyed_context =
      decoded<ExecuteKivCoreToolRequest>(R"(["u","t",null,null,null,{"aeProjectDirectory":"/p"}])");
  ASSERT_TRUE(keyed_context.context);
  EXPECT_EQ(keyed_context.context->aeProjectDirectory, "/p");
  // Null for an optional record means absence and is not handed to the record's own decoder, which
  // would refuse it.
  EXPECT_FALSE(decoded<ExecuteKivCoreToolRequest>(R"({"toolName":"t","context":null})").context);
}

TEST(ToolRuntimeRecords, ThumbnailAndProbeRequestsLeaveOptionalKeysAbsent) {
  // The object leaves out two keys and the array ends before sessionImagePaths. That list is not
  // optional but has a default, so it may be absent, while an explicit null for it is refused in
  // the table above.
  for (const auto* input : {R"({"path":"p","maxSize":null})", R"(["p",null,null])"}) {
    const auto request = decoded<ReadThumbnailRequest>(input);
    EXPECT_FALSE(request.maxSize) << input;
    EXPECT_FALSE(request.aeProjectDirectory);
    EXPECT_TRUE(request.sessionImagePaths.empty());
  }
  // The four fields are optional, so an empty object is a complete request.
  const auto probe = decoded<RuntimeHelperRequest>("{}");
  EXPECT_FALSE(probe.helperPath || probe.command || probe.serverRoot || probe.timeoutSeconds);
  // The star opens the decode result, so EXPECT_FALSE looks at the optional inside it: a null
  // argument decodes successfully to no request.
  EXPECT_FALSE(*records::decode_argument<std::optional<RuntimeHelperRequest>>(
      Json::parse(R"({"request":null})"), "runtime_helper_probe", "request"));
  // Optional positions accept null in array form, which lets compName be given second without
  // values around it.
  EXPECT_EQ(decoded<AEReferenceLayersRequest>(R"([null,"Comp 1",null])").compName, "Comp 1");
}

}  // namespace
}  // namespace kiv
