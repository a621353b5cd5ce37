#pragma once

// Email accounts at Kiv-Server: register, sign in, sign out and read the signed-in user.
// Each call makes one request and hands the decoded reply back unchanged; nothing is
// stored here (the page stores a session through save_kiv_session). Blocking calls.
#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "records/backend_account_records.hpp"
#include "records/backend_sign_in_records.hpp"

namespace kiv {

BackendReply backend_auth_email_register(BackendCommandConfig config, const AuthEmailRequest& request,
                                         const BackendClientOptions& options = {});
BackendReply backend_auth_email_login(BackendCommandConfig config, const AuthEmailRequest& request,
                                      const BackendClientOptions& options = {});
BackendReply backend_auth_logout(BackendCommandConfig config, const AuthLogoutRequest& request,
                                 const BackendClientOptions& options = {});
BackendReply backend_auth_me(BackendCommandConfig config, const BackendClientOptions& options = {});

// POST of a JSON body without the login requirement: the sign-in calls need no token.
BackendReply post_without_login(const BackendClient& client, std::string_view path, const Json& body,
                                HttpHeaders headers = {});

}  // namespace kiv
