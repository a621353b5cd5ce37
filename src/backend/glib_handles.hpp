#pragma once

// Owning handles for the GLib objects the keyring code holds.
#include <memory>

#include "platform/glib_library.hpp"

namespace kiv {

struct GErrorFree {
  void operator()(GError* error) const { glib().error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer object) const { glib().object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace kiv
