/*
 * Declares tool arguments and runtime requests together with the describe_record and describe_enum
 * overloads that bind them to JSON keys. The arguments of the two core tools, with their nested
 * layers and copy items, use strict_record, while the call, snapshot, thumbnail and helper
 * requests use record. Fallback values are given either by defaulted() alone or by a small
 * function passed to it, as for a layer's scale or a frame's background. The call requests carry
 * the tool's arguments as raw JSON, so they can be described without knowing which tool is meant.
 */
#pragma once

// Arguments of the core tools `compose_image` and `copy_files`, core-tool and runtime-tool
// call requests, and the After Effects reference, local image and runtime probe requests.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/frame_limits.hpp"
#include "records/decode.hpp"

namespace kiv {

// How a layer is blended onto what lies beneath it.
enum class Blend { normal, multiply, screen };

// Pairs each accepted name with its enumerator. Nothing forces the table to cover the enum, so a
// new blend mode needs an entry here before JSON can name it.
inline auto describe_enum(std::type_identity<Blend>) {
  using records::Variant;
  return std::array{Variant<Blend>{"normal", Blend::normal}, Variant<Blend>{"multiply", Blend::multiply},
                    Variant<Blend>{"screen", Blend::screen}};
}

// A blend mode from its name, or from a one-key object naming it with a null value.
inline records::Decoded<Blend> deserialize_blend(const Json& value) { return records::decode<Blend>(value); }

// One layer of a storyboard frame.
struct Layer {
  std::string path;
  // Signed, so a layer can be given a negative offset on either axis.
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The initialisers of scale, opacity and blendMode are repeated as fallback functions in
  // describe_record; change both, or decoded layers and layers built in code will differ.
  float scale = 1.0F;
  float opacity = 1.0F;
  Blend blendMode = Blend::normal;
};

inline auto describe_record(std::type_identity<Layer>) {
  using R = Layer;
  using namespace records;
  // A zero float would not match the struct's initialisers, so scale and opacity need an explicit
  // fallback, while x and y do without one. For {"path": "a.png", "x": 10} the layer gets y 0,
  // scale 1, opacity 1 and normal blending.
  constexpr auto one = [] { return 1.0F; };
  constexpr auto normal = [] { return Blend::normal; };
  return strict_record<R>("Layer", required("path", &R::path), defaulted("x", &R::x), defaulted("y", &R::y),
                          defaulted<R, float>("scale", &R::scale, one),
                          defaulted<R, float>("opacity", &R::opacity, one),
                          defaulted<R, Blend>("blendMode", &R::blendMode, normal));
}

// One storyboard frame composed from layers: the arguments of `compose_image`.
struct Frame {
  std::string outputPath;
  // Width and height are required keys; zero is only the value of a Frame built in code. The
  // description sets no upper or lower limit.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Empty in a default-constructed Frame. The default background is supplied by the description,
  // so code that builds a Frame directly must set it.
  std::string background;
  std::vector<Layer> layers;
};

inline auto describe_record(std::type_identity<Frame>) {
  using R = Frame;
  using namespace records;
  // Asks default_frame_background() for the colour instead of repeating it, so the value is kept
  // in one place. The result is turned into an owned string to match the member's type.
  constexpr auto frame_background = [] { return std::string(default_frame_background()); };
  return strict_record<R>("Frame", required("outputPath", &R::outputPath), required("width", &R::width),
                          required("height", &R::height),
                          defaulted<R, std::string>("background", &R::background, frame_background),
                          required("layers", &R::layers));
}

struct CopyItem {
  std::string from;
  std::string to;
};

inline auto describe_record(std::type_identity<CopyItem>) {
  using R = CopyItem;
  using namespace records;
  return strict_record<R>("CopyItem", required("from", &R::from), required("to", &R::to));
}

// The arguments of `copy_files`.
struct CopyFilesArgs {
  // The key is required, but no minimum length is described, so readers should expect an empty
  // list.
  std::vector<CopyItem> items;
  bool overwrite = false;
};

inline auto describe_record(std::type_identity<CopyFilesArgs>) {
  using R = CopyFilesArgs;
  using namespace records;
  // Without the overwrite key the value is false, so replacing files has to be asked for
  // explicitly.
  return strict_record<R>("CopyFilesArgs", required("items", &R::items), defaulted("overwrite", &R::overwrite));
}

// One call of a model-visible tool of the After Effects runtime.
struct ExecuteMcpAgentToolRequest {
  std::optional<std::string> toolUseId{};
  std::optional<std::string> serverRoot{};
  std::string toolName;
  // A default-constructed Json is null, not an empty object, so code that looks up keys in it must
  // allow for null.
  Json arguments;
  // A double, so fractions such as 0.5 are kept. No range is described, and nullopt leaves the
  // choice of a limit to the code that runs the tool.
  std::optional<double> timeoutSeconds{};
  std::optional<std::string> localRunId{};
  std::optional<std::string> idempotencyKey{};
};

inline auto describe_record(std::type_identity<ExecuteMcpAgentToolRequest>) {
  using R = ExecuteMcpAgentToolRequest;
  using namespace records;
  return record<R>("ExecuteMcpAgentToolRequest", optional("toolUseId", &R::toolUseId),
                   optional("serverRoot", &R::serverRoot), required("toolName", &R::toolName),
                   defaulted("arguments", &R::arguments), optional("timeoutSeconds", &R::timeoutSeconds),
                   optional("localRunId", &R::localRunId), optional("idempotencyKey", &R::idempotencyKey));
}

// The After Effects project a core-tool call works in.
struct CoreToolContext {
  std::optional<std::string> aeProjectDirectory;
};

inline auto describe_record(std::type_identity<CoreToolContext>) {
  using R = CoreToolContext;
  using namespace records;
  return record<R>("CoreToolContext", optional("aeProjectDirectory", &R::aeProjectDirectory));
}

// One core-tool call made by the page.
struct ExecuteKivCoreToolRequest {
  std::optional<std::string> toolUseId;
  std::string toolName;
  Json arguments;
  std::optional<std::string> localRunId;
  std::optional<std::string> idempotencyKey;
  // Readers have two tests to make: {"context": {}} yields an engaged context whose
  // aeProjectDirectory is still nullopt.
  std::optional<CoreToolContext> context;
};

inline auto describe_record(std::type_identity<ExecuteKivCoreToolRequest>) {
  using R = ExecuteKivCoreToolRequest;
  using namespace records;
  return record<R>("ExecuteKivCoreToolRequest", optional("toolUseId", &R::toolUseId),
                   required("toolName", &R::toolName), defaulted("arguments", &R::arguments),
                   optional("localRunId", &R::localRunId), optional("idempotencyKey", &R::idempotencyKey),
                   optional("context", &R::context));
}

struct AEReferenceSnapshotRequest {
  std::optional<std::string> serverRoot;
  std::optional<std::string> compName;
  std::optional<double> timeoutSeconds;
};

inline auto describe_record(std::type_identity<AEReferenceSnapshotRequest>) {
  using R = AEReferenceSnapshotRequest;
  using namespace records;
  return record<R>("AEReferenceSnapshotRequest", optional("serverRoot", &R::serverRoot),
                   optional("compName", &R::compName), optional("timeoutSeconds", &R::timeoutSeconds));
}

// Same members as the snapshot request, except that compName is required here and optional there.
struct AEReferenceLayersRequest {
  std::optional<std::string> serverRoot;
  std::string compName;
  std::optional<double> timeoutSeconds;
};

inline auto describe_record(std::type_identity<AEReferenceLayersRequest>) {
  using R = AEReferenceLayersRequest;
  using namespace records;
  return record<R>("AEReferenceLayersRequest", optional("serverRoot", &R::serverRoot),
                   required("compName", &R::compName), optional("timeoutSeconds", &R::timeoutSeconds));
}

// A request to read a local image or its thumbnail.
struct ReadThumbnailRequest {
  std::string path;
  std::optional<std::uint32_t> maxSize;
  std::optional<std::string> aeProjectDirectory;
  // A plain vector, so a request without extra paths holds an empty list and can be looped over
  // without a test.
  std::vector<std::string> sessionImagePaths;
};

inline auto describe_record(std::type_identity<ReadThumbnailRequest>) {
  using R = ReadThumbnailRequest;
  using namespace records;
  return record<R>("ReadThumbnailRequest", required("path", &R::path), optional("maxSize", &R::maxSize),
                   optional("aeProjectDirectory", &R::aeProjectDirectory),
                   defaulted("sessionImagePaths", &R::sessionImagePaths));
}

// A request to list or probe the runtime's tools.
struct RuntimeHelperRequest {
  // All members are optional, so an empty object is enough and the code that uses the request has
  // to supply its own values.
  std::optional<std::string> helperPath;
  std::optional<std::string> command;
  std::optional<std::string> serverRoot;
  std::optional<double> timeoutSeconds;
};

inline auto describe_record(std::type_identity<RuntimeHelperRequest>) {
  using R = RuntimeHelperRequest;
  using namespace records;
  return record<R>("RuntimeHelperRequest", optional("helperPath", &R::helperPath), optional("command", &R::command),
                   optional("serverRoot", &R::serverRoot), optional("timeoutSeconds", &R::timeoutSeconds));
}

}  // namespace kiv
