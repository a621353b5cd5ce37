#pragma once

// The two downloads of a Zindle install: the archive from Kiv-Server (with the client's
// headers and token, held in memory up to a cap) and the cover image from wherever the
// catalogue points (a plain client that sends none of the backend's headers).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_client.hpp"

namespace kiv {

inline constexpr std::uint64_t kZindleMaxArchiveBytes = 96ull * 1024 * 1024;
inline constexpr std::chrono::seconds kZindleDownloadTimeout{120};

// The archive bytes, or the error envelope (login, transport, body read, HTTP status), or
// "Zindle archive exceeds the 100663296 byte download limit." when the declared length or
// the bytes read pass the cap.
std::expected<std::string, std::string> download_zindle_archive(const BackendClient& client, std::string_view path,
                                                                std::uint64_t max_bytes = kZindleMaxArchiveBytes);

// The cover URL of a catalogue Skill record: the first non-blank text of coverUrl,
// coverImageUrl, iconImageUrl, trimmed.
std::optional<std::string> zindle_cover_url(const Json& skill_record);

// The cover bytes from an http(s) URL; none on any failure, a status outside 200-299, a
// declared length above the cover limit, or a body that grows past it.
std::optional<std::string> fetch_zindle_cover(const std::string& url);

}  // namespace kiv
