#include "backend/curl_library.hpp"

#include "platform/shared_library.hpp"

namespace kiv {

const CurlCalls* curl_calls() {
  static const CurlCalls* const calls = []() -> const CurlCalls* {
    static SharedLibrary library("libcurl.so.4");
    static CurlCalls bound;
    library.bind(bound.global_init, "curl_global_init");
    library.bind(bound.url, "curl_url");
    library.bind(bound.url_set, "curl_url_set");
    library.bind(bound.url_get, "curl_url_get");
    library.bind(bound.free, "curl_free");
    library.bind(bound.url_cleanup, "curl_url_cleanup");
    library.bind(bound.multi_remove_handle, "curl_multi_remove_handle");
    library.bind(bound.easy_cleanup, "curl_easy_cleanup");
    library.bind(bound.multi_cleanup, "curl_multi_cleanup");
    library.bind(bound.mime_free, "curl_mime_free");
    library.bind(bound.slist_free_all, "curl_slist_free_all");
    library.bind(bound.multi_wakeup, "curl_multi_wakeup");
    library.bind(bound.easy_getinfo, "curl_easy_getinfo");
    library.bind(bound.multi_perform, "curl_multi_perform");
    library.bind(bound.multi_info_read, "curl_multi_info_read");
    library.bind(bound.multi_poll, "curl_multi_poll");
    library.bind(bound.easy_init, "curl_easy_init");
    library.bind(bound.multi_init, "curl_multi_init");
    library.bind(bound.easy_setopt, "curl_easy_setopt");
    library.bind(bound.slist_append, "curl_slist_append");
    library.bind(bound.mime_init, "curl_mime_init");
    library.bind(bound.mime_addpart, "curl_mime_addpart");
    library.bind(bound.mime_name, "curl_mime_name");
    library.bind(bound.mime_data, "curl_mime_data");
    library.bind(bound.mime_headers, "curl_mime_headers");
    library.bind(bound.mime_filename, "curl_mime_filename");
    library.bind(bound.mime_type, "curl_mime_type");
    library.bind(bound.multi_add_handle, "curl_multi_add_handle");
    return library.error().empty() ? &bound : nullptr;
  }();
  return calls;
}

}  // namespace kiv
