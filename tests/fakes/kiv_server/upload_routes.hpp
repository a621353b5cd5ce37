#pragma once

// The multipart uploads the fake Kiv-Server received, for drivers outside its process:
// each request that carried form parts, with every part's name, file name, content type,
// size and bytes (Base64, since the bytes need not be text).
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/kiv_server/fake_kiv_server.hpp"

namespace kiv::testing {

// [{method, path, parts: [{name, filename, contentType, size, base64}]}], oldest first.
nlohmann::json uploaded_parts_json(const std::vector<RecordedRequest>& requests);

}  // namespace kiv::testing
