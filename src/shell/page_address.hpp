#pragma once

// The page's address as a shell opens it: with the Kiv-Server this run uses instead of the
// build's (KIV_SERVER_URL) as its `backend` query, which the page takes as its backend.
#include <optional>
#include <string>

namespace kiv {

// `address` with "backend=<server>" added to its query; unchanged without a server.
std::string page_address_with_server(std::string address, const std::optional<std::string>& server);

}  // namespace kiv
