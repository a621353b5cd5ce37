#pragma once

#include <filesystem>

namespace kiv::gtk {

// Whether `dri` (normally /dev/dri) holds a GPU render node this process may open. Without
// one, OpenGL runs in software and its textures live in ordinary process memory.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace kiv::gtk
