#include "plugins/plugin_git.hpp"

#include "base/unicode.hpp"
#include "platform/process/bounded_process.hpp"

namespace kiv {
namespace {

// Kept of each output stream; git's output is not shown, and the rev-parse output that
// is used is one line.
constexpr std::size_t kOutputCap = 1024 * 1024;

}  // namespace

std::expected<std::string, std::string> run_git(const std::optional<std::filesystem::path>& working_dir,
                                                const std::vector<std::string>& args,
                                                std::chrono::nanoseconds timeout) {
  BoundedCommand command;
  command.program = "git";
  command.args = {"-c", "core.hooksPath=", "-c", "protocol.ext.allow=never"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  command.working_dir = working_dir;
  command.new_session = true;
  auto result = run_bounded_process(command, timeout, nullptr, kOutputCap, 0);
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->timed_out || result->exit_code != 0) return std::unexpected(std::string(kPluginGitFailed));
  const std::string output = decode_utf8_lossy(result->stdout_capture.head);
  return std::string(trim_white_space(output));
}

}  // namespace kiv
