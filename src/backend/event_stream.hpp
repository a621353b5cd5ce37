#pragma once

// Server-sent events of Kiv-Server: a byte buffer cut into blocks at empty lines, the
// fields of each block, one JSON value per block, and the summary of a finished stream.
// Ids, retry times and reconnection are not kept.
#include <expected>
#include <functional>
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
// scan resumes where the previous piece ended, and only the incomplete block is kept. The
// buffer that keeps it is kept for the next blocks too, its size that of the largest yet.
class EventBlockCutter {
 public:
  // Takes one block, as UTF-8 text valid during the call; false stops the handing on.
  using BlockSink = std::function<bool(std::string_view block)>;

  // Starts empty; a given buffer lends its memory, not its bytes.
  explicit EventBlockCutter(std::string buffer = {});

  // Appends the piece and hands on the blocks it completes, in order, until the sink says
  // stop (the blocks after it are dropped); false when it did. A CR as the last byte waits
  // for a possible LF unless `final` is set.
  bool feed(std::string_view piece, bool final, const BlockSink& on_block);
  // The blocks left at the end of the stream, a last block without its empty line
  // included when it is not blank; the cutter is empty afterwards.
  bool finish(const BlockSink& on_block);

  // As above, the blocks collected.
  std::vector<std::string> feed(std::string_view piece, bool final = false);
  std::vector<std::string> finish();

  // The bytes kept for the incomplete block.
  std::size_t pending_bytes() const { return buffer_.size(); }
  // Those bytes, in the cutter's buffer; the cutter is empty afterwards.
  std::string take_rest();

 private:
  std::string buffer_;           // begins at the start of the incomplete block
  std::size_t line_start_ = 0;   // start of the line being scanned
  std::size_t search_from_ = 0;  // first byte not yet looked at
  // The bytes before it are known to be well-formed UTF-8: each piece is checked as it
  // arrives, while in cache, and a block within them is handed on without a second look.
  // It stops at an ill-formed sequence; the blocks from there on are checked whole.
  std::size_t well_formed_ = 0;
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
