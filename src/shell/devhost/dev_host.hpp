#pragma once

// The development host: the same core, command table and access check as the desktop
// program, behind a loopback HTTP bridge so a real browser can run the page end to end.
//
//   kiv_dev_host [--port N] [--resource-dir DIR] [--list-commands]
//                [--updater-endpoint URL] [--updater-pubkey BASE64] [--updater-ca-file FILE]
//
// It prints "KIV_DEV_HOST http://127.0.0.1:<port> <token>" as its first line, serves the
// embedded page, answers POST /__kiv/invoke with {"cmd", "args", "window"} and streams
// events on GET /__kiv/events as server-sent events. The bridge refuses requests without
// the per-run token (Authorization: Bearer <token>, or ?token= for the event stream).
#include "context/embedded_assets.hpp"

namespace kiv {

int run_dev_host(int argc, char** argv, const EmbeddedPageAssets& assets);

}  // namespace kiv
