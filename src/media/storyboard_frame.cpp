/*
 * Composes SVG and PNG layers over a background colour and publishes the result as a PNG inside
 * the project's root. render_storyboard_frame checks the arguments, paints the layers onto one
 * canvas in memory, encodes it, publishes it through a temporary file and finally reads it back to
 * confirm it. Each step returns its error at once, and the output path itself is untouched until
 * the rename in publish. Cancellation is honoured before each layer and just before that rename,
 * but not afterwards.
 */
#include "media/storyboard_frame.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

#include "base/error_result.hpp"
#include "base/frame_limits.hpp"
#include "base/path_components.hpp"
#include "base/regex_pattern.hpp"
#include "base/sha256.hpp"
#include "platform/fd_write.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/unique_fd.hpp"
#include "runs/run_registry.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The error texts below spell out the layer count, the layer total and the output size as
// literals, so change them together with these limits.
constexpr std::size_t kMaxLayers = 100;
constexpr std::uint64_t kMaxSvgLayerBytes = 256'000;
constexpr std::uint64_t kMaxPngLayerBytes = 16'000'000;
constexpr std::uint64_t kMaxLayerBytesTotal = 64'000'000;
constexpr std::uint64_t kMaxOutputBytes = 16'000'000;
constexpr std::uint32_t kMaxFrameSide = 16384;

// Used only ahead of the rename, which keeps its wording true.
constexpr std::string_view kCancelled = "Rendering cancelled before publication";
constexpr std::string_view kChanged = "Output changed after publication; inspect it before retrying";

// Shared by the whole process and atomic, so it can be replaced while a frame is being painted;
// null means no observer.
std::atomic<FrameLayerObserver> layer_observer{nullptr};

// Each segment must start with a letter, digit, underscore or hyphen. `frames/one.png` passes,
// while `/one.png`, `../one.png`, `a//b.png` and names starting with a dot do not.
const RegexPattern& portable_path_pattern() {
  static const RegexPattern pattern(R"(^[a-zA-Z0-9_-][a-zA-Z0-9_.-]*(?:/[a-zA-Z0-9_-][a-zA-Z0-9_.-]*)*$)", true);
  return pattern;
}

std::expected<void, std::string> check_root(const fs::path& root) {
  if (!root.is_absolute() || has_parent_component(root)) return error_result("Use the current project's absolute .kiv-files root");
  // Links are refused before is_directory, which would follow them. The error_code overload
  // reports failure through its result instead of throwing.
  if (auto unlinked = refuse_linked_path(root); !unlinked) return std::unexpected(unlinked.error());
  std::error_code error;
  if (!fs::is_directory(root, error)) return error_result("Project directory does not exist");
  return {};
}

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// The canvas background colour, every pixel alike.
Raster filled_canvas(std::uint32_t width, std::uint32_t height, FrameColour colour) {
  Raster canvas{width, height, 4, 8, {}};
  canvas.samples.resize(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < canvas.samples.size(); i += 4) {
    canvas.samples[i] = colour.r;
    canvas.samples[i + 1] = colour.g;
    canvas.samples[i + 2] = colour.b;
    canvas.samples[i + 3] = colour.a;
  }
  return canvas;
}

// Draws each layer in order, the first at the bottom, holding one file and one picture at
// a time; the cancel flag is read before each layer.
std::expected<void, std::string> paint_layers(Raster& canvas, const fs::path& root, const std::vector<Layer>& layers,
                                              const RunCancelFlag& cancel) {
  std::uint64_t total_bytes = 0;
  for (std::size_t index = 0; index < layers.size(); ++index) {
    const Layer& layer = layers[index];
    if (cancel.is_cancelled()) return error_result(kCancelled);
    // Layers are checked as they are reached, so a bad third layer is reported after two have been
    // painted. Only the canvas in memory is affected by then.
    const bool scale_fits = std::isfinite(layer.scale) && layer.scale > 0.0F && layer.scale <= 16.0F;
    const bool opacity_fits = std::isfinite(layer.opacity) && layer.opacity >= 0.0F && layer.opacity <= 1.0F;
    if (!scale_fits || !opacity_fits) return error_result("scale must be >0 and <=16; opacity must be 0\u20131");
    const bool is_svg = layer.path.ends_with(".svg");
    if (!is_svg && !layer.path.ends_with(".png")) return error_result("Layers must reference SVG or PNG files");
    auto path = check_storyboard_path(root, layer.path);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_bounded_file(*path, is_svg ? kMaxSvgLayerBytes : kMaxPngLayerBytes);
    if (!bytes) return std::unexpected(bytes.error());
    // Counts file bytes, not decoded pixels. Four PNG layers of 16000000 bytes just fit the total;
    // any further layer with content goes over it.
    total_bytes += bytes->size();
    if (total_bytes > kMaxLayerBytesTotal) return error_result("Layer files exceed 64000000 bytes");
    if (auto painted = paint_storyboard_layer(canvas, *bytes, is_svg, layer); !painted) return painted;
    // Loaded once into a local, so a reset to null between the test and the call has no effect.
    // The index counts from zero and is reported after the layer is painted.
    if (const auto observer = layer_observer.load()) observer(index);
  }
  return {};
}

// Writes the PNG to a fresh temporary file beside the output, reads the cancel flag one
// last time and renames it into place. Any failure removes the temporary file.
std::expected<void, std::string> publish(const fs::path& output, std::string_view png, const RunCancelFlag& cancel) {
  const fs::path folder = output.parent_path();
  // Checked before create_private_dirs, so that no folder is created through a link.
  if (auto unlinked = refuse_linked_path(folder); !unlinked) return std::unexpected(unlinked.error());
  if (auto created = create_private_dirs(folder); !created) return std::unexpected(created.error());
  fs::path temp;
  UniqueFd fd;
  // O_EXCL makes open fail if the name is taken; only then is another random name tried, and any
  // other error ends the attempt.
  while (!fd.valid()) {
    temp = folder / random_temp_name();
    fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid() && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  // Takes the finished text, so the errno behind it has been read before unlink can change it.
  const auto discard = [&](std::string text) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };
  if (auto written = write_all_to_fd(fd.get(), png); !written) return discard(os_error_text(written.error()));
  // Flushes the data before the rename, so that after a crash the final name does not stand for
  // contents that were never written.
  if (::fsync(fd.get()) != 0) return discard(os_error_text(errno));
  // The path was first checked before painting began, so it is checked again right before use.
  if (auto unlinked = refuse_linked_path(output); !unlinked) return discard(unlinked.error());
  if (cancel.is_cancelled()) return discard(std::string(kCancelled));
  // Both names are in the same folder, so the rename replaces an existing output in one step and
  // readers see either the old file or the new one.
  if (::rename(temp.c_str(), output.c_str()) != 0) {
    return discard("failed to persist temporary file: " + os_error_text(errno));
  }
  return {};
}

std::expected<Json, std::string> verify(const fs::path& output, std::string_view png, const Frame& frame) {
  auto published = read_bounded_file(output, kMaxOutputBytes);
  if (!published) return std::unexpected(published.error());
  // Different bytes mean the output was altered after the rename. The file is left as it is, and
  // the message asks for an inspection before a retry.
  if (*published != png) return error_result(kChanged);
  // The file holds exactly the bytes encoded from the canvas, so its header gives the size
  // those bytes decode to; decoding every row again would only repeat the encoder's work.
  const auto decoded = png_header_size(*published);
  if (!decoded) return std::unexpected(decoded.error());
  if (decoded->first != frame.width || decoded->second != frame.height) return error_result(kChanged);
  const Json size = {{"width", frame.width}, {"height", frame.height}};
  return Json{{"ok", true},
              {"toolName", "compose_image"},
              {"summary", "图片已合成。"},
              {"data",
               {{"path", output.string()},
                {"width", frame.width},
                {"height", frame.height},
                {"bytes", published->size()},
                {"sha256", sha256_hex(*published)}}},
              {"evidence", {{"verified", true}, {"readback", size}}}};
}

}  // namespace

void set_frame_layer_observer(FrameLayerObserver observer) { layer_observer = observer; }

// Serves layers and the output alike, so both follow the same naming and link rules.
std::expected<fs::path, std::string> check_storyboard_path(const fs::path& root, std::string_view relative) {
  const auto found = portable_path_pattern().find_all(relative);
  // PCRE's "$" also matches before a final line break, which no portable name holds.
  if (!found || found->empty() || relative.ends_with('\n')) {
    return error_result("Use portable paths relative to the current project's .kiv-files");
  }
  fs::path joined = root / fs::path(relative);
  if (auto unlinked = refuse_linked_path(joined); !unlinked) return std::unexpected(unlinked.error());
  return joined;
}

std::expected<std::string, std::string> read_bounded_file(const fs::path& path, std::uint64_t limit) {
  if (auto unlinked = refuse_linked_path(path); !unlinked) return std::unexpected(unlinked.error());
  // Not following a link and not waiting on a pipe: either is then refused as not regular.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  // Tests the opened descriptor rather than the path, so the answer concerns the very file that is
  // read below.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit) {
    return error_result("Input is not a regular file within the byte limit");
  }
  // The buffer grows without zero-filling; only the bytes read are kept.
  std::string bytes;
  const auto grow_to = [&bytes](std::size_t size) {
    bytes.resize_and_overwrite(size, [](char*, std::size_t count) { return count; });
  };
  // The spare byte lets a file of unchanged size be read without growing the buffer: 10 bytes get
  // a buffer of 11, and the next read asks for the last byte and sees the end.
  grow_to(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  while (filled <= limit) {
    // Reached only if the file grew after fstat. Doubling stops at limit + 1, enough to show that
    // the limit was passed, and read is never asked for zero bytes, which would look like the end
    // of the file.
    if (filled == bytes.size()) grow_to(std::min<std::uint64_t>(limit + 1, bytes.size() * 2));
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > limit) return error_result("Input exceeds byte limit");
  bytes.resize(filled);
  return bytes;
}

std::expected<FrameColour, std::string> parse_hex_color(std::string_view text) {
  const auto refuse = error_result("background must be #RRGGBB or #RRGGBBAA");
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return refuse;
  // Alpha starts at 255, so the short form is opaque.
  std::uint8_t channels[4] = {0, 0, 0, 255};
  // Seven characters give three pairs and nine give four: `#FF800040` becomes 255, 128, 0 and 64.
  for (std::size_t pair = 0; pair * 2 + 1 < text.size(); ++pair) {
    const int high = hex_value(text[pair * 2 + 1]);
    const int low = hex_value(text[pair * 2 + 2]);
    if (high < 0 || low < 0) return refuse;
    channels[pair] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return FrameColour{channels[0], channels[1], channels[2], channels[3]};
}

// The argument checks come before any painting, so a bad output path or background costs no work.
// The layers' own values are checked later, in paint_layers.
std::expected<Json, std::string> render_storyboard_frame(const fs::path& root, const Json& arguments,
                                                         const RunCancelFlag& cancel) {
  auto decoded = records::decode<Frame>(arguments);
  if (!decoded) return std::unexpected(decoded.error());
  const Frame& frame = *decoded;
  if (auto checked = check_root(root); !checked) return std::unexpected(checked.error());
  if (!frame.outputPath.ends_with(".png")) return error_result("outputPath must end in .png");
  if (frame.layers.size() > kMaxLayers) return error_result("At most 100 layers are allowed");
  auto output = check_storyboard_path(root, frame.outputPath);
  if (!output) return std::unexpected(output.error());
  // Must precede filled_canvas, which allocates four bytes for each pixel of the requested size.
  if (auto fits = check_frame_dimensions(frame.width, frame.height); !fits) return std::unexpected(fits.error());
  auto background = parse_hex_color(frame.background);
  if (!background) return std::unexpected(background.error());

  Raster canvas = filled_canvas(frame.width, frame.height, *background);
  if (auto painted = paint_layers(canvas, root, frame.layers, cancel); !painted) return std::unexpected(painted.error());
  auto png = encode_png(canvas);
  if (!png) return std::unexpected(png.error());
  // verify reads the file back under the same limit, so a larger PNG has to be stopped here,
  // before it is published and then fails its check.
  if (png->size() > kMaxOutputBytes) return error_result("Output PNG exceeds 16000000 bytes; reduce dimensions or detail");
  if (auto published = publish(*output, *png, cancel); !published) return std::unexpected(published.error());
  // An error from here means the file has already been put in place; nothing is rolled back.
  return verify(*output, *png, frame);
}

}  // namespace kiv
