#pragma once

// Opening a file or URL with the desktop's default application (through GIO: the
// handler registered for the file's type or the URL's scheme).
#include <expected>
#include <string>

namespace kiv {

// An absolute path is opened as its file URI, anything else as a URI. Returns once the
// application is started; GIO's message on failure.
std::expected<void, std::string> open_with_default_handler(const std::string& path_or_url);

}  // namespace kiv
