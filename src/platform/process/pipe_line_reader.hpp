#pragma once

// Reads a child's output pipe one line at a time through a fixed buffer, never holding
// more than a caller's limit of one line.
#include <cstddef>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "platform/unique_fd.hpp"

namespace kiv {

class PipeLineReader {
 public:
  PipeLineReader(UniqueFd pipe, std::size_t buffer_size);

  // Reads bytes up to and including the next "\n", but at most `limit` bytes, into `line`
  // (replacing its content). An empty line means the end of the stream. Interrupted reads
  // are retried.
  std::expected<void, std::error_code> read_line(std::string& line, std::size_t limit);
  // Reads and drops bytes up to and including the next "\n" (or the end of the stream).
  std::expected<void, std::error_code> skip_line();

 private:
  // Refills the buffer when empty; false at the end of the stream.
  std::expected<bool, std::error_code> fill();

  UniqueFd pipe_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace kiv
