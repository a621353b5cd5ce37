#pragma once

// Replies of the fake Kiv-Server written as JSON, for tests that drive the fake from
// outside its process. A script is {"routes": [route, ...]}; the first route whose
// `method` (any when absent) and `path` (the path without its query, exactly) or
// `pathPrefix` match answers:
//   {"status": 200, "body": <text, or any other JSON value sent as JSON text>,
//    "contentType": "application/json", "delayMs": 0, "chunks": [<text>, ...],
//    "chunkGapMs": 0, "hold": false, "neverAnswer": false}
// with `hold` keeping the connection open after the chunks until the client closes it, and
// `"times": N` letting a route answer only its first N matching requests (a sequence of
// replies is a list of such routes for one path).
// `"bodyIncludes": <text or [text, ...]>` lets a route answer only requests whose body holds
// every one of the texts, ASCII letters compared without case: model calls to one path
// told apart by what they carry (the user's words, the result of an earlier tool call).
// `"numbered": true` replaces "{{n}}" in the body and the chunks with the number of this
// answer of the route (1 for its first), so that each answer carries ids of its own.
// `"bodyFile": <path>` sends that file's bytes as the body; `"chunkBytes": N` cuts the
// body into pieces of N bytes, sent `chunkGapMs` apart with the length declared.
// A request no route matches gets 404 with {"error": {"code": "fake_route_missing"}}.
// A script's "imageJobs" list plays whole image generation jobs (image_job_routes.hpp), its
// "attachments" object presigned and direct attachment uploads (attachment_script.hpp).
#include <nlohmann/json.hpp>

#include "fakes/kiv_server/fake_kiv_server.hpp"

namespace kiv::testing {

// The script as a reply function; throws std::invalid_argument for a malformed script.
ReplyScript reply_script_from_json(const nlohmann::json& script);

// One recorded request as {method, path, headers: {lower-case name: value}, body}; a paced
// upload as {method, path, headers, bodySize, pieces: [sizes]}.
nlohmann::json recorded_request_json(const RecordedRequest& request);

}  // namespace kiv::testing
