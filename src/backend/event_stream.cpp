#include "backend/event_stream.hpp"

#include <algorithm>

#include "backend/backend_error.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::string_view kDone = "[DONE]";

// Leading White_Space removed, trailing kept.
std::string_view trim_leading_white_space(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

struct LineEnd {
  std::size_t line_start;
  std::size_t end_start;  // first byte of the line end
  std::size_t next;       // first byte after the line end
};

// The next complete line at or after `from`, or none when the scan must wait for more bytes.
std::optional<LineEnd> next_line(std::string_view bytes, std::size_t from, bool final) {
  for (std::size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') return LineEnd{from, i, i + 1};
    if (bytes[i] == '\r') {
      if (i + 1 < bytes.size()) return LineEnd{from, i, bytes[i + 1] == '\n' ? i + 2 : i + 1};
      if (final) return LineEnd{from, i, i + 1};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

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
  if (const auto event = last_value(last, "event"); event.is_string()) {
    kind = event.get<std::string>();
  } else if (const auto type = last_value(last, "type"); type.is_string()) {
    kind = type.get<std::string>();
  }
  if (kind == "tool_call.created") return "waiting_tool_result";
  if (kind == "response.completed") return "completed";
  if (kind == "response.cancelled") return "cancelled";
  if (kind == "response.failed") return "failed";
  if (auto status = status_member(last, "data"); !status.is_null()) return status[0];
  if (auto status = status_member(last, "payload"); !status.is_null()) return status[0];
  return nullptr;
}

}  // namespace

std::vector<std::string> drain_event_blocks(std::string& buffer, bool final) {
  std::vector<std::string> blocks;
  const std::string_view bytes(buffer);
  std::size_t consumed = 0;
  std::size_t block_start = 0;
  std::size_t scan = 0;
  while (auto line = next_line(bytes, scan, final)) {
    if (line->end_start == line->line_start) {
      if (line->line_start > block_start) {
        blocks.push_back(event_block_text(bytes.substr(block_start, line->line_start - block_start)));
      }
      consumed = line->next;
      block_start = line->next;
    }
    scan = line->next;
  }
  if (consumed > 0) buffer.erase(0, consumed);
  return blocks;
}

std::vector<std::string> flush_event_blocks(std::string& buffer) {
  auto blocks = drain_event_blocks(buffer, true);
  if (!buffer.empty()) {
    auto rest = event_block_text(buffer);
    buffer.clear();
    if (!trim_white_space(rest).empty()) blocks.push_back(std::move(rest));
  }
  return blocks;
}

std::string event_block_text(std::string_view bytes) { return decode_utf8_lossy(bytes); }

std::vector<std::string> split_event_stream(std::string_view body) {
  std::string buffer(body);
  auto blocks = drain_event_blocks(buffer, false);
  auto rest = flush_event_blocks(buffer);
  blocks.insert(blocks.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return blocks;
}

EventBlock parse_event_block(std::string_view block) {
  EventBlock parsed;
  std::vector<std::string_view> data_lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= block.size(); ++i) {
    if (i != block.size() && block[i] != '\r' && block[i] != '\n') continue;
    const auto line = block.substr(start, i - start);
    start = i + 1;
    if (line.empty() || line.starts_with(':')) continue;
    if (line == "data") {
      data_lines.emplace_back();
    } else if (line.starts_with("event:")) {
      const auto name = trim_white_space(line.substr(6));
      if (!name.empty()) parsed.event = std::string(name);
    } else if (line.starts_with("data:")) {
      data_lines.push_back(trim_leading_white_space(line.substr(5)));
    }
  }
  for (std::size_t i = 0; i < data_lines.size(); ++i) {
    if (i > 0) parsed.data += '\n';
    parsed.data += data_lines[i];
  }
  return parsed;
}

std::expected<std::optional<Json>, std::string> parse_backend_event(std::string_view block) {
  const auto parsed = parse_event_block(block);
  const auto data = trim_white_space(parsed.data);
  if (data.empty() || data == kDone) return std::optional<Json>();
  Json value = Json::parse(data, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected(backend_command_error(
        "invalid_response", "Kiv-Server returned an invalid event-stream response.", std::nullopt, false));
  }
  if (parsed.event && value.is_object() && !value.contains("event")) value["event"] = *parsed.event;
  return std::optional<Json>(std::move(value));
}

Json summarize_backend_events(std::vector<Json> events) {
  const Json last = events.empty() ? Json::object() : events.back();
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
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered.find("text/event-stream") != std::string::npos;
}

}  // namespace kiv
