/*
 * Fills one static table of libarchive functions on the first call; a failed load is kept too, so
 * it is not retried.
 */
#include "platform/archive_library.hpp"

#include "platform/shared_library.hpp"

namespace kiv {

std::expected<const ArchiveCalls*, std::string> archive_calls() {
  static const auto bound = bind_calls<ArchiveCalls>([](ArchiveCalls& calls) {
    static SharedLibrary library("libarchive.so.13");
    KIV_ARCHIVE_CALLS(KIV_BIND_CALL)
    return library.error();
  });
  return bound.or_unavailable("archives cannot be read: ");
}

}  // namespace kiv
