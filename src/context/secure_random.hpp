#pragma once

#include <cstddef>
#include <string>

namespace kiv {

// Bytes from the operating system's random source.
std::string secure_random_bytes(std::size_t count);

}  // namespace kiv
