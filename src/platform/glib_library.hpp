#pragma once

// GLib and GIO, opened on first use: with the libraries they need in turn (mount tables,
// SELinux, block-device probing, libffi) they are nine libraries that a run which opens no
// file in another application and asks no keyring never needs.
#include <gio/gio.h>

#include <expected>
#include <string>

namespace kiv {

struct GlibCalls {
  decltype(&::g_free) free = nullptr;
  decltype(&::g_strdup) strdup = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_filename_to_uri) filename_to_uri = nullptr;
  decltype(&::g_filename_from_uri) filename_from_uri = nullptr;
  decltype(&::g_idle_add) idle_add = nullptr;
  decltype(&::g_main_loop_new) main_loop_new = nullptr;
  decltype(&::g_main_loop_run) main_loop_run = nullptr;
  decltype(&::g_main_loop_quit) main_loop_quit = nullptr;
  decltype(&::g_main_loop_unref) main_loop_unref = nullptr;
  decltype(&::g_variant_unref) variant_unref = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_app_info_launch_default_for_uri) app_info_launch_default_for_uri = nullptr;
  decltype(&::g_cancellable_new) cancellable_new = nullptr;
  decltype(&::g_cancellable_cancel) cancellable_cancel = nullptr;
  decltype(&::g_dbus_address_escape_value) dbus_address_escape_value = nullptr;
  decltype(&::g_dbus_connection_new_for_address_sync) dbus_connection_new_for_address_sync = nullptr;
  decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync = nullptr;
  decltype(&::g_dbus_connection_close_sync) dbus_connection_close_sync = nullptr;
};

// The functions, opened on the first call (later calls share them); the loader's message
// when this system lacks GIO.
std::expected<const GlibCalls*, std::string> glib_calls();

// The functions, for code that holds a GLib object and so has already had them open.
const GlibCalls& glib();

}  // namespace kiv
