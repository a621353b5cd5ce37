/*
 * Numbers each event of a session and stores it twice: as the newest state under a coalescing key,
 * for the types that have one, and as text in a replay ring. append_session_event drives both and
 * returns the event with its content intact, while the stored copies lose inline images,
 * credentials and, in the ring, tool.invoke arguments. Both stores are held to the same count and
 * byte limits, dropping the oldest first and setting `truncated`. The byte totals must change
 * together with the containers, as eviction relies on them.
 */
#include "harness/session_event_log.hpp"

#include <array>
#include <memory>
#include <type_traits>
#include <string_view>

#include "base/json_members.hpp"

namespace kiv {

namespace {

constexpr std::string_view kInlineImagePrefix = "data:image/";
constexpr std::string_view kImageOmitted = "[image omitted]";
constexpr std::string_view kRedacted = "[redacted]";
constexpr std::array<std::string_view, 4> kCredentialMembers = {"authorizationToken", "authorization",
                                                                 "sessionToken", "refreshToken"};
constexpr std::array<std::string_view, 7> kRunLevelTypes = {
    "usage", "error", "turn.check", "plan.updated", "registry.updated", "turn.completed", "turn.notification"};

// The value is written as JSON, so the text "1" keeps its quotes while the number 1 has none, and
// their keys differ. A missing member and a JSON null both give null.
std::string member_text(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value ? value->dump(-1, ' ', false, Json::error_handler_t::replace) : "null";
}

bool is_credential_member(std::string_view key) {
  for (std::string_view name : kCredentialMembers) {
    if (key == name) return true;
  }
  return false;
}

// Finds inline images and credential members; a mutable value has them replaced, a const
// one is only asked whether it holds any (and the walk stops at the first).
template <class Value>
bool walk_stored_event(Value& value) {
  constexpr bool replace = !std::is_const_v<Value>;
  bool found = false;
  if (value.is_string()) {
    if (value.template get_ref<const std::string&>().starts_with(kInlineImagePrefix)) {
      if constexpr (replace) value = kImageOmitted;
      found = true;
    }
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end() && (replace || !found); ++it) {
      if (is_credential_member(it.key())) {
        if constexpr (replace) *it = kRedacted;
        found = true;
      } else {
        // The walk has to stand before `found`: the other way round, || would skip the remaining
        // members after the first hit and leave them unreplaced.
        found = walk_stored_event(*it) || found;
      }
    }
  } else if (value.is_array()) {
    for (auto it = value.begin(); it != value.end() && (replace || !found); ++it) found = walk_stored_event(*it) || found;
  }
  return found;
}

void remove_from_latest(HarnessHostSession& session, std::map<std::string, ReplayEntry>::iterator entry) {
  // The age index is keyed by sequence and key, so the pair is rebuilt from the stored event; both
  // must be read before the entry is erased.
  const std::uint64_t sequence = json_unsigned_member(entry->second.event, "sequence").value_or(0);
  session.latest_by_age.erase({sequence, entry->first});
  session.latest_by_key_bytes -= entry->second.size;
  session.latest_by_key.erase(entry);
}

// The keyed copy of an "assistant.delta": an "assistant.message" whose text is the
// stored message's text followed by the delta.
void merge_delta(const HarnessHostSession& session, const std::string& key, Json& keyed) {
  // With "Hel" stored and a delta of "lo", the entry becomes "Hello". Without a stored text the
  // delta starts the message.
  std::string text;
  if (const auto stored = session.latest_by_key.find(key); stored != session.latest_by_key.end()) {
    if (const Json* payload = json_member(stored->second.event, "payload")) {
      if (const std::string* previous = json_text_member(*payload, "text")) text = *previous;
    }
  }
  Json& payload = keyed["payload"];
  if (const std::string* delta = json_text_member(payload, "delta")) text += *delta;
  keyed["type"] = "assistant.message";
  // A payload of another kind cannot take the text; the merged message replaces it.
  if (!payload.is_object()) payload = Json::object();
  payload["text"] = std::move(text);
}

void store_latest(HarnessHostSession& session, const std::string& key, Json keyed) {
  sanitize_stored_event(keyed);
  const std::size_t size = compact_json_size(keyed);
  if (auto existing = session.latest_by_key.find(key); existing != session.latest_by_key.end()) {
    // The emplace below would leave an existing key unchanged, so the old entry goes first, along
    // with its bytes and age.
    remove_from_latest(session, existing);
  }
  const std::uint64_t sequence = json_unsigned_member(keyed, "sequence").value_or(0);
  session.latest_by_key.emplace(key, ReplayEntry{std::move(keyed), size});
  session.latest_by_age.insert({sequence, key});
  session.latest_by_key_bytes += size;
  while (!session.latest_by_key.empty() &&
         (session.latest_by_key.size() > kMaxStoredEvents || session.latest_by_key_bytes > kMaxStoredEventBytes)) {
    // The new entry has the highest sequence and so goes last; one that is larger than the byte
    // limit by itself empties the store.
    const auto oldest = session.latest_by_age.begin();
    remove_from_latest(session, session.latest_by_key.find(oldest->second));
    session.truncated = true;
  }
}

// The replay ring keeps the sanitized event as text. An event that needs no sanitizing is
// written once, strictly, and that text also goes to the page through `page_text`.
void store_replay(HarnessHostSession& session, const Json& event, std::optional<std::string>* page_text) {
  const bool drops_arguments =
      event_type_is(event, "tool.invoke") && json_member(json_member_ref(event, "payload"), "arguments") != nullptr;
  // The sequence is kept beside the text, so it can be read without parsing.
  ReplayText stored{std::string(), json_member_or_null(event, "sequence")};
  if (!drops_arguments && !walk_stored_event(event)) {
    try {
      stored.text = event.dump();
      if (page_text) *page_text = stored.text;
    } catch (const Json::exception&) {
      // Not valid UTF-8: the page gets nothing and the ring keeps the replaced text.
      stored.text = event.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  } else {
    // Works on a copy, since append_session_event still returns the full event. `page_text` is not
    // written here because the stored text differs from that event.
    Json copy = event;
    if (drops_arguments) copy["payload"].erase("arguments");
    sanitize_stored_event(copy);
    stored.text = copy.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  session.replay_bytes += stored.text.size();
  session.replay.push_back(std::move(stored));
  while (!session.replay.empty() &&
         (session.replay.size() > kMaxStoredEvents || session.replay_bytes > kMaxStoredEventBytes)) {
    session.replay_bytes -= session.replay.front().text.size();
    session.replay.pop_front();
    session.truncated = true;
  }
}

}  // namespace

std::size_t compact_json_size(const Json& value) {
  // The serializer writes into a counter instead of a text: every stored event is measured,
  // and the text itself would only be thrown away.
  class ByteCounter final : public nlohmann::detail::output_adapter_protocol<char> {
   public:
    void write_character(char) override { ++bytes; }
    void write_characters(const char*, std::size_t length) override { bytes += length; }
    std::size_t bytes = 0;
  };
  auto counter = std::make_shared<ByteCounter>();
  nlohmann::detail::serializer<Json> serializer(counter, ' ', Json::error_handler_t::replace);
  // Compact output without ASCII escaping, to match the bytes of a plain dump: {"a":1} counts as
  // 7. Invalid UTF-8 is replaced, not thrown on.
  serializer.dump(value, false, false, 0);
  return counter->bytes;
}

void sanitize_stored_event(Json& value) { walk_stored_event(value); }

std::optional<std::string> coalescing_key(const Json& event) {
  const std::string* type_text = json_text_member(event, "type");
  if (!type_text) return std::nullopt;
  const std::string_view type = *type_text;
  const Json& payload = json_member_ref(event, "payload");
  // A message and its deltas share a key, so a delta extends the stored message and a full message
  // replaces it.
  if (type == "assistant.message" || type == "assistant.delta") return "message:" + member_text(payload, "messageId");
  if (type.starts_with("subagent.")) return "subagent:" + member_text(payload, "id");
  // The type is part of the key, so a call's start, arguments and completion are kept side by
  // side.
  if (type == "tool.started" || type == "tool.arguments" || type == "tool.completed") {
    return "tool:" + member_text(payload, "toolCallId") + ":" + std::string(type);
  }
  if (type == "client_tool.progress") return "progress:" + member_text(payload, "requestId");
  for (std::string_view run_level : kRunLevelTypes) {
    if (type == run_level) return std::string(type) + ":" + member_text(event, "runId");
  }
  return std::nullopt;
}

Json append_session_event(HarnessHostSession& session, Json event, std::optional<std::string>* page_text) {
  // An event that is no object still takes a sequence number, as an empty one.
  if (!event.is_object()) event = Json::object();
  session.last_sequence += 1;
  // Saved before `sequence` is overwritten: with 41 used so far, a sidecar event numbered 7 leaves
  // with sequence 42 and sidecarSequence 7.
  const Json* sidecar_sequence = json_member(event, "sequence");
  event["sidecarSequence"] = sidecar_sequence ? *sidecar_sequence : Json(nullptr);
  event["sequence"] = session.last_sequence;
  event["generation"] = session.generation;

  if (const auto key = coalescing_key(event)) {
    // Merging and sanitizing change this copy; the ring below still gets the delta itself.
    Json keyed = event;
    if (event_type_is(event, "assistant.delta")) merge_delta(session, *key, keyed);
    store_latest(session, *key, std::move(keyed));
  }
  store_replay(session, event, page_text);
  return event;
}

}  // namespace kiv
