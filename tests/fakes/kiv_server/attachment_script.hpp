#pragma once

// Attachment uploads as the fake Kiv-Server plays them from a JSON script, for tests that
// drive an upload from outside the fake's process. The script's "attachments" object:
//   {"presignStatus": 200, "storageStatus": 200, "uploadStatus": 200,
//    "pieceBytes": 0, "pieceGapMs": 0}
// POST /api/attachments/presign answers the next id ("att-1", "att-2", ...) with an upload
// address on this same server, PUT /storage/<id>; any other `presignStatus` answers that
// status with an error (501 with the code "not_implemented", the answer of a backend
// without presigned uploads). The storage keeps the body and answers `storageStatus`; with
// `pieceBytes` it reads the body in pieces of that size, pausing `pieceGapMs` after each,
// and the request log lists the pieces. POST /api/attachments/<id>/complete answers the
// attachment ready; the multipart POST /api/attachments answers "att-multipart", or
// `uploadStatus` with an error (413: "file_too_large"); DELETE /api/attachments/<id>
// answers {"deleted": id}.
#include <nlohmann/json.hpp>

#include "fakes/kiv_server/fake_kiv_server.hpp"

namespace kiv::testing {

inline constexpr std::string_view kScriptedStoragePrefix = "/storage/";

// The attachment routes answered first, before `routes`; `routes` itself when the script
// has no "attachments". Throws std::invalid_argument for a malformed entry.
ReplyScript with_attachment_script(const nlohmann::json& script, ReplyScript routes);

// How the script's storage reads an upload to `path`.
UploadPacing attachment_script_pacing(const nlohmann::json& script, const std::string& path);

}  // namespace kiv::testing
