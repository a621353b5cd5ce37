#pragma once

// The platform and processor architecture this program was built for, as the backend
// names them in release checks, installation records and feedback.
#include <string_view>

namespace kiv {

inline constexpr std::string_view kBuildPlatform = "linux";

#if defined(__x86_64__)
inline constexpr std::string_view kBuildArch = "x64";
#elif defined(__aarch64__)
inline constexpr std::string_view kBuildArch = "arm64";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

}  // namespace kiv
