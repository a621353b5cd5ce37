/*
 * Computes a file's SHA-256 with OpenSSL, feeding it each chunk as it is read, so the content is
 * never held whole.
 */
#include "media/attachment_hash.hpp"

#include <openssl/evp.h>

#include <memory>
#include <new>

#include "base/sha256.hpp"
#include "media/file_chunks.hpp"
#include "platform/os_error.hpp"

namespace kiv {

std::expected<AttachmentDigest, std::string> hash_attachment_file(const std::filesystem::path& path) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // EVP calls return 1 on success. A failed set-up is thrown, while file errors come back as text.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  const auto read = read_file_chunks(path, [&](std::string_view chunk) {
    EVP_DigestUpdate(context.get(), chunk.data(), chunk.size());
  });
  if (!read) {
    const char* step = read.error().step == FileChunkError::Step::open ? "open" : "read";
    return std::unexpected(std::string("failed to ") + step + " attachment: " + os_error_text(read.error().error));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  // SHA-256 yields 32 bytes, hence 64 hexadecimal digits; the size is the count returned by the
  // reader.
  return AttachmentDigest{lowercase_hex(std::string_view(reinterpret_cast<const char*>(digest), length)), *read};
}

}  // namespace kiv
