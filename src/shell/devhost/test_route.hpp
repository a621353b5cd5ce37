#pragma once

// The development host's test route, behind the same per-run token as the bridge (checked
// before the route is reached):
//   GET  /__kiv/test/calls          the recorded shell operations, in order
//   POST /__kiv/test/window-event   {"window", "event": "close-requested" | "focus" | "blur"}
//   POST /__kiv/test/shortcut       {"shortcut"}: a press of a registered global shortcut
//   POST /__kiv/test/save-dialog    {"chosen": path or file URL}: what later save dialogs
//                                   answer; without "chosen" they answer as cancelled
//   GET  /__kiv/test/save-dialog    the save dialog requests shown so far, in order
//   POST /__kiv/test/folder-dialog  {"chosen": folder}: what later folder pickers answer;
//                                   without "chosen" they answer as cancelled
// Window events and presses go to the event streams of the one window they name.
#include <httplib.h>

#include "shell/devhost/event_hub.hpp"
#include "shell/devhost/recorded_shell_operations.hpp"
#include "shell/devhost/scripted_save_dialog.hpp"
#include "shell/page_listeners.hpp"

namespace kiv {

struct TestRouteContext {
  EventHub& hub;
  RecordedShellOperations& recorded;
  const PageListeners& listeners;
  ScriptedSaveDialog& save_dialog;
};

void add_test_routes(httplib::Server& server, TestRouteContext context);

}  // namespace kiv
