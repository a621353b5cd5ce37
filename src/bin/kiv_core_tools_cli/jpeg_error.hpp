#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace kiv::tools_cli {

// libjpeg error handling that prints nothing and jumps back to the caller's
// setjmp point on an error, and on a warning too: a warning means damaged
// data, and a damaged picture is not re-encoded.
struct JpegErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void install_jpeg_error_jump(JpegErrorJump& handler);

}  // namespace kiv::tools_cli
