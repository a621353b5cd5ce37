/*
 * Unpacks Brotli data and looks up the page files and policy hashes in tables the class only
 * views, so those tables must outlive it.
 */
#include "context/embedded_assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace kiv {

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  char buffer[64 * 1024];
  for (;;) {
    auto next_out = reinterpret_cast<std::uint8_t*>(buffer);
    std::size_t available_out = sizeof(buffer);
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is tested, because the last chunk arrives together with the
    // success result; 150 KiB of output takes at least three rounds of the 64 KiB buffer.
    out.append(buffer, sizeof(buffer) - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream that ends early
  }
}

const EmbeddedAsset* EmbeddedPageAssets::find(std::string_view key) const {
  for (const auto& file : files_) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

// Hashes of kind script and style stay mixed here; policy_header sorts them out. A key without an
// entry of its own gets just the global hashes.
std::vector<CspHash> EmbeddedPageAssets::hashes(std::string_view key) const {
  std::vector<CspHash> out(global_hashes_.begin(), global_hashes_.end());
  for (const auto& page : page_hashes_) {
    if (page.key == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

}  // namespace kiv
