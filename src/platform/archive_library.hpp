#pragma once

// libarchive, opened when the first archive is read: with its compression and XML
// libraries it is eight libraries that a run which installs nothing does not need.
#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <string>

#include "platform/shared_library.hpp"

namespace kiv {

// Every function of the set, each named once (platform/shared_library.hpp).
#define KIV_ARCHIVE_CALLS(CALL) \
  CALL(library, archive_, error_string) \
  CALL(library, archive_, entry_pathname) \
  CALL(library, archive_, entry_pathname_utf8) \
  CALL(library, archive_, entry_filetype) \
  CALL(library, archive_, entry_hardlink) \
  CALL(library, archive_, entry_sparse_count) \
  CALL(library, archive_, entry_perm) \
  CALL(library, archive_, read_data) \
  CALL(library, archive_, entry_mtime_is_set) \
  CALL(library, archive_, entry_mtime) \
  CALL(library, archive_, entry_mtime_nsec) \
  CALL(library, archive_, read_new) \
  CALL(library, archive_, read_free) \
  CALL(library, archive_, read_support_format_tar) \
  CALL(library, archive_, read_append_filter) \
  CALL(library, archive_, read_open_fd) \
  CALL(library, archive_, read_next_header) \
  CALL(library, archive_, entry_size_is_set) \
  CALL(library, archive_, entry_size) \
  CALL(library, archive_, entry_symlink) \
  CALL(library, archive_, read_data_block) \
  CALL(library, archive_, read_support_filter_gzip) \
  CALL(library, archive_, read_open_filename)

struct ArchiveCalls {
  KIV_ARCHIVE_CALLS(KIV_DECLARE_CALL)
};

// The functions, opened on the first call (later calls share them); the loader's message
// when this system lacks libarchive.
std::expected<const ArchiveCalls*, std::string> archive_calls();

// The functions, for code that has already had archive_calls() succeed.
inline const ArchiveCalls& libarchive() { return **archive_calls(); }

}  // namespace kiv
