/*
 * Checks a file against a minisign signature and a public key, each given as the Base64 of a whole
 * minisign text file. Both go through the same decoding into lines, after which the Base64 line
 * inside is decoded again to reach the binary fields. Verification goes from format to algorithm
 * to key id, then checks the signature over the file and last the one over the trusted comment. It
 * succeeds only when both signatures hold under the same key.
 */
#include "app/minisign_verify.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "base/base64.hpp"
#include "base/error_result.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::size_t kSignatureBytes = 64;
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kReadBlock = 1 << 20;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The lines of a text file, without their line ends.
std::vector<std::string> lines_of(std::string_view text) {
  // Empty lines are kept, because callers address lines by position, but a final line end adds
  // none: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::expected<std::vector<std::string>, std::string> decode_file(std::string_view file_base64, std::string_view what) {
  const auto text = base64_decode(trim_white_space(file_base64));
  if (!text) return error_result("the " + std::string(what) + " is not valid Base64");
  auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return error_result("the " + std::string(what) + " is not in the minisign format");
  }
  return lines;
}

// Reads exactly 64 bytes at the signature pointer. False means a signature that does not match as
// well as a failed OpenSSL set-up, so either way the file is refused.
bool verify_ed25519(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature, const void* message,
                    std::size_t length) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  DigestPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !context) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL requires that and takes the
  // message in a single call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature, kSignatureBytes, static_cast<const unsigned char*>(message),
                          length) == 1;
}

// The whole file, or its BLAKE2b-512 digest, as the message the signature covers.
std::expected<std::string, std::string> signed_message(const std::filesystem::path& file, bool prehashed) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return error_result("cannot read the downloaded file");
  // The one-call check needs the whole message at once, so this form holds the entire file in
  // memory; the prehashed form needs only one block at a time.
  if (!prehashed) return std::string(std::istreambuf_iterator<char>(in), {});
  DigestPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1) return error_result("BLAKE2b is unavailable");
  std::vector<char> block(kReadBlock);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and ends the loop, yet its bytes still count. A file of
    // 1.5 MiB gives 1048576 bytes, then 524288.
    if (in.gcount() > 0) EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Tells a real read error from the ordinary end of the file, which also stops the loop.
  if (in.bad()) return error_result("cannot read the downloaded file");
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
  // Cuts the buffer to the length actually written, since every byte left in it would become part
  // of the signed message.
  digest.resize(length);
  return digest;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_base64) {
  auto lines = decode_file(file_base64, "public key");
  if (!lines) return std::unexpected(std::move(lines.error()));
  const auto bytes = base64_decode((*lines)[1]);
  // The 42 bytes are a two-byte algorithm mark, the key id from offset 2 and the key from offset
  // 10. The size must be checked before the copies below.
  if (!bytes || bytes->size() != 2 + 8 + 32 || bytes->compare(0, 2, "Ed") != 0) {
    return error_result("the public key is not a minisign Ed25519 key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

std::expected<void, std::string> verify_minisign_file(const std::filesystem::path& file,
                                                      std::string_view signature_base64,
                                                      const MinisignPublicKey& key) {
  auto lines = decode_file(signature_base64, "signature");
  if (!lines) return std::unexpected(std::move(lines.error()));
  // Four lines are needed: untrusted comment, signature, trusted comment and the global signature
  // over that comment.
  if (lines->size() < 4 || !(*lines)[2].starts_with(kTrustedPrefix)) {
    return error_result("the signature has no trusted comment");
  }
  const auto signature = base64_decode((*lines)[1]);
  const auto global_signature = base64_decode((*lines)[3]);
  // The first signature carries the mark and key id before its 64 bytes, 74 in all; the global one
  // is the bare 64.
  if (!signature || signature->size() != 2 + 8 + kSignatureBytes || !global_signature ||
      global_signature->size() != kSignatureBytes) {
    return error_result("the signature is not a minisign Ed25519 signature");
  }
  const std::string algorithm = signature->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return error_result("the signature uses an unsupported algorithm");
  // The id only picks out a mismatched key early with a clearer message; the signature checks
  // below decide.
  if (std::memcmp(signature->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
    return error_result("the signature was made with another key than the updater's");
  }
  // Points into the decoded signature, which must stay alive and unchanged until the last check.
  const auto* signature_bytes = reinterpret_cast<const std::uint8_t*>(signature->data() + 10);
  // "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file's bytes themselves.
  auto message = signed_message(file, algorithm == "ED");
  if (!message) return std::unexpected(std::move(message.error()));
  if (!verify_ed25519(key.key, signature_bytes, message->data(), message->size())) {
    return error_result(kSignatureVerificationFailed);
  }
  // The trusted comment is signed together with the file's signature.
  std::string global_message(reinterpret_cast<const char*>(signature_bytes), kSignatureBytes);
  // Only the text after the prefix is covered: "trusted comment: abc" gives a message of 64 + 3 =
  // 67 bytes.
  global_message += (*lines)[2].substr(kTrustedPrefix.size());
  if (!verify_ed25519(key.key, reinterpret_cast<const std::uint8_t*>(global_signature->data()),
                      global_message.data(), global_message.size())) {
    return error_result(std::string(kSignatureVerificationFailed) + ": the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace kiv
