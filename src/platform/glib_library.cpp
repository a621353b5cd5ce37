#include "platform/glib_library.hpp"

#include "platform/shared_library.hpp"

namespace kiv {

namespace {

const BoundCalls<GlibCalls>& bound_glib() {
  static const auto bound = bind_calls<GlibCalls>([](GlibCalls& calls) {
    // GIO's own dependencies (GObject, GLib) are searched too, so one library serves all.
    static SharedLibrary library("libgio-2.0.so.0");
    library.bind(calls.free, "g_free");
    library.bind(calls.strdup, "g_strdup");
    library.bind(calls.error_free, "g_error_free");
    library.bind(calls.filename_to_uri, "g_filename_to_uri");
    library.bind(calls.filename_from_uri, "g_filename_from_uri");
    library.bind(calls.idle_add, "g_idle_add");
    library.bind(calls.main_loop_new, "g_main_loop_new");
    library.bind(calls.main_loop_run, "g_main_loop_run");
    library.bind(calls.main_loop_quit, "g_main_loop_quit");
    library.bind(calls.main_loop_unref, "g_main_loop_unref");
    library.bind(calls.variant_unref, "g_variant_unref");
    library.bind(calls.object_unref, "g_object_unref");
    library.bind(calls.app_info_launch_default_for_uri, "g_app_info_launch_default_for_uri");
    library.bind(calls.cancellable_new, "g_cancellable_new");
    library.bind(calls.cancellable_cancel, "g_cancellable_cancel");
    library.bind(calls.dbus_address_escape_value, "g_dbus_address_escape_value");
    library.bind(calls.dbus_connection_new_for_address_sync, "g_dbus_connection_new_for_address_sync");
    library.bind(calls.dbus_connection_call_sync, "g_dbus_connection_call_sync");
    library.bind(calls.dbus_connection_close_sync, "g_dbus_connection_close_sync");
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
