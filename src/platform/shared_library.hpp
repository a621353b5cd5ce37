#pragma once

// A system library opened on first use instead of at start-up: a program that never
// reaches the feature never maps the library, nor the many libraries it needs in turn.
#include <string>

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

}  // namespace kiv
