#pragma once

// The Zindle catalogue as the fake Kiv-Server serves it for one Skill version: the
// catalogue, the Skill record (with its cover URL), the version's manifest and archive,
// the install-state report and the sync check.
#include <optional>
#include <string>

#include "fakes/kiv_server/fake_kiv_server.hpp"

namespace kiv::testing {

struct ZindlePackage {
  std::string skill_id;
  std::string version;
  std::string archive;    // the gzip tar bytes
  std::string cover_url;  // empty: the record names no cover
};

// The reply of a Zindle route for the package; none for any other request.
std::optional<ScriptedReply> zindle_route(const ZindlePackage& package, const RecordedRequest& request);

}  // namespace kiv::testing
