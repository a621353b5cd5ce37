#pragma once

// Reads a file through one fixed buffer, so callers that only digest or copy the content
// never need it whole in memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

namespace kiv {

inline constexpr std::size_t kFileChunkSize = 131'072;

// Which step failed, with its errno value.
struct FileChunkError {
  enum class Step { open, read } step;
  int error;
};

// Feeds every chunk of the file to `consume` in order and gives the number of bytes
// read. A failed read is not retried (an interrupted one is).
std::expected<std::uint64_t, FileChunkError> read_file_chunks(const std::filesystem::path& path,
                                                              const std::function<void(std::string_view)>& consume);

}  // namespace kiv
