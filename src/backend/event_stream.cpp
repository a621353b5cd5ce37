/*
 * Cuts an event stream that arrives in arbitrary pieces into blocks ended by an empty line, and
 * reads those blocks as JSON events. EventBlockCutter keeps the unfinished bytes and its offsets
 * between feeds, so pieces must come in stream order; finish hands on what is left and readies it
 * for another stream. The parse functions take one block each, and summarize_backend_events draws
 * its summary from the last event.
 */
#include "backend/event_stream.hpp"

#include <algorithm>
#include <utility>

#include "backend/backend_error.hpp"
#include "base/bounded_json.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::string_view kDone = "[DONE]";

// Leading White_Space removed, trailing kept.
std::string_view trim_leading_white_space(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return {};
  // The trimmed view lies inside the text, so the pointer difference counts the leading bytes: "
  // a " gives 2 and the result "a ".
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The first CR or LF at or after `from`. Each window is searched with the C library's
// memchr, for LF and then for CR before it; the windows keep a stream of CR-only line ends
// from searching for an LF to the end of the buffer at every line.
std::size_t find_line_break(std::string_view bytes, std::size_t from) {
  constexpr std::size_t kWindowBytes = 4096;
  for (std::size_t start = from; start < bytes.size(); start += kWindowBytes) {
    const auto window = bytes.substr(start, kWindowBytes);
    const auto lf = window.find('\n');
    // Without an LF, lf is npos and the whole window is searched for a CR.
    const auto cr = window.substr(0, lf).find('\r');
    if (cr != std::string_view::npos) return start + cr;
    if (lf != std::string_view::npos) return start + lf;
  }
  return std::string::npos;
}

// Hands on a block as UTF-8 text: as it lies when it is well-formed, else decoded.
bool hand_on_text(std::string_view bytes, const EventBlockCutter::BlockSink& on_block, bool known_well_formed) {
  if (known_well_formed || is_valid_utf8(bytes)) return on_block(bytes);
  return on_block(event_block_text(bytes));
}

// A sink that keeps every block it is handed.
EventBlockCutter::BlockSink collect_into(std::vector<std::string>& blocks) {
  return [&blocks](std::string_view block) {
    // The block is copied because the view points into the cutter's buffer, which changes after
    // the call.
    blocks.emplace_back(block);
    return true;
  };
}

// A missing key and an event that is not an object both read as null, just like a stored null.
Json last_value(const Json& event, std::string_view key) {
  if (!event.is_object()) return nullptr;
  const auto found = event.find(key);
  return found == event.end() ? Json(nullptr) : *found;
}

Json status_member(const Json& event, std::string_view key) {
  const auto holder = last_value(event, key);
  if (!holder.is_object()) return Json();
  const auto found = holder.find("status");
  if (found == holder.end()) return Json();
  return Json::array({*found});  // wrapped so that a stored null differs from a missing key
}

Json derived_status(const Json& last) {
  std::optional<std::string> kind;
  // A string "event" settles the kind even when its name is not listed below; "type" is read only
  // without one.
  if (const auto event = last_value(last, "event"); event.is_string()) {
    kind = event.get<std::string>();
  } else if (const auto type = last_value(last, "type"); type.is_string()) {
    kind = type.get<std::string>();
  }
  if (kind == "tool_call.created") return "waiting_tool_result";
  if (kind == "response.completed") return "completed";
  if (kind == "response.cancelled") return "cancelled";
  if (kind == "response.failed") return "failed";
  // A status stored as null comes back as [null], so it is the answer and "payload" is not tried.
  if (auto status = status_member(last, "data"); !status.is_null()) return status[0];
  if (auto status = status_member(last, "payload"); !status.is_null()) return status[0];
  return nullptr;
}

// The fields of a block as views into it.
struct EventBlockFields {
  std::optional<std::string_view> event;
  std::vector<std::string_view> data_lines;
};

EventBlockFields event_block_fields(std::string_view block) {
  EventBlockFields fields;
  std::size_t start = 0;
  while (start <= block.size()) {
    // CR LF needs no pairing here: the CR ends the line and the LF ends an empty one, which is
    // skipped.
    const std::size_t end = std::min(find_line_break(block, start), block.size());
    const auto line = block.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.starts_with(':')) continue;
    if (line == "data") {
      fields.data_lines.emplace_back();
    } else if (line.starts_with("event:")) {
      const auto name = trim_white_space(line.substr(6));
      // The last name that is not blank wins; a blank one leaves the earlier name standing.
      if (!name.empty()) fields.event = name;
    } else if (line.starts_with("data:")) {
      fields.data_lines.push_back(trim_leading_white_space(line.substr(5)));
    }
  }
  return fields;
}

// Lines are joined with LF and none at the end: "a" and "b" give three bytes.
std::string joined_data(const std::vector<std::string_view>& data_lines) {
  std::string data;
  for (std::size_t i = 0; i < data_lines.size(); ++i) {
    if (i > 0) data += '\n';
    data += data_lines[i];
  }
  return data;
}

}  // namespace

// Only the memory of the given string is used; its content is dropped.
EventBlockCutter::EventBlockCutter(std::string buffer) : buffer_(std::move(buffer)) { buffer_.clear(); }

bool EventBlockCutter::feed(std::string_view piece, bool final, const BlockSink& on_block) {
  buffer_.append(piece);
  // well_formed_ counts the leading bytes known to be valid UTF-8. A character split between
  // pieces halts the count, which resumes there once the next piece is appended.
  well_formed_ += valid_utf8_prefix(std::string_view(buffer_).substr(well_formed_));
  bool handing_on = true;
  std::size_t block_start = 0;
  std::size_t at = search_from_;
  while ((at = find_line_break(buffer_, at)) != std::string::npos) {
    std::size_t next = at + 1;
    if (buffer_[at] == '\r') {
      if (at + 1 < buffer_.size()) {
        if (buffer_[at + 1] == '\n') ++next;
      } else if (!final) {
        break;  // the LF of a CR LF may come with the next piece
      }
    }
    // A break right at a line's start is an empty line. In "data:a\n\n" the first break sets
    // line_start_ to 7, the second lies at 7, and the block is the first 7 bytes.
    if (at == line_start_) {
      // Repeated empty lines yield no block. After the sink returns false, cutting goes on without
      // handing on, so later blocks of this piece are dropped and the offsets stay right.
      if (line_start_ > block_start && handing_on) {
        handing_on = hand_on_text(std::string_view(buffer_).substr(block_start, line_start_ - block_start), on_block,
                                  line_start_ <= well_formed_);
      }
      block_start = next;
    }
    line_start_ = next;
    at = next;
  }
  // After the break above, at still points to the open CR, so the next feed looks at it again.
  search_from_ = at == std::string::npos ? buffer_.size() : at;
  if (block_start > 0) {
    buffer_.erase(0, block_start);
    line_start_ -= block_start;
    search_from_ -= block_start;
    // If the count halted inside the erased part, it restarts at 0 and the next feed checks the
    // remaining bytes afresh.
    well_formed_ = well_formed_ > block_start ? well_formed_ - block_start : 0;
  }
  return handing_on;
}

bool EventBlockCutter::finish(const BlockSink& on_block) {
  // The empty final piece lets a CR at the very end count as a line break.
  bool handing_on = feed({}, true, on_block);
  if (handing_on) {
    // A rest of white space only is dropped and counts as accepted.
    const auto unless_blank = [&](std::string_view rest) { return trim_white_space(rest).empty() || on_block(rest); };
    handing_on = hand_on_text(buffer_, unless_blank, well_formed_ == buffer_.size());
  }
  buffer_.clear();  // its memory stays with the cutter
  line_start_ = 0;
  search_from_ = 0;
  well_formed_ = 0;
  return handing_on;
}

std::vector<std::string> EventBlockCutter::feed(std::string_view piece, bool final) {
  std::vector<std::string> blocks;
  feed(piece, final, collect_into(blocks));
  return blocks;
}

std::vector<std::string> EventBlockCutter::finish() {
  std::vector<std::string> blocks;
  finish(collect_into(blocks));
  return blocks;
}

// The rest is returned as raw bytes, undecoded, since it may end in the middle of a character.
std::string EventBlockCutter::take_rest() {
  line_start_ = 0;
  search_from_ = 0;
  well_formed_ = 0;
  return std::exchange(buffer_, {});
}

std::vector<std::string> drain_event_blocks(std::string& buffer, bool final) {
  // Each call starts a new cutter, so an unfinished rest is searched again from its start.
  EventBlockCutter cutter;
  auto blocks = cutter.feed(buffer, final);
  buffer = cutter.take_rest();
  return blocks;
}

std::vector<std::string> flush_event_blocks(std::string& buffer) {
  const auto blocks = split_event_stream(buffer);
  buffer.clear();
  return blocks;
}

std::string event_block_text(std::string_view bytes) { return decode_utf8_lossy(bytes); }

std::vector<std::string> split_event_stream(std::string_view body) {
  EventBlockCutter cutter;
  // Blocks closed by an empty line come from feed, and an unclosed last one from finish:
  // "data:a\n\ndata:b" gives "data:a\n" and "data:b".
  auto blocks = cutter.feed(body);
  auto rest = cutter.finish();
  blocks.insert(blocks.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return blocks;
}

EventBlock parse_event_block(std::string_view block) {
  const auto fields = event_block_fields(block);
  EventBlock parsed;
  if (fields.event) parsed.event = std::string(*fields.event);
  parsed.data = joined_data(fields.data_lines);
  return parsed;
}

// There are three outcomes: a JSON value, an empty optional for a block without data or with only
// the end marker, and the error envelope for data that is not acceptable JSON.
std::expected<std::optional<Json>, std::string> parse_backend_event(std::string_view block) {
  const auto fields = event_block_fields(block);
  // A block of one data line, the usual case, is read where it lies rather than copied.
  const std::string joined = fields.data_lines.size() > 1 ? joined_data(fields.data_lines) : std::string();
  const std::string_view all_data = fields.data_lines.size() > 1 ? std::string_view(joined)
                                    : fields.data_lines.empty()  ? std::string_view()
                                                                 : fields.data_lines.front();
  const auto data = trim_white_space(all_data);
  if (data.empty() || data == kDone) return std::optional<Json>();
  Json value = parse_bounded_json_or_discarded(data);
  if (value.is_discarded()) {
    return std::unexpected(backend_command_error(
        "invalid_response", "Kiv-Server returned an invalid event-stream response.", std::nullopt, false));
  }
  // A name inside the JSON wins over the block's event field, and values other than objects are
  // left as they are. derived_status later reads this member.
  if (fields.event && value.is_object() && !value.contains("event")) value["event"] = std::string(*fields.event);
  return std::optional<Json>(std::move(value));
}

Json summarize_backend_events(std::vector<Json> events) {
  static const Json no_event = Json::object();
  // This refers into events, so the move into the summary has to stay after the last read. Without
  // events the empty object makes the fields null.
  const Json& last = events.empty() ? no_event : events.back();
  Json summary = Json::object();
  summary["id"] = last_value(last, "responseId");
  summary["responseId"] = last_value(last, "responseId");
  summary["runId"] = last_value(last, "runId");
  summary["conversationId"] = last_value(last, "conversationId");
  summary["sequence"] = last_value(last, "sequence");
  summary["status"] = derived_status(last);
  summary["events"] = Json(std::move(events));
  return summary;
}

bool require_event_stream(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  std::string lowered(*content_type);
  // Only ASCII letters are lowered, whatever the locale. The search accepts parameters too, as in
  // "Text/Event-Stream; charset=utf-8".
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered.find("text/event-stream") != std::string::npos;
}

}  // namespace kiv
