#pragma once

// libcurl, opened when the first request is made: it brings some thirty libraries (TLS,
// HTTP/2, Kerberos, LDAP, SSH…) that a run which never reaches a server does not need.
#include <curl/curl.h>

#include <expected>
#include <string>

#include "platform/shared_library.hpp"

namespace kiv {

// Every function of the set, each named once (platform/shared_library.hpp).
#define KIV_CURL_CALLS(CALL) \
  CALL(library, curl_, global_init) \
  CALL(library, curl_, url) \
  CALL(library, curl_, url_set) \
  CALL(library, curl_, url_get) \
  CALL(library, curl_, free) \
  CALL(library, curl_, url_cleanup) \
  CALL(library, curl_, multi_remove_handle) \
  CALL(library, curl_, easy_cleanup) \
  CALL(library, curl_, multi_cleanup) \
  CALL(library, curl_, mime_free) \
  CALL(library, curl_, slist_free_all) \
  CALL(library, curl_, multi_wakeup) \
  CALL(library, curl_, easy_getinfo) \
  CALL(library, curl_, multi_perform) \
  CALL(library, curl_, multi_info_read) \
  CALL(library, curl_, multi_poll) \
  CALL(library, curl_, easy_init) \
  CALL(library, curl_, multi_init) \
  CALL(library, curl_, easy_setopt) \
  CALL(library, curl_, slist_append) \
  CALL(library, curl_, mime_init) \
  CALL(library, curl_, mime_addpart) \
  CALL(library, curl_, mime_name) \
  CALL(library, curl_, mime_data) \
  CALL(library, curl_, mime_headers) \
  CALL(library, curl_, mime_filename) \
  CALL(library, curl_, mime_type) \
  CALL(library, curl_, multi_add_handle)

struct CurlCalls {
  KIV_CURL_CALLS(KIV_DECLARE_CALL)
};

// The functions, opened on the first call (later calls share them); the loader's message
// when this system lacks libcurl.
std::expected<const CurlCalls*, std::string> curl_calls();

}  // namespace kiv
