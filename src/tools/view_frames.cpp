#include "tools/view_frames.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/base64.hpp"
#include "base/path_components.hpp"
#include "base/unicode.hpp"
#include "media/raster.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "tools/core_path_roots.hpp"
#include "tools/core_tools.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Frames are validated against 12 but images against 4: five frames pass the check in
// view_frames_tool and are then refused by view_image_files with TOO_MANY_IMAGES.
constexpr std::size_t kMaxFrames = 12;
constexpr std::size_t kMaxImages = 4;
constexpr int kJpegQuality = 82;
// The file size cap does not bound the decoded size, because a small compressed file can expand
// into a huge raster, so the decoder gets its own allocation limit.
constexpr std::uint64_t kDecodeMemory = 512ULL * 1024 * 1024;
constexpr std::string_view kOnlyLocalFrames =
    "Use only frames:[{image:absolute PNG/JPEG path,label?}] and detail low/high for local images; "
    "comp/video/reference sheets require Runtime and an AE connection.";

using Outcome = std::expected<Json, CoreToolError>;

std::unexpected<CoreToolError> fail(std::string_view code, std::string message) {
  return std::unexpected(core_tool_error(code, std::move(message)));
}

// An explicit null counts as not given, so {"reference": null} passes where a real value would be
// refused.
bool absent_or_null(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null();
}

std::string read_failure(const fs::path& path, const std::string& error) {
  return "failed to read image " + display_path(path) + ": " + error;
}

// Needed when re-encoding fails and the original bytes are sent as they are. The type comes from
// the extension, not the content, and an unknown extension counts as PNG.
std::string fallback_mime_type(const fs::path& path) {
  const std::string extension = lower_extension(path);
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  if (extension == "gif") return "image/gif";
  if (extension == "svg") return "image/svg+xml";
  return "image/png";
}

// A folder named kiv-snapshots counts anywhere; one named snapshots counts only directly under
// kiv-files, because that name alone is too common.
bool is_snapshot_folder(const fs::path& folder) {
  const std::string name = folder.filename().string();
  if (name == "kiv-snapshots") return true;
  return name == "snapshots" && folder.parent_path().filename() == "kiv-files";
}

// The name up to and including the "_" that closes the last "_f<digits>_".
std::optional<std::string> frame_prefix(const std::string& name) {
  // "a_f1_f20_x.png" gives "a_f1_f20_": the search resumes one character after each hit, so the
  // underscore closing "_f1_" can also open "_f20_", and the later hit overwrites the earlier one.
  std::optional<std::string> prefix;
  for (std::size_t at = name.find("_f"); at != std::string::npos; at = name.find("_f", at + 1)) {
    std::size_t end = at + 2;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    // Needs at least one digit and a closing underscore, so "shot_final.png" gives no prefix. The
    // underscore also keeps frame 1 apart from frame 12, since "_f1_" does not begin "_f12_".
    if (end > at + 2 && end < name.size() && name[end] == '_') prefix = name.substr(0, end + 1);
  }
  return prefix;
}

struct Substitute {
  fs::path path;
};

// A missing file: its frame's single snapshot, or the nearest snapshot names.
std::expected<Substitute, CoreToolError> snapshot_substitute(const fs::path& path, const std::string& error) {
  const fs::path folder = path.parent_path();
  const std::string requested = path.filename().string();
  // Outside a snapshot folder the plain read error is returned, so the names in other folders are
  // not listed in the answer.
  if (folder.empty() || !is_valid_utf8(requested) || !is_valid_utf8(folder.filename().string()) ||
      !is_snapshot_folder(folder)) {
    return fail("TOOL_FAILED", read_failure(path, error));
  }
  std::vector<std::string> names;
  std::error_code listing_error;
  fs::directory_iterator listing(folder, listing_error);
  if (listing_error) return fail("TOOL_FAILED", read_failure(path, error));
  // If advancing fails, the iterator becomes the end iterator, so the loop stops and goes on with
  // the names gathered so far.
  for (; listing != fs::directory_iterator(); listing.increment(listing_error)) {
    const std::string name = listing->path().filename().string();
    if (is_valid_utf8(name) && lower_extension(name) == "png") names.push_back(name);
  }
  if (const auto prefix = frame_prefix(requested)) {
    std::vector<std::string> matches;
    std::ranges::copy_if(names, std::back_inserter(matches),
                         [&](const std::string& name) { return name.rfind(*prefix, 0) == 0; });
    // Only a unique match is substituted. With two snapshots of one frame the choice would be a
    // guess, so the caller gets the suggestions below instead.
    if (matches.size() == 1) return Substitute{folder / matches.front()};
  }
  std::vector<std::pair<std::size_t, std::string>> ranked;
  // The distance is already a finished number when emplace_back moves the string, whichever order
  // the two arguments are evaluated in.
  for (auto& name : names) ranked.emplace_back(snapshot_name_distance(name, requested), std::move(name));
  // Pairs compare by distance and then by name, so equal distances come out in name order and not
  // in the order of the directory listing.
  std::ranges::stable_sort(ranked);
  if (ranked.empty()) return fail("TOOL_FAILED", read_failure(path, error));
  std::string nearest;
  for (std::size_t i = 0; i < std::min<std::size_t>(3, ranked.size()); ++i) {
    nearest += (i == 0 ? "" : ", ") + ranked[i].second;
  }
  return fail("FILE_NOT_FOUND", read_failure(path, error) + ". Closest snapshots in that folder: " + nearest + ".");
}

// Applies the read policy and turns its refusal into a tool error. view_one_image calls it for the
// requested path and again for a substitute.
std::expected<fs::path, CoreToolError> checked_path(const PathPolicy& roots, std::string_view text,
                                                    const std::optional<std::string>& workdir) {
  auto resolved = check_read_path(roots, text, workdir);
  if (!resolved) return std::unexpected(path_policy_tool_error(std::move(resolved.error())));
  return std::move(*resolved);
}

struct Encoded {
  std::string bytes;
  std::string mime;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// High detail tries PNG and drops to the JPEG path if that fails. An empty result means that JPEG
// failed too, and the caller then sends the original bytes.
std::optional<Encoded> encode_for_model(const Raster& image, bool high) {
  if (high) {
    if (auto png = encode_png(image)) return Encoded{std::move(*png), "image/png", image.width, image.height};
  }
  const Raster rgba = to_rgba8(image);
  Raster rgb{rgba.width, rgba.height, 3, 8, {}};
  // The size_t operand comes first so that the product is not computed in 32 bits, where a large
  // image could wrap.
  rgb.samples.resize(std::size_t{rgb.width} * rgb.height * 3);
  for (std::size_t p = 0; p < std::size_t{rgb.width} * rgb.height; ++p) {
    const unsigned alpha = rgba.samples[p * 4 + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // JPEG has no alpha, so each channel is blended over grey 32. At alpha 128 a value of 200
      // becomes (200 * 128 + 32 * 127) / 255 = 116; alpha 0 gives 32 and alpha 255 keeps the
      // value.
      rgb.samples[p * 3 + c] = static_cast<std::uint8_t>((rgba.samples[p * 4 + c] * alpha + 32 * (255 - alpha)) / 255);
    }
  }
  auto jpeg = encode_jpeg(rgb, kJpegQuality);
  if (!jpeg) return std::nullopt;
  return Encoded{std::move(*jpeg), "image/jpeg", rgb.width, rgb.height};
}

Outcome view_one_image(const PathPolicy& roots, const std::string& text, const std::optional<std::string>& workdir,
                       const std::string& detail, bool verbose) {
  auto path = checked_path(roots, text, workdir);
  if (!path) return std::unexpected(std::move(path.error()));
  // Holds the requested path once a substitute is used; from then on path names the file that is
  // really read.
  std::optional<fs::path> resolved_from;
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) {
    // errno is turned into text here, before the directory calls in snapshot_substitute can
    // overwrite it.
    auto substitute = snapshot_substitute(*path, os_error_text(errno));
    if (!substitute) return std::unexpected(std::move(substitute.error()));
    // The substitute is a different path from the one already checked, so it has to pass the read
    // policy itself before it is opened.
    auto checked = checked_path(roots, substitute->path.string(), workdir);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (::stat(checked->c_str(), &info) != 0) return fail("TOOL_FAILED", read_failure(*checked, os_error_text(errno)));
    resolved_from = *path;
    path = std::move(*checked);
  }
  // The size comes from stat, so an oversized file is refused before any of it is loaded into
  // memory.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxViewedImageBytes) {
    return fail("FILE_TOO_LARGE", display_path(*path) + " is too large to view.");
  }
  std::ifstream in(*path, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (!in || in.bad() || S_ISDIR(info.st_mode)) {
    return fail("TOOL_FAILED", read_failure(*path, S_ISDIR(info.st_mode) ? os_error_text(EISDIR) : os_error_text(errno)));
  }
  const bool high = detail == "high";
  const std::uint32_t side = high ? 2048 : 768;
  DecodeLimits limits;
  limits.max_alloc = kDecodeMemory;
  auto decoded = decode_image(bytes, sniff_image_format(bytes), limits);
  if (!decoded) return fail("INVALID_ARGUMENT", "Cannot decode image: " + decoded.error());
  // Taken before scaling: width and height in the answer describe the source image, while the size
  // sent appears only as sentWidth and sentHeight in verbose answers.
  const std::uint32_t width = decoded->width;
  const std::uint32_t height = decoded->height;
  Raster image = std::move(*decoded);
  if (std::max(width, height) > side) {
    // Both sides share the smaller ratio, so the proportions hold: 1920x1080 at low detail has
    // factor 0.4 and becomes 768x432. Smaller images are not enlarged. The floor of 1 matters for
    // thin images: 5000x2 would otherwise round to a height of 0.
    const double factor = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
    const auto fit = [&](std::uint32_t length) {
      return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(length * factor)));
    };
    image = triangle_scale(image, fit(width), fit(height));
  }
  auto encoded = encode_for_model(image, high);
  // The fallback sends the unscaled source, so it carries the source dimensions and not those of
  // the scaled raster.
  if (!encoded) encoded = Encoded{bytes, fallback_mime_type(*path), width, height};
  Json entry{{"detail", detail},
             {"height", height},
             {"image_url", "data:" + encoded->mime + ";base64," + base64_encode(encoded->bytes)},
             {"path", display_path(*path)},
             {"width", width}};
  if (verbose) {
    entry["sentWidth"] = encoded->width;
    entry["sentHeight"] = encoded->height;
    entry["sentBytes"] = encoded->bytes.size();
    entry["originalBytes"] = bytes.size();
  }
  if (resolved_from) entry["resolvedFrom"] = display_path(*resolved_from);
  return entry;
}

// Pairing by index is sound because view_image_files keeps the order of its paths and returns an
// error instead of skipping a failed image. A label that is not a string is dropped.
Json frame_image_source(const Json& images, const Json& frames) {
  Json entries = Json::array();
  for (std::size_t i = 0; i < std::min(images.size(), frames.size()); ++i) {
    const auto path = images[i].find("path");
    Json entry{{"index", i}, {"source", {{"image", path == images[i].end() ? Json(nullptr) : *path}}}};
    const auto label = frames[i].find("label");
    if (label != frames[i].end() && label->is_string()) entry["label"] = *label;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

// Levenshtein distance kept in a single row: after pass i, row[j] is the cost of turning the first
// i characters of a into the first j of b. "f10" against "f12" gives 1.
std::size_t snapshot_name_distance(std::string_view a, std::string_view b) {
  const auto scalars = [](std::string_view text) {
    std::vector<char32_t> out;
    while (!text.empty()) {
      const auto one = decode_utf8_char(text);
      out.push_back(one.code_point);
      // Removing at least one byte guarantees progress even if a decode reports length 0.
      text.remove_prefix(std::max<std::size_t>(1, one.length));
    }
    return out;
  };
  const auto left = scalars(a);
  const auto right = scalars(b);
  std::vector<std::size_t> row(right.size() + 1);
  for (std::size_t j = 0; j <= right.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= left.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= right.size(); ++j) {
      // Saves the previous pass's value before it is overwritten; the next column needs it as its
      // diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (left[i - 1] == right[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[right.size()];
}

// Takes either paths or a single path. Entries of paths that are not strings are skipped, and if
// none remain, path becomes required. A detail that is missing or not a string means "low".
Outcome view_image_files(const PathPolicy& roots, const Json& arguments) {
  std::optional<std::string> workdir;
  if (arguments.is_object() && arguments.contains("workdir") && arguments["workdir"].is_string()) {
    workdir = arguments["workdir"].get<std::string>();
  }
  std::string detail = "low";
  if (arguments.is_object() && arguments.contains("detail") && arguments["detail"].is_string()) {
    detail = arguments["detail"].get<std::string>();
  }
  std::vector<std::string> paths;
  if (arguments.is_object() && arguments.contains("paths") && arguments["paths"].is_array()) {
    for (const auto& path : arguments["paths"]) {
      if (path.is_string()) paths.push_back(path.get<std::string>());
    }
  }
  if (paths.empty()) {
    auto path = required_text_argument(arguments, "path");
    if (!path) return std::unexpected(tool_failed_error(std::move(path.error())));
    paths.push_back(std::move(*path));
  }
  if (paths.size() > kMaxImages) {
    return fail("TOO_MANY_IMAGES", "view_frames accepts at most " + std::to_string(kMaxImages) +
                                       " local images without AE. For a larger sheet connect AE and use frames with "
                                       "reference (the reference counts as one tile, maximum 12).");
  }
  const bool verbose = arguments.is_object() && arguments.value("verbose", Json(false)) == Json(true);
  Json images = Json::array();
  for (const auto& path : paths) {
    auto entry = view_one_image(roots, path, workdir, detail, verbose);
    if (!entry) return entry;
    images.push_back(std::move(*entry));
  }
  // A single image is returned flat, without an images array; view_frames_tool has to wrap it
  // again.
  if (images.size() == 1) {
    Json single = std::move(images[0]);
    single["ok"] = true;
    return single;
  }
  // Braced initialisers are evaluated left to right, so the count is read before images is moved.
  return Json{{"count", images.size()}, {"detail", detail}, {"images", std::move(images)}, {"ok", true}};
}

Outcome view_frames_tool(const PathPolicy& roots, const Json& arguments) {
  // Arguments that are not an object yield null here and fail the next check, so the later lookups
  // can rely on an object.
  const Json frames = arguments.is_object() ? arguments.value("frames", Json()) : Json();
  if (!frames.is_array() || frames.empty()) return fail("INVALID_ARGUMENT", "frames must contain local image sources.");
  // One flag gathers every condition, so any unsupported source, too many frames or a bad detail
  // gives the same message about what is accepted.
  bool valid = absent_or_null(arguments, "range") && absent_or_null(arguments, "reference") && frames.size() <= kMaxFrames;
  for (const auto& frame : frames) {
    if (!valid) break;
    valid = frame.is_object() && frame.contains("image") && frame["image"].is_string() &&
            !frame["image"].get_ref<const std::string&>().empty() && absent_or_null(frame, "time") &&
            absent_or_null(frame, "comp") && absent_or_null(frame, "video");
  }
  const Json detail = arguments.value("detail", Json());
  valid = valid && (detail.is_null() || detail == "high" || detail == "low");
  if (!valid) return fail("INVALID_ARGUMENT", std::string(kOnlyLocalFrames));
  Json paths = Json::array();
  for (const auto& frame : frames) paths.push_back(frame["image"]);
  // detail and verbose may be null here; view_image_files reads them as "low" and false.
  auto loaded = view_image_files(roots, Json{{"detail", detail}, {"paths", std::move(paths)},
                                             {"verbose", arguments.value("verbose", Json())}});
  if (!loaded) return loaded;
  Json images = loaded->contains("images") && (*loaded)["images"].is_array() ? (*loaded)["images"]
                                                                            : Json::array({*loaded});
  // Has to be built before images is moved into the answer below.
  Json entries = frame_image_source(images, frames);
  return Json{{"frames", std::move(entries)}, {"images", std::move(images)}, {"ok", true}};
}

// Does its file reading and decoding on the calling thread. Without a context the roots are built
// with no project directory.
CoreToolOutcome view_frames_blocking(const AppHandle& app, const std::optional<CoreToolContext>& context,
                                     const Json& arguments) {
  auto roots = core_path_roots(app, context ? context->aeProjectDirectory : std::nullopt);
  if (!roots) return std::unexpected(std::move(roots.error()));
  return view_frames_tool(*roots, arguments);
}

}  // namespace kiv
