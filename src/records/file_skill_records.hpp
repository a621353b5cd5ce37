/*
 * Declares plain request structs and, beside each, a describe_record overload that binds JSON keys
 * to its members. The overload is chosen by an empty std::type_identity tag, and because the tag's
 * template argument lives in kiv, argument-dependent lookup finds it from other namespaces too.
 * The descriptions hold only key names, member pointers and whether a key is required or optional;
 * limits on the values are not expressed here. A std::optional member is paired with optional()
 * and a plain one with required(), so a change to a member's type usually means a change to its
 * description.
 */
#pragma once

// Requests of the workspace snapshot, conversation and diagnostics exports, local and
// catalogue skills, plugin installation, the composer's local attachment store and the
// upload of attachments to the backend.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/decode.hpp"

namespace kiv {

struct SaveWorkspaceSnapshotRequest {
  // Held as raw JSON, so its inner structure is not described here. A default-constructed Json is
  // null.
  Json snapshot;
};

inline auto describe_record(std::type_identity<SaveWorkspaceSnapshotRequest>) {
  using R = SaveWorkspaceSnapshotRequest;
  // The first argument is the record's name as text. Renaming the struct does not change it, and
  // the compiler does not compare the two.
  return records::record<R>("SaveWorkspaceSnapshotRequest", records::required("snapshot", &R::snapshot));
}

struct ZindleSyncRequest {
  std::optional<std::string> kivVersion;
};

inline auto describe_record(std::type_identity<ZindleSyncRequest>) {
  using R = ZindleSyncRequest;
  return records::record<R>("ZindleSyncRequest", records::optional("kivVersion", &R::kivVersion));
}

struct ExportDiagnosticsRequest {
  std::optional<std::string> sessionId;
  // The optional around Json keeps "no value" apart from a held JSON null, which a bare Json could
  // not do.
  std::optional<Json> runtimeStatus;
  std::optional<Json> settings;
};

// The using-directive stays inside the function, so short names such as optional and required do
// not spread into kiv for everything that includes this header.
inline auto describe_record(std::type_identity<ExportDiagnosticsRequest>) {
  using R = ExportDiagnosticsRequest;
  using namespace records;
  return record<R>("ExportDiagnosticsRequest", optional("sessionId", &R::sessionId),
                   optional("runtimeStatus", &R::runtimeStatus), optional("settings", &R::settings));
}

// Where a plugin lies in its fetched source and what it is pinned to.
struct PluginLocation {
  // All four members are optional and independent: the description does not ask for gitRef
  // together with gitSha, nor for either of them.
  std::optional<std::string> pluginPath;
  std::optional<std::string> gitRef;
  std::optional<std::string> gitSha;
  std::optional<std::string> expectedName;
};

inline auto describe_record(std::type_identity<PluginLocation>) {
  using R = PluginLocation;
  using namespace records;
  return record<R>("PluginLocation", optional("pluginPath", &R::pluginPath), optional("gitRef", &R::gitRef),
                   optional("gitSha", &R::gitSha), optional("expectedName", &R::expectedName));
}

// One file the composer keeps a local copy of, with its content.
struct AttachmentImportRequest {
  std::string id;
  std::string name;
  std::optional<std::string> mimeType;
  // Described apart from bytes and not tied to bytes.size(); code that needs the two to agree has
  // to compare them itself.
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;
};

inline auto describe_record(std::type_identity<AttachmentImportRequest>) {
  using R = AttachmentImportRequest;
  using namespace records;
  // The compiler checks the member pointers but not the key strings. A misspelt key still compiles
  // and simply names a different JSON member.
  return record<R>("AttachmentImportRequest", required("id", &R::id), required("name", &R::name),
                   optional("mimeType", &R::mimeType), required("size", &R::size), required("bytes", &R::bytes));
}

struct SkillDeleteRequest {
  std::string skillId;
};

inline auto describe_record(std::type_identity<SkillDeleteRequest>) {
  using R = SkillDeleteRequest;
  return records::record<R>("SkillDeleteRequest", records::required("skillId", &R::skillId));
}

// Uses the same key as SkillDeleteRequest, but here the id may be left out, so readers must handle
// nullopt before using it.
struct LocalSkillFolderRequest {
  std::optional<std::string> skillId;
};

inline auto describe_record(std::type_identity<LocalSkillFolderRequest>) {
  using R = LocalSkillFolderRequest;
  return records::record<R>("LocalSkillFolderRequest", records::optional("skillId", &R::skillId));
}

// Has the members of BackendAttachmentUploadRequest plus kind. The two structs share no base, so a
// member meant for both has to be added to both structs and both descriptions.
struct BackendAttachmentDirectUploadRequest {
  std::string localPath;
  std::string filename;
  std::optional<std::string> mimeType;
  std::optional<std::string> purpose;
  std::optional<std::string> kind;
};

inline auto describe_record(std::type_identity<BackendAttachmentDirectUploadRequest>) {
  using R = BackendAttachmentDirectUploadRequest;
  using namespace records;
  return record<R>("BackendAttachmentDirectUploadRequest", required("localPath", &R::localPath),
                   required("filename", &R::filename), optional("mimeType", &R::mimeType),
                   optional("purpose", &R::purpose), optional("kind", &R::kind));
}

struct ExportConversationSessionRequest {
  std::string content;
  // Only content is required; a request without a target path, session or title is still complete
  // as far as the description goes.
  std::optional<std::string> targetPath;
  std::optional<std::string> sessionId;
  std::optional<std::string> title;
};

inline auto describe_record(std::type_identity<ExportConversationSessionRequest>) {
  using R = ExportConversationSessionRequest;
  using namespace records;
  return record<R>("ExportConversationSessionRequest", required("content", &R::content),
                   optional("targetPath", &R::targetPath), optional("sessionId", &R::sessionId),
                   optional("title", &R::title));
}

struct ZindleInstallRequest {
  std::string skillId;
  std::string version;
  // An install can be requested without a hash, so code that compares archives must first test
  // whether one was given.
  std::optional<std::string> archiveSha256;
};

inline auto describe_record(std::type_identity<ZindleInstallRequest>) {
  using R = ZindleInstallRequest;
  using namespace records;
  return record<R>("ZindleInstallRequest", required("skillId", &R::skillId), required("version", &R::version),
                   optional("archiveSha256", &R::archiveSha256));
}

struct DeleteAttachmentRequest {
  std::string localPath;
};

inline auto describe_record(std::type_identity<DeleteAttachmentRequest>) {
  using R = DeleteAttachmentRequest;
  return records::record<R>("DeleteAttachmentRequest", records::required("localPath", &R::localPath));
}

struct SkillEnableRequest {
  std::string skillId;
  // The key is described as required, so this initialiser matters for instances built in code,
  // where it avoids an indeterminate bool.
  bool enabled = false;
  std::optional<std::string> version;
  std::optional<std::string> source;
};

inline auto describe_record(std::type_identity<SkillEnableRequest>) {
  using R = SkillEnableRequest;
  using namespace records;
  return record<R>("SkillEnableRequest", required("skillId", &R::skillId), required("enabled", &R::enabled),
                   optional("version", &R::version), optional("source", &R::source));
}

struct BackendAttachmentUploadRequest {
  std::string localPath;
  std::string filename;
  std::optional<std::string> mimeType;
  std::optional<std::string> purpose;
};

inline auto describe_record(std::type_identity<BackendAttachmentUploadRequest>) {
  using R = BackendAttachmentUploadRequest;
  using namespace records;
  return record<R>("BackendAttachmentUploadRequest", required("localPath", &R::localPath),
                   required("filename", &R::filename), optional("mimeType", &R::mimeType),
                   optional("purpose", &R::purpose));
}

}  // namespace kiv
