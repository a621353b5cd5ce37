/*
 * Opens a shared library and looks up its symbols, keeping the first loader message in error_.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace kiv {
namespace {

std::string loader_message() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown loader error";
}

}  // namespace

SharedLibrary::SharedLibrary(const char* file_name) : handle_(dlopen(file_name, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) error_ = loader_message();
}

void* SharedLibrary::address(const char* name) {
  if (handle_ == nullptr) return nullptr;
  // Drops a message left by an earlier loader call, so that loader_message reports this lookup.
  dlerror();
  void* found = dlsym(handle_, name);
  if (found == nullptr && error_.empty()) error_ = loader_message();
  return found;
}

}  // namespace kiv
