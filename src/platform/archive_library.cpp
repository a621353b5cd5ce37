#include "platform/archive_library.hpp"

#include "platform/shared_library.hpp"

namespace kiv {

std::expected<const ArchiveCalls*, std::string> archive_calls() {
  static const auto bound = bind_calls<ArchiveCalls>([](ArchiveCalls& calls) {
    static SharedLibrary library("libarchive.so.13");
    library.bind(calls.error_string, "archive_error_string");
    library.bind(calls.entry_pathname, "archive_entry_pathname");
    library.bind(calls.entry_pathname_utf8, "archive_entry_pathname_utf8");
    library.bind(calls.entry_filetype, "archive_entry_filetype");
    library.bind(calls.entry_hardlink, "archive_entry_hardlink");
    library.bind(calls.entry_sparse_count, "archive_entry_sparse_count");
    library.bind(calls.entry_perm, "archive_entry_perm");
    library.bind(calls.read_data, "archive_read_data");
    library.bind(calls.entry_mtime_is_set, "archive_entry_mtime_is_set");
    library.bind(calls.entry_mtime, "archive_entry_mtime");
    library.bind(calls.entry_mtime_nsec, "archive_entry_mtime_nsec");
    library.bind(calls.read_new, "archive_read_new");
    library.bind(calls.read_free, "archive_read_free");
    library.bind(calls.read_support_format_tar, "archive_read_support_format_tar");
    library.bind(calls.read_append_filter, "archive_read_append_filter");
    library.bind(calls.read_open_fd, "archive_read_open_fd");
    library.bind(calls.read_next_header, "archive_read_next_header");
    library.bind(calls.entry_size_is_set, "archive_entry_size_is_set");
    library.bind(calls.entry_size, "archive_entry_size");
    library.bind(calls.entry_symlink, "archive_entry_symlink");
    library.bind(calls.read_data_block, "archive_read_data_block");
    library.bind(calls.read_support_filter_gzip, "archive_read_support_filter_gzip");
    library.bind(calls.read_open_filename, "archive_read_open_filename");
    return library.error();
  });
  return bound.or_unavailable("archives cannot be read: ");
}

}  // namespace kiv
