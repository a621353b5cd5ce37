/*
 * Adds the server to a page address's query while keeping the fragment last.
 */
#include "shell/page_address.hpp"

#include "backend/percent_encode.hpp"

namespace kiv {

std::string page_address_with_server(std::string address, const std::optional<std::string>& server) {
  if (!server) return address;
  const auto fragment = address.find('#');
  const std::string tail = fragment == std::string::npos ? "" : address.substr(fragment);
  // Cut off before the search for `?`, which a fragment may contain: `p?a=1#x` with server `s`
  // gives `p?a=1&backend=s#x`.
  if (fragment != std::string::npos) address.resize(fragment);
  address += address.find('?') == std::string::npos ? '?' : '&';
  return address + "backend=" + encode_query_value(*server) + tail;
}

}  // namespace kiv
