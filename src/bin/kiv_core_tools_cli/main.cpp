#include <csignal>
#include <exception>
#include <filesystem>
#include <string>

#include "panic.hpp"
#include "run_core_tools_cli.hpp"
#include "standard_streams.hpp"

namespace {

constexpr int kPanicExitStatus = 101;

void report_panic(const std::string& message, const std::string& where) {
  // The report itself may fail to be written; the status still tells.
  try {
    kiv::tools_cli::write_to_standard_error("kiv-core-tools-cli panicked at " + where + ":\n" + message + "\n");
  } catch (...) {
  }
}

}  // namespace

int main() {
  // A reader that goes away makes the output write fail instead of ending
  // the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    kiv::tools_cli::run_core_tools_cli();
    return 0;
  } catch (const kiv::tools_cli::Panic& failure) {
    report_panic(failure.message, std::filesystem::path(failure.where.file_name()).filename().string() + ":" +
                                      std::to_string(failure.where.line()));
  } catch (const std::exception& failure) {
    report_panic(failure.what(), "an internal step");
  } catch (...) {
    report_panic("unknown internal failure", "an internal step");
  }
  return kPanicExitStatus;
}
