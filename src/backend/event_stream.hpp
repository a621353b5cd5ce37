#pragma once

// Server-sent events of Kiv-Server: a byte buffer cut into blocks at empty lines, the
// fields of each block, one JSON value per block, and the summary of a finished stream.
// Ids, retry times and reconnection are not kept.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kiv {

struct EventBlock {
  std::optional<std::string> event;
  std::string data;  // the data lines joined with "\n"
};

// Cuts a stream's bytes into event blocks as they arrive. Each byte is looked at once: the
// scan resumes where the previous piece ended, and only the incomplete block is kept.
class EventBlockCutter {
 public:
  // Appends the piece and returns the blocks it completed. A CR as the last byte waits for
  // a possible LF unless `final` is set.
  std::vector<std::string> feed(std::string_view piece, bool final = false);
  // The blocks left at the end of the stream, a last block without its empty line
  // included when it is not blank; the cutter is empty afterwards.
  std::vector<std::string> finish();
  // The bytes kept for the incomplete block.
  std::size_t pending_bytes() const { return buffer_.size(); }
  std::string take_rest();

 private:
  static constexpr std::size_t kMinMovedBlockBytes = 64 * 1024;

  // Hands over the block that begins the buffer and ends at line_start_ when it is large;
  // the buffer keeps the bytes from `rest_start` on.
  bool take_front_block(std::vector<std::string>& blocks, std::size_t rest_start);

  std::string buffer_;           // begins at the start of the incomplete block
  std::size_t line_start_ = 0;   // start of the line being scanned
  std::size_t search_from_ = 0;  // first byte not yet looked at
};

// Cuts the complete blocks from the front of the buffer and removes what they used. A CR
// as the buffer's last byte waits for a possible LF unless `final` is set.
std::vector<std::string> drain_event_blocks(std::string& buffer, bool final);

// The blocks left at the end of the stream, a last block without its empty line included;
// the buffer is left empty.
std::vector<std::string> flush_event_blocks(std::string& buffer);

// UTF-8 with each ill-formed sequence replaced by U+FFFD.
std::string event_block_text(std::string_view bytes);

std::vector<std::string> split_event_stream(std::string_view body);

EventBlock parse_event_block(std::string_view block);

// Nothing for a block without data or with "[DONE]"; the "invalid_response" envelope when
// the data is not one JSON value.
std::expected<std::optional<Json>, std::string> parse_backend_event(std::string_view block);

Json summarize_backend_events(std::vector<Json> events);

// True when the Content-Type value names an event stream (any case, parameters allowed).
bool require_event_stream(std::optional<std::string_view> content_type);

}  // namespace kiv
