#pragma once

// Builds a JSON tree from the events of a reader (null, string, start_object, key, …) behind
// a depth count: the read stops at the first container that would open deeper than
// kMaxJsonDepth, so no deeper value is ever built. It serves both the library's event
// parser and our own scanner (base/json_scanner.hpp). Strings and keys are moved out of the
// reader's buffer rather than copied, so a large string value costs one buffer, not two.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/bounded_json.hpp"
#include "base/json.hpp"

namespace kiv {

class JsonDomBuilder {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit JsonDomBuilder(Json& result) : root_(result) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const string_t&) { return put(value); }
  bool string(string_t& value) { return put(std::move(value)); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }
  bool key(string_t& value) {
    member_ = &(*open_.back())[std::move(value)];
    return true;
  }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() { return close(); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    error_ = error.what();
    return false;
  }

  std::string error() && { return too_deep_ ? std::string(kJsonTooDeep) : std::move(error_); }

 private:
  // Places a value where the read stands: the root, the end of the open array, or the
  // member whose key came last. Its address stays valid while it is open: nothing is added
  // to its parent until it closes, and map members never move.
  template <class Value>
  Json* place(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(Json(std::forward<Value>(value)));
      return &container.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  template <class Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  bool open(Json::value_t kind) {
    too_deep_ = open_.size() + 1 > kMaxJsonDepth;
    if (too_deep_) return false;
    open_.push_back(place(kind));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace kiv
