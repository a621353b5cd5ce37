/*
 * Splits a pipe's byte stream into lines through one reused buffer. read_line and skip_line both
 * take the bytes between begin_ and end_ and call fill when that range is empty, so bytes read
 * past one newline stay for the next call. A line cut at the limit leaves its rest unread, and the
 * next read_line returns it or skip_line drops it.
 */
#include "platform/process/pipe_line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kiv {

PipeLineReader::PipeLineReader(UniqueFd pipe, std::size_t buffer_size) : pipe_(std::move(pipe)), buffer_(buffer_size) {}

std::expected<bool, std::error_code> PipeLineReader::fill() {
  if (begin_ < end_) return true;
  for (;;) {
    const ssize_t got = ::read(pipe_.get(), buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    return got > 0;
  }
}

std::expected<void, std::error_code> PipeLineReader::read_line(std::string& line, std::size_t limit) {
  line.clear();
  while (line.size() < limit) {
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    const char* start = buffer_.data() + begin_;
    const std::size_t room = std::min(end_ - begin_, limit - line.size());
    // The search covers only the bytes that still fit: with a limit of 10 and 8 bytes in `line`, a
    // newline at the third waiting byte is left for the next call.
    const void* newline = std::memchr(start, '\n', room);
    const std::size_t take = newline ? static_cast<const char*>(newline) - start + 1 : room;
    line.append(start, take);
    begin_ += take;
    if (newline) return {};
  }
  return {};
}

std::expected<void, std::error_code> PipeLineReader::skip_line() {
  for (;;) {
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    const char* start = buffer_.data() + begin_;
    const void* newline = std::memchr(start, '\n', end_ - begin_);
    if (newline) {
      begin_ += static_cast<const char*>(newline) - start + 1;
      return {};
    }
    begin_ = end_;
  }
}

}  // namespace kiv
