/*
 * Declares the requests for image and 3D jobs and the settings of the image library, each with a
 * describe_record overload that ties JSON keys to members. A nested type such as ImageReuseOptions
 * or ImageLibraryScope brings its own description, so the outer record only names the key. Lists
 * appear in two forms: a plain vector described with defaulted(), and an optional vector where a
 * missing list must stay distinct from an empty one. ImageLibraryScope also has a writer for the
 * opposite direction, which has to stay in step with its table of names.
 */
#pragma once

// Requests of image and 3D generation jobs and of the image library.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/decode.hpp"

namespace kiv {

struct ImageReuseOptions {
  // An optional bool has three states. With {"allow": true}, allow holds true and fresh stays
  // nullopt, which is not the same as false.
  std::optional<bool> allow;
  std::optional<bool> fresh;
  // Keeps a missing list (nullopt) apart from an empty one, unlike referenceAttachmentIds in the
  // job request below.
  std::optional<std::vector<std::string>> excludeItemIds;
};

inline auto describe_record(std::type_identity<ImageReuseOptions>) {
  using R = ImageReuseOptions;
  using namespace records;
  return record<R>("ImageReuseOptions", optional("allow", &R::allow), optional("fresh", &R::fresh),
                   optional("excludeItemIds", &R::excludeItemIds));
}

struct BackendCreateImageJobRequest {
  std::string prompt;
  std::string clientJobId;
  std::optional<std::string> model;
  // Kept as raw JSON, so the shape of a size is not settled by this record; whoever reads it has
  // to check the type.
  std::optional<Json> size;
  std::optional<std::string> quality;
  std::optional<std::string> background;
  std::optional<bool> transparent;
  std::optional<std::string> mode;
  std::optional<std::string> modeReason;
  // A plain vector: a job with no references holds an empty list, and readers need no nullopt
  // test.
  std::vector<std::string> referenceAttachmentIds;
  std::optional<std::string> purpose;
  std::optional<std::string> promptElementId;
  // Holds at most 255. Where std::uint8_t is a character type, writing it to a stream prints a
  // character, so convert it to a wider integer first.
  std::optional<std::uint8_t> numImages;
  // Nested record with two levels of absence: reuse itself may be nullopt, and {"reuse": {}} gives
  // an engaged value whose members are all nullopt.
  std::optional<ImageReuseOptions> reuse;
};

inline auto describe_record(std::type_identity<BackendCreateImageJobRequest>) {
  using R = BackendCreateImageJobRequest;
  using namespace records;
  return record<R>("BackendCreateImageJobRequest", required("prompt", &R::prompt),
                   required("clientJobId", &R::clientJobId), optional("model", &R::model),
                   optional("size", &R::size), optional("quality", &R::quality),
                   optional("background", &R::background), optional("transparent", &R::transparent),
                   optional("mode", &R::mode), optional("modeReason", &R::modeReason),
                   defaulted("referenceAttachmentIds", &R::referenceAttachmentIds),
                   optional("purpose", &R::purpose), optional("promptElementId", &R::promptElementId),
                   optional("numImages", &R::numImages), optional("reuse", &R::reuse));
}

// Shares several keys with the create request, but its central text is brief, not prompt, and it
// carries no clientJobId.
struct BackendDesignImagePromptRequest {
  std::string brief;
  std::optional<std::string> purpose;
  std::optional<std::string> background;
  std::vector<std::string> referenceAttachmentIds;
  std::optional<std::string> elementHint;
  std::optional<Json> size;
};

inline auto describe_record(std::type_identity<BackendDesignImagePromptRequest>) {
  using R = BackendDesignImagePromptRequest;
  using namespace records;
  return record<R>("BackendDesignImagePromptRequest", required("brief", &R::brief),
                   optional("purpose", &R::purpose), optional("background", &R::background),
                   defaulted("referenceAttachmentIds", &R::referenceAttachmentIds),
                   optional("elementHint", &R::elementHint), optional("size", &R::size));
}

struct BackendGetImageJobRequest {
  std::string jobId;
};

inline auto describe_record(std::type_identity<BackendGetImageJobRequest>) {
  using R = BackendGetImageJobRequest;
  return records::record<R>("BackendGetImageJobRequest", records::required("jobId", &R::jobId));
}

struct BackendDownloadImageJobResultRequest {
  // Each of the four ways to name the result is optional. The description neither demands one nor
  // ranks them, so an object with none of them also fits it.
  std::optional<std::string> jobId;
  std::optional<std::string> url;
  std::optional<std::string> imageId;
  std::optional<std::string> attachmentId;
};

inline auto describe_record(std::type_identity<BackendDownloadImageJobResultRequest>) {
  using R = BackendDownloadImageJobResultRequest;
  using namespace records;
  return record<R>("BackendDownloadImageJobResultRequest", optional("jobId", &R::jobId),
                   optional("url", &R::url), optional("imageId", &R::imageId),
                   optional("attachmentId", &R::attachmentId));
}

// A request to generate a 3D model.
struct CreateRequest {
  std::string clientJobId;
  // Prompt and image are both optional, and the description does not insist on either; clientJobId
  // is the only required key.
  std::optional<std::string> prompt;
  std::optional<std::string> imageAttachmentId;
  std::optional<std::uint32_t> maxFaces;
  std::optional<bool> textured;
  std::optional<std::string> purpose;
};

inline auto describe_record(std::type_identity<CreateRequest>) {
  using R = CreateRequest;
  using namespace records;
  return record<R>("CreateRequest", required("clientJobId", &R::clientJobId), optional("prompt", &R::prompt),
                   optional("imageAttachmentId", &R::imageAttachmentId), optional("maxFaces", &R::maxFaces),
                   optional("textured", &R::textured), optional("purpose", &R::purpose));
}

struct RejectImageReuseRequest {
  std::string itemId;
  // Required next to itemId, under the same key that the job requests above use for their
  // client-side id.
  std::string clientJobId;
};

inline auto describe_record(std::type_identity<RejectImageReuseRequest>) {
  using R = RejectImageReuseRequest;
  using namespace records;
  return record<R>("RejectImageReuseRequest", required("itemId", &R::itemId),
                   required("clientJobId", &R::clientJobId));
}

enum class ImageLibraryScope { shared, workspace };

// This table gives the accepted names. A new enumerator without an entry here still compiles but
// has no name in JSON.
inline auto describe_enum(std::type_identity<ImageLibraryScope>) {
  using records::Variant;
  return std::array{Variant<ImageLibraryScope>{"shared", ImageLibraryScope::shared},
                    Variant<ImageLibraryScope>{"workspace", ImageLibraryScope::workspace}};
}

// Writes the record's "scope" member, replacing an earlier one.
inline void serialize_image_library_scope_field(Json& object, ImageLibraryScope scope) {
  // The names repeat those of describe_enum by hand, so change both together. Any value other than
  // workspace is written as "shared", which would include an enumerator added later. The object
  // must be a JSON object or null: null turns into an object on this access, while other types
  // make operator[] throw.
  object["scope"] = scope == ImageLibraryScope::workspace ? "workspace" : "shared";
}

struct WorkspaceImageLibrarySettings {
  bool contribute = false;
  ImageLibraryScope scope = ImageLibraryScope::shared;
};

inline auto describe_record(std::type_identity<WorkspaceImageLibrarySettings>) {
  using R = WorkspaceImageLibrarySettings;
  using namespace records;
  // Both keys are required, so the struct's initialisers are not a fallback for a missing key;
  // they give the settings that code gets by default construction.
  return strict_record<R>("WorkspaceImageLibrarySettings", required("contribute", &R::contribute),
                          required("scope", &R::scope));
}

}  // namespace kiv
