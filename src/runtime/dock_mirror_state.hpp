#pragma once

// What the Dock mirror remembers between reconciles. The per-user file state holds it and
// guards it with its lock; the reconcile routines of dock_mirror.hpp read and change it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kiv {

// A Dock file's last-write time and size; absent when the file does not exist.
struct DockFileStamp {
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanos = 0;
  std::uint64_t size = 0;
  bool operator==(const DockFileStamp&) const = default;
};

// What a reconcile saw of both Dock files and whose they were.
struct DockMirrorStamps {
  std::optional<DockFileStamp> account;
  std::string owner;
  std::optional<DockFileStamp> bridge;
};

// The Dock mirror's part of the per-user file state; guarded by that state's lock.
struct DockMirrorState {
  std::filesystem::path bridge_dir;
  std::optional<DockMirrorStamps> observed;  // stamps of the last successful reconcile
  std::optional<std::string> owner;          // the account the page last named, as passed
};

}  // namespace kiv
