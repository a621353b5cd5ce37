#pragma once

// Kiv-Server's memory records as the fake keeps them, per account: kind -> version and
// content (null: no content). An account is named by the bearer token of its requests.
//   GET    /api/memory          {"data": [{"kind", "version"}, ...]}
//   GET    /api/memory/<kind>   {"kind", "version", "content"} (version 0, content null when new)
//   PUT    /api/memory/<kind>   {"version", "content"}: applied only at the stored version,
//                               which it raises; else 409 with an error envelope
//   DELETE /api/memory/<kind>   {"version"}: likewise, leaving the content null
// Tests seed and read the records through the fake's own route:
//   PUT /__fake/memory          {"account", "kind", "version", "content"} sets one record
//   GET /__fake/memory?account=<token>   {<kind>: {"version", "content"}, ...}
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/kiv_server/fake_kiv_server.hpp"

namespace kiv::testing {

inline constexpr const char* kMemoryControlPath = "/__fake/memory";

class MemoryRoutes {
 public:
  // The reply to a request of the memory API; nothing for any other path.
  std::optional<ScriptedReply> answer(const RecordedRequest& request);
  // The reply to a request of kMemoryControlPath.
  ScriptedReply control(const RecordedRequest& request);

 private:
  struct Record {
    long long version = 0;
    std::optional<std::string> content;
  };
  using Account = std::map<std::string, Record>;

  ScriptedReply record_reply(const Account& account, const std::string& kind) const;
  ScriptedReply write(Account& account, const std::string& kind, const RecordedRequest& request);

  std::mutex mutex_;
  std::map<std::string, Account> accounts_;
};

}  // namespace kiv::testing
