#include "backend/curl_library.hpp"

#include "platform/shared_library.hpp"

namespace kiv {

std::expected<const CurlCalls*, std::string> curl_calls() {
  static const auto bound = bind_calls<CurlCalls>([](CurlCalls& calls) {
    static SharedLibrary library("libcurl.so.4");
    library.bind(calls.global_init, "curl_global_init");
    library.bind(calls.url, "curl_url");
    library.bind(calls.url_set, "curl_url_set");
    library.bind(calls.url_get, "curl_url_get");
    library.bind(calls.free, "curl_free");
    library.bind(calls.url_cleanup, "curl_url_cleanup");
    library.bind(calls.multi_remove_handle, "curl_multi_remove_handle");
    library.bind(calls.easy_cleanup, "curl_easy_cleanup");
    library.bind(calls.multi_cleanup, "curl_multi_cleanup");
    library.bind(calls.mime_free, "curl_mime_free");
    library.bind(calls.slist_free_all, "curl_slist_free_all");
    library.bind(calls.multi_wakeup, "curl_multi_wakeup");
    library.bind(calls.easy_getinfo, "curl_easy_getinfo");
    library.bind(calls.multi_perform, "curl_multi_perform");
    library.bind(calls.multi_info_read, "curl_multi_info_read");
    library.bind(calls.multi_poll, "curl_multi_poll");
    library.bind(calls.easy_init, "curl_easy_init");
    library.bind(calls.multi_init, "curl_multi_init");
    library.bind(calls.easy_setopt, "curl_easy_setopt");
    library.bind(calls.slist_append, "curl_slist_append");
    library.bind(calls.mime_init, "curl_mime_init");
    library.bind(calls.mime_addpart, "curl_mime_addpart");
    library.bind(calls.mime_name, "curl_mime_name");
    library.bind(calls.mime_data, "curl_mime_data");
    library.bind(calls.mime_headers, "curl_mime_headers");
    library.bind(calls.mime_filename, "curl_mime_filename");
    library.bind(calls.mime_type, "curl_mime_type");
    library.bind(calls.multi_add_handle, "curl_multi_add_handle");
    return library.error();
  });
  return bound.or_unavailable("libcurl is unavailable: ");
}

}  // namespace kiv
