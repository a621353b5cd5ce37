#pragma once

// Image generation jobs as the fake Kiv-Server plays them from a JSON script, for tests
// that drive a whole generation: the script's "imageJobs" list, one entry per job in the
// order jobs are created:
//   {"id": "job-1", "pollAfterMs": 500, "runningPolls": 1, "status": "succeeded",
//    "error": {...}, "image": {"id": "img-1", "width": 300, "height": 150, "pngBase64": "..."}}
// POST /api/images/jobs answers the next job "queued" (with the request's clientJobId);
// GET /api/images/jobs/<id> answers "running" for `runningPolls` polls, then `status`
// ("succeeded" by default, with the image in `result.images`, or e.g. "failed" with
// `error`); GET /fake-files/<image id>.png serves the image's bytes.
#include <nlohmann/json.hpp>

#include "fakes/kiv_server/fake_kiv_server.hpp"

namespace kiv::testing {

// The routes answered first, before the script's own; the script itself when it has no
// "imageJobs". Throws std::invalid_argument for a malformed job list.
ReplyScript with_image_jobs(const nlohmann::json& script, ReplyScript routes);

}  // namespace kiv::testing
