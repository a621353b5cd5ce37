#pragma once

// A system library opened on first use instead of at start-up: a program that never
// reaches the feature never maps the library, nor the many libraries it needs in turn.
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kiv {

class SharedLibrary {
 public:
  // Opens the library by its versioned file name (e.g. "libcairo.so.2"); a library the
  // process already holds is shared. It stays open until the process ends: toolkits
  // register types and threads that cannot be unloaded.
  explicit SharedLibrary(const char* file_name);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Points `slot` at the named function; false when it is missing, and error() says why.
  template <class Function>
  bool bind(Function*& slot, const char* name) {
    slot = reinterpret_cast<Function*>(address(name));
    return slot != nullptr;
  }

  // Empty while the library and every function bound so far were found.
  const std::string& error() const { return error_; }

 private:
  void* address(const char* name);

  void* handle_ = nullptr;
  std::string error_;
};

// A set of functions bound once from the libraries a feature opens on first use, and the
// first loader message met while binding them (empty when every one was found).
template <class Calls>
struct BoundCalls {
  Calls calls;
  std::string error;

  // The set, or `unavailable` followed by the loader's message.
  std::expected<const Calls*, std::string> or_unavailable(std::string_view unavailable) const {
    if (!error.empty()) return std::unexpected(std::string(unavailable) + error);
    return &calls;
  }
};

// Binds a set: `bind(calls)` opens its libraries (kept in statics: they stay open), binds
// every field and returns the libraries' first error.
template <class Calls, class Bind>
BoundCalls<Calls> bind_calls(Bind bind) {
  BoundCalls<Calls> bound;
  bound.error = bind(bound.calls);
  return bound;
}

// A loader names each function once, in a list macro whose entries are
// `CALL(library, prefix, member)`: the member `member` of its set holds the function
// `prefix##member` of `library`, the SharedLibrary of the loader's bind function that has
// it. The same list declares the set's typed pointers (`KIV_DECLARE_CALL`) and binds them
// by name inside the bind function, whose set is called `calls` (`KIV_BIND_CALL`).
#define KIV_DECLARE_CALL(library, prefix, member) decltype(&::prefix##member) member = nullptr;
#define KIV_BIND_CALL(library, prefix, member) library.bind(calls.member, #prefix #member);

// The first non-empty loader message of several libraries.
inline std::string first_error(std::initializer_list<const SharedLibrary*> libraries) {
  for (const SharedLibrary* library : libraries) {
    if (!library->error().empty()) return library->error();
  }
  return {};
}

}  // namespace kiv
