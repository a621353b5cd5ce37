#pragma once

// The conversations and responses Kiv-Server keeps for the signed-in user: listing them,
// reading one response and changing one conversation. Nothing is kept here; the replies
// go back unchanged. Blocking calls.
#include <optional>
#include <string>

#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "records/backend_account_records.hpp"

namespace kiv {

// "/api/conversations" with the query parts in the order archived, page, cursor.
std::string conversation_list_path(const std::optional<std::string>& archived, std::optional<bool> page,
                                   const std::optional<std::string>& cursor);

BackendReply backend_list_conversations(BackendCommandConfig config, const std::optional<std::string>& archived,
                                        std::optional<bool> page, const std::optional<std::string>& cursor,
                                        const BackendClientOptions& options = {});
BackendReply backend_list_conversation_responses(BackendCommandConfig config, const std::string& conversation_id,
                                                 const BackendClientOptions& options = {});
BackendReply backend_get_response(BackendCommandConfig config, const std::string& response_id,
                                  const BackendClientOptions& options = {});

// The present fields of the patch; `titleSource` travels as `source`.
Json conversation_patch_body(const BackendConversationPatchRequest& request);

BackendReply backend_patch_conversation(BackendCommandConfig config, const BackendConversationPatchRequest& request,
                                        const BackendClientOptions& options = {});

}  // namespace kiv
