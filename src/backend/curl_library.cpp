/*
 * Binds libcurl's functions once for the process, or tells why they are unavailable.
 */
#include "backend/curl_library.hpp"

#include "platform/shared_library.hpp"

namespace kiv {

std::expected<const CurlCalls*, std::string> curl_calls() {
  static const auto bound = bind_calls<CurlCalls>([](CurlCalls& calls) {
    // Static because the bound function pointers hold only while the library stays loaded.
    static SharedLibrary library("libcurl.so.4");
    KIV_CURL_CALLS(KIV_BIND_CALL)
    return library.error();
  });
  return bound.or_unavailable("libcurl is unavailable: ");
}

}  // namespace kiv
