#pragma once

// Writing a whole buffer to a file descriptor without a buffering layer.
#include <expected>
#include <string_view>
#include <system_error>

namespace kiv {

// Writes every byte; interrupted writes are retried, a write that accepts no bytes fails
// with the "WriteZero" kind (io_error_kind.hpp).
std::expected<void, std::error_code> write_all_to_fd(int fd, std::string_view bytes);

}  // namespace kiv
