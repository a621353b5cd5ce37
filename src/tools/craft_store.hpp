#pragma once

// The per-account file of craft candidates (observations the agent records about how the
// user works) and every operation on it. One process-wide lock serialises each
// read-modify-write of any account's file; the file is always rewritten whole and
// atomically, so a failed write leaves the previous file in place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::uintmax_t kMaxCraftCandidateFileBytes = 64ULL * 1024 * 1024;

// <root>/accounts/<trimmed account>/craft-candidates.jsonl, refused when linked.
std::expected<std::filesystem::path, std::string> craft_candidates_path(const std::filesystem::path& root,
                                                                        std::string_view account);

// Every non-blank line as one JSON value, in file order; a missing file is the empty list.
std::expected<std::vector<Json>, std::string> read_craft_candidates(const std::filesystem::path& file);

std::expected<std::string, std::string> encode_jsonl_lines(const std::vector<Json>& values);

// SHA-256 (lower-case hex) of the compact [userDoing, kivDid, userExpects].
std::string craft_candidate_fields_text(const Json& record);

struct CraftRecording {
  const Json& arguments;
  const Json& craft;  // the request's craft context: aeState, consultedRuleIds
  std::string run_id;
  std::string session_id;
};

// True when the candidate was added, false for a duplicate within the session.
std::expected<bool, std::string> record_craft_candidate(const std::filesystem::path& root, std::string_view account,
                                                        const CraftRecording& recording);

// The whole suggest_craft answer once the caller has checked the run and session: an
// agent other than "main" records nothing.
bool craft_agent_may_record(const Json& craft);
Json craft_not_main_agent_answer();
std::expected<Json, std::string> suggest_craft_answer(const std::filesystem::path& root, std::string_view account,
                                                      const CraftRecording& recording);

std::expected<std::size_t, std::string> count_craft_candidates(const std::filesystem::path& root,
                                                              std::string_view account);

// Loads an account's candidates under the store lock (the upload's read).
std::expected<std::vector<Json>, std::string> load_craft_candidates(const std::filesystem::path& root,
                                                                   std::string_view account);

Json candidate_for_upload(const Json& record);

// True when an upload's failure text is a backend envelope whose status says the sent
// candidates were refused for good.
bool candidate_status_field(std::string_view failure_text);

std::expected<void, std::string> mark_craft_candidates_synced(const std::filesystem::path& root,
                                                              std::string_view account, const std::vector<Json>& sent,
                                                              const Json& reply);

std::expected<void, std::string> record_craft_sync_error(const std::filesystem::path& root, std::string_view account,
                                                         const Json& sent);

}  // namespace kiv
