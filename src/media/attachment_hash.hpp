#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace kiv {

struct AttachmentDigest {
  std::string sha256_hex;  // 64 lowercase hexadecimal digits
  std::uint64_t size = 0;  // bytes read
};

// SHA-256 of a file's content, streamed through one 128 KiB buffer.
std::expected<AttachmentDigest, std::string> hash_attachment_file(const std::filesystem::path& path);

}  // namespace kiv
