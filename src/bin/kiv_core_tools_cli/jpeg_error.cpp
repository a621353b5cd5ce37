/*
 * Fills a libjpeg error manager whose callbacks leave by longjmp instead of exiting the process or
 * printing.
 */
#include "jpeg_error.hpp"

namespace kiv::tools_cli {
namespace {

[[noreturn]] void jump_out(j_common_ptr info) {
  // The cast works because manager is the first member of JpegErrorJump.
  auto* handler = reinterpret_cast<JpegErrorJump*>(info->err);
  std::longjmp(handler->jump, 1);
}

void on_message(j_common_ptr info, int level) {
  // libjpeg passes -1 for warnings and 0 or more for trace messages, which are ignored.
  if (level < 0) jump_out(info);
}

void silent_output(j_common_ptr) {}

}  // namespace

void install_jpeg_error_jump(JpegErrorJump& handler) {
  // Sets the whole table, so the overrides must follow it.
  jpeg_std_error(&handler.manager);
  handler.manager.error_exit = jump_out;
  handler.manager.emit_message = on_message;
  handler.manager.output_message = silent_output;
}

}  // namespace kiv::tools_cli
