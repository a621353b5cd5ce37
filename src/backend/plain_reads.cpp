/*
 * Builds a client for one call and sends a GET through it; a client that cannot be built returns
 * its error before anything is sent.
 */
#include "backend/plain_reads.hpp"

namespace kiv {

BackendReply backend_plain_read(BackendCommandConfig config, std::string_view path, BackendLogin login,
                                const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  if (login == BackendLogin::not_required) return backend_get_public(*client, path);
  return backend_get(*client, path);
}

}  // namespace kiv
