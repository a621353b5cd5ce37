#pragma once

namespace kiv::tools_cli {

// One run: read the request on standard input, run its tool and print the
// result as one line on standard output. Failures that allow no result line
// leave as a Panic.
void run_core_tools_cli();

}  // namespace kiv::tools_cli
