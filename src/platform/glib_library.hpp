#pragma once

// GLib and GIO, opened on first use: with the libraries they need in turn (mount tables,
// SELinux, block-device probing, libffi) they are nine libraries that a run which opens no
// file in another application and asks no keyring never needs.
#include <gio/gio.h>

#include <expected>
#include <string>

#include "platform/shared_library.hpp"

namespace kiv {

// Every function of the set, each named once (platform/shared_library.hpp).
#define KIV_GLIB_CALLS(CALL) \
  CALL(library, g_, free) \
  CALL(library, g_, strdup) \
  CALL(library, g_, error_free) \
  CALL(library, g_, filename_to_uri) \
  CALL(library, g_, filename_from_uri) \
  CALL(library, g_, idle_add) \
  CALL(library, g_, main_loop_new) \
  CALL(library, g_, main_loop_run) \
  CALL(library, g_, main_loop_quit) \
  CALL(library, g_, main_loop_unref) \
  CALL(library, g_, variant_unref) \
  CALL(library, g_, object_unref) \
  CALL(library, g_, app_info_launch_default_for_uri) \
  CALL(library, g_, cancellable_new) \
  CALL(library, g_, cancellable_cancel) \
  CALL(library, g_, dbus_address_escape_value) \
  CALL(library, g_, dbus_connection_new_for_address_sync) \
  CALL(library, g_, dbus_connection_call_sync) \
  CALL(library, g_, dbus_connection_close_sync)

struct GlibCalls {
  KIV_GLIB_CALLS(KIV_DECLARE_CALL)
};

// The functions, opened on the first call (later calls share them); the loader's message
// when this system lacks GIO.
std::expected<const GlibCalls*, std::string> glib_calls();

// The functions, for code that holds a GLib object and so has already had them open.
const GlibCalls& glib();

}  // namespace kiv
