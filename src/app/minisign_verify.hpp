#pragma once

// Signatures in the minisign format, checked with Ed25519: the public key file and the
// signature file both arrive as the Base64 text of the whole file.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::string_view kSignatureVerificationFailed = "The signature verification failed";

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key of a public key file given as Base64 of the file; why not otherwise.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_base64);

// Checks that `signature_base64` (Base64 of a signature file) signs the file with the key:
// the key ids match, the signature holds over the file (prehashed with BLAKE2b-512 for
// "ED", the bytes themselves for the legacy "Ed"), and the global signature holds over the
// signature and the trusted comment. The reason of the first check that fails otherwise.
std::expected<void, std::string> verify_minisign_file(const std::filesystem::path& file,
                                                      std::string_view signature_base64,
                                                      const MinisignPublicKey& key);

}  // namespace kiv
