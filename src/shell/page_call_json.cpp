/*
 * Turns a call's JSON text into a tree through parser events, without first building a node for
 * each byte of an imported file. PageCallReader keeps a stack of open containers and places each
 * value in the innermost one; while it folds a byte array, numbers go to a side buffer that is not
 * on the stack. A smaller handler reads just the leading id and stops. In both handlers, returning
 * false ends the parse.
 */
#include "shell/page_call_json.hpp"

#include <limits>
#include <utility>

namespace kiv {
namespace {

constexpr std::string_view kImportCommand = "import_composer_attachments";

// Reads only the first member of a call's object, and only when it is the integer `id`.
struct LeadingIdReader {
  using string_t = Json::string_t;
  std::optional<long long> id;
  bool in_object = false;
  bool at_id = false;

  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(Json::number_integer_t value) { return take(value); }
  bool number_unsigned(Json::number_unsigned_t value) {
    // An id above the largest long long is treated as absent, not wrapped.
    return value <= static_cast<Json::number_unsigned_t>(std::numeric_limits<long long>::max()) &&
           take(static_cast<long long>(value));
  }
  bool number_float(Json::number_float_t, const string_t&) { return false; }
  bool string(string_t&) { return false; }
  bool binary(Json::binary_t&) { return false; }
  // Only the outermost object is entered. For `{"id":7,"cmd":"x"}` the key sets at_id and 7 is
  // taken; for `{"cmd":"x","id":7}` the parse stops at `cmd` and there is no id.
  bool start_object(std::size_t) { return !in_object && (in_object = true); }
  bool key(string_t& value) { return (at_id = value == "id"); }
  bool end_object() { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool take(long long value) {
    // A text that is just a number arrives here without a key, so it gives no id.
    if (at_id) id = value;
    return false;  // nothing after the id is read
  }
};

// A plain pointer over a whole text, as a type of its own (see read_call).
class TextCursor : public CharInputIterator {
 public:
  explicit TextCursor(const char* at) : at_(at) {}
  reference operator*() const { return *at_; }
  TextCursor& operator++() {
    ++at_;
    return *this;
  }
  TextCursor operator++(int) { return TextCursor(at_++); }
  bool operator==(const TextCursor& other) const { return at_ == other.at_; }

 private:
  const char* at_;
};

}  // namespace

bool PageCallReader::null() { return value(Json(nullptr)); }
bool PageCallReader::boolean(bool value) { return this->value(Json(value)); }
bool PageCallReader::number_integer(Json::number_integer_t value) { return this->value(Json(value)); }
bool PageCallReader::number_float(Json::number_float_t value, const string_t&) { return this->value(Json(value)); }
bool PageCallReader::binary(binary_t& value) { return this->value(Json::binary(std::move(value))); }
bool PageCallReader::start_object(std::size_t) { return open(Json::object()); }
bool PageCallReader::end_object() { return close(); }

bool PageCallReader::number_unsigned(Json::number_unsigned_t value) {
  // The parser reports non-negative integers here. While folding, 255 goes to the buffer but 256
  // falls through to value(), which unfolds; -1 gets there through number_integer.
  if (bytes_ && value <= 255) {
    bytes_->push_back(static_cast<std::uint8_t>(value));
    return true;
  }
  return this->value(Json(value));
}

bool PageCallReader::string(string_t& value) {
  // Only a `cmd` directly in the outermost container counts, and it must come before the byte
  // arrays: those read earlier stay ordinary arrays.
  if (open_.size() == 1 && pending_key_ == "cmd") import_call_ = value == kImportCommand;
  return this->value(Json(std::move(value)));
}

bool PageCallReader::key(string_t& value) {
  pending_key_ = std::move(value);
  return true;
}

bool PageCallReader::start_array(std::size_t) {
  // The folded array is not pushed on the stack. An array inside it fails this test and goes to
  // open(), which unfolds first.
  if (!bytes_ && at_import_bytes()) {
    bytes_.emplace();
    return true;
  }
  return open(Json::array());
}

bool PageCallReader::end_array() {
  if (bytes_) {
    Json folded = Json::binary(std::move(*bytes_));
    // Cleared before value() is called, which would otherwise unfold the array just finished. An
    // empty array becomes an empty binary value.
    bytes_.reset();
    return value(std::move(folded));
  }
  return close();
}

bool PageCallReader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

bool PageCallReader::value(Json value) {
  // A value arriving while bytes are being folded is an element that does not fit, so the array
  // must be an open container again before the value is added.
  if (bytes_) unfold();
  if (open_.empty()) {
    root_ = std::move(value);
    return true;
  }
  Json& parent = *open_.back();
  if (parent.is_object()) parent[pending_key_] = std::move(value);
  else parent.push_back(std::move(value));
  return true;
}

bool PageCallReader::open(Json container) {
  // Checked before anything is placed, and recorded so that read_call can tell this stop from a
  // syntax error.
  if (open_.size() >= kMaxJsonDepth) {
    too_deep_ = true;
    return false;
  }
  if (bytes_) unfold();
  Json* placed = &root_;
  std::string placed_under;
  if (open_.empty()) {
    root_ = std::move(container);
  } else if (Json& parent = *open_.back(); parent.is_object()) {
    // A repeated key replaces the earlier value, so the last one wins.
    placed = &(parent[pending_key_] = std::move(container));
    placed_under = pending_key_;
  } else {
    parent.push_back(std::move(container));
    placed = &parent.back();
  }
  // The stored pointers stay valid because only the innermost container grows; an outer one gets
  // no new element until its open child is closed.
  open_.push_back(placed);
  keys_.push_back(std::move(placed_under));
  return true;
}

bool PageCallReader::close() {
  open_.pop_back();
  keys_.pop_back();
  return true;
}

// The array about to open is `args.attachments[i].bytes` of an import call.
bool PageCallReader::at_import_bytes() const {
  // Inside an attachment the stack is the call, `args`, `attachments` and the element, with keys
  // "", "args", "attachments" and "". That makes four open containers, with `bytes` still pending
  // as the key.
  return import_call_ && open_.size() == 4 && pending_key_ == "bytes" && keys_[1] == "args" &&
         keys_[2] == "attachments" && open_[1]->is_object() && open_[2]->is_array() && open_[3]->is_object();
}

// The folded elements so far become an ordinary open array again.
void PageCallReader::unfold() {
  Json array = Json::array();
  auto& elements = array.get_ref<Json::array_t&>();
  elements.reserve(bytes_->size());
  for (const std::uint8_t byte : *bytes_) elements.emplace_back(byte);
  // Cleared before open(), which would otherwise call unfold() again.
  bytes_.reset();
  // No key was read since the array began, so pending_key_ is still `bytes` and the array lands in
  // its proper place.
  open(std::move(array));
}

// The parser is instantiated here only, for iterator types of this file's own, so this
// file's optimisation settings (see the folder's CMakeLists.txt) apply to all of it.
template <class Iterator>
std::expected<Json, std::string> read_call(Iterator first, Iterator last) {
  PageCallReader reader;
  if (!Json::sax_parse(first, last, &reader)) {
    return std::unexpected(std::string(reader.too_deep() ? kJsonTooDeep : kPageCallNotJson));
  }
  return reader.take();
}

std::expected<Json, std::string> read_page_call(std::string_view text) {
  if (text.size() > kMaxPageCallBytes) return std::unexpected(std::string(kPageCallTooLarge));
  return read_call(TextCursor(text.data()), TextCursor(text.data() + text.size()));
}

std::expected<Json, std::string> read_page_call(ChunkedCallText& text) { return read_call(text.begin(), text.end()); }

std::optional<long long> leading_page_call_id(std::string_view text) {
  LeadingIdReader reader;
  // The result is ignored because the handler stops the parse even when it has found the id.
  Json::sax_parse(text, &reader);
  return reader.id;
}

}  // namespace kiv
