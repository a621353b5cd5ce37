/*
 * Binds the librsvg and cairo functions once and hands every caller the same table, or the binding
 * error behind a fixed prefix.
 */
#include "media/svg_library.hpp"

#include "platform/shared_library.hpp"

namespace kiv {

std::expected<const SvgLibrary*, std::string> svg_library() {
  static const auto bound = bind_calls<SvgLibrary>([](SvgLibrary& calls) {
    static SharedLibrary rsvg("librsvg-2.so.2");
    static SharedLibrary cairo("libcairo.so.2");
    KIV_SVG_CALLS(KIV_BIND_CALL)
    return first_error({&rsvg, &cairo});
  });
  return bound.or_unavailable("SVG drawing is unavailable: ");
}

}  // namespace kiv
