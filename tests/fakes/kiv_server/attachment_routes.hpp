#pragma once

// Attachments on the fake Kiv-Server and the object storage behind its presigned
// addresses: the presign answer a test chooses, the completion, the multipart upload,
// deletion and the image prompt design. The storage is a second loopback server that
// keeps an upload only when it carries the expected signature and no Kiv-Server header.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/kiv_server/fake_kiv_server.hpp"

namespace kiv::testing {

inline constexpr const char* kStorageSignatureHeader = "x-storage-signature";

struct AttachmentRoutes {
  int presign_status = 200;
  nlohmann::json presign_reply = nlohmann::json::object();
  // The completion's reply body; none: {"id", "sha256", "sizeBytes", "status": "ready"}.
  std::optional<std::string> complete_body{};
};

// The reply of an attachment or prompt route; none for any other request.
std::optional<ScriptedReply> attachment_route(const AttachmentRoutes& routes, const RecordedRequest& request);

struct ObjectStorageRules {
  std::string signature;  // the value the signature header must carry
  int status = 200;       // the answer to an upload that is kept
  bool stall = false;     // take the upload and never answer
};

class FakeObjectStorage {
 public:
  explicit FakeObjectStorage(ObjectStorageRules rules);
  FakeObjectStorage(const FakeObjectStorage&) = delete;
  FakeObjectStorage& operator=(const FakeObjectStorage&) = delete;

  std::string url(const std::string& path) const { return server_.base_url() + path; }
  void set_rules(ObjectStorageRules rules);
  // The bytes kept under the path, if an upload was kept there.
  std::optional<std::string> object(const std::string& path) const;
  void clear_objects();
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  ScriptedReply answer(const RecordedRequest& request);

  mutable std::mutex mutex_;
  ObjectStorageRules rules_;
  std::map<std::string, std::string> objects_;
  FakeBackend server_;  // last, so its threads stop before the rest goes
};

}  // namespace kiv::testing
