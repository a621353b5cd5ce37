#pragma once

// The short, fixed name of a category of input/output failure ("NotFound",
// "PermissionDenied", "BrokenPipe", "Other"...), for diagnostics that name the kind of a
// failure without its full text.
#include <string_view>
#include <system_error>

namespace kiv {

std::string_view io_error_kind_name(int errno_value);
std::string_view io_error_kind_name(const std::error_code& error);

// The error this project reports for failures of its own with the kind "Other" and the
// kind "WriteZero" (a write that accepted no bytes).
std::error_code other_io_error();
std::error_code write_zero_io_error();

}  // namespace kiv
