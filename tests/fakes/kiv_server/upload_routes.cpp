/*
 * Picks out the recorded requests that carried form parts and describes each part as JSON, with
 * its bytes run through a local Base64 encoder. Requests without parts are left out rather than
 * listed with an empty array.
 */
#include "fakes/kiv_server/upload_routes.hpp"

#include <string>
#include <string_view>

namespace kiv::testing {
namespace {

// Three bytes form one 24-bit number, read as four 6-bit indexes into the alphabet, highest first.
// "Man" is 0x4D616E, which gives 19, 22, 5 and 46, so "TWFu".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  // One or two bytes may be left over. Their missing low bits count as zero and '=' fills the
  // group to four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (const auto rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace

nlohmann::json uploaded_parts_json(const std::vector<RecordedRequest>& requests) {
  auto listed = nlohmann::json::array();
  for (const auto& request : requests) {
    if (request.files.empty()) continue;
    auto parts = nlohmann::json::array();
    for (const auto& [name, part] : request.files) {
      parts.push_back({{"name", name},
                       {"filename", part.filename},
                       {"contentType", part.content_type},
                       {"size", part.content.size()},
                       {"base64", base64(part.content)}});
    }
    listed.push_back({{"method", request.method}, {"path", request.path}, {"parts", parts}});
  }
  return listed;
}

}  // namespace kiv::testing
