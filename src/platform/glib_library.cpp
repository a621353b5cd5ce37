#include "platform/glib_library.hpp"

#include "platform/shared_library.hpp"

namespace kiv {

namespace {

const BoundCalls<GlibCalls>& bound_glib() {
  static const auto bound = bind_calls<GlibCalls>([](GlibCalls& calls) {
    // GIO's own dependencies (GObject, GLib) are searched too, so one library serves all.
    static SharedLibrary library("libgio-2.0.so.0");
    KIV_GLIB_CALLS(KIV_BIND_CALL)
    return library.error();
  });
  return bound;
}

}  // namespace

std::expected<const GlibCalls*, std::string> glib_calls() {
  return bound_glib().or_unavailable("GIO is unavailable: ");
}

const GlibCalls& glib() { return bound_glib().calls; }

}  // namespace kiv
