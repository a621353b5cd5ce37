// Every command record in its positional form: its name and field count (the empty array's
// error), its declared order (a full array decodes to the same record as the object of the
// same keys and values) and its length (one more element is refused).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "record_testing.hpp"
#include "records/backend_account_records.hpp"
#include "records/backend_sign_in_records.hpp"
#include "records/file_skill_records.hpp"
#include "records/media_job_records.hpp"
#include "records/tool_runtime_records.hpp"

namespace kiv {
namespace {

// Results of decoding one record type from four inputs, each held as `ok` or the error text. Being
// free of the record type, it lets a single loop check them all.
struct PositionalOutcomes {
  std::string empty;
  std::string full;
  std::string one_more;
  std::string object;
  // Stays false unless both the positional and the keyed decode succeeded and gave equal records,
  // so a false value alone does not tell a failed decode from a wrong order.
  bool same_as_object = false;
};

// Runs the four decodes for one record type: the empty array, the full array, the full array with
// one element added, and the object with the same values. The caller must pass an object built
// from the same elements, or the comparison means nothing.
template <class R>
PositionalOutcomes positional_outcomes(const Json& full, const Json& object) {
  // The parameter is generic because the results passed to it have different types, one for each
  // `R`.
  auto text = [](const auto& decoded) { return decoded ? std::string("ok") : decoded.error(); };
  // The extra element goes on a copy, since `full` is decoded unchanged just below. As the
  // declared places before it hold valid values, the added null can only be reported as surplus
  // length, not as a bad value.
  Json longer = full;
  longer.push_back(nullptr);
  const auto by_position = records::decode<R>(full);
  const auto by_key = records::decode<R>(object);
  // The order of the values follows the members of `PositionalOutcomes`, four of which are texts
  // that could be swapped without a compile error. The `&&` chain reaches the two dereferences
  // only when both decodes hold a record.
  return {text(records::decode<R>(Json::array())), text(by_position), text(records::decode<R>(longer)),
          text(by_key), by_position && by_key && testing::same_value(*by_position, *by_key)};
}

// One row of the table: a record type, bound through a function pointer, with what is expected of
// its positional form.
struct PositionalCase {
  // Each instantiation of `positional_outcomes` has this same signature whatever its record type,
  // which is what allows different records in one array.
  PositionalOutcomes (*outcomes)(const Json& full, const Json& object);
  // Compared with the struct name inside the decoder's error text, so it has to match that text
  // exactly.
  std::string_view name;
  // The order matters: key i is paired with element i of `full`, so two keys swapped here put
  // values under the wrong names and the row fails.
  std::vector<std::string_view> keys;  // declared order
  // The values have to differ because equal ones would hide a wrong order: with `["x","x"]` for
  // `CopyItem`, swapping `from` and `to` would give the same record, while `["a","b"]` shows it.
  std::string_view full;               // one valid, distinct element per key
};

// Elements that are records themselves can use either form, as the layers of `Frame` do:
// `["a.png"]` is positional and the next one is an object. The first also shows that `Layer`
// decodes from its path alone, although it declares six keys, so its later places can be left off.
// A new row needs as many elements as keys, and the expected row count in the test below must grow
// with it.
const PositionalCase kRecords[] = {
    {positional_outcomes<AEReferenceLayersRequest>, "AEReferenceLayersRequest",
     {"serverRoot", "compName", "timeoutSeconds"}, R"(["r","c",1.5])"},
    {positional_outcomes<AEReferenceSnapshotRequest>, "AEReferenceSnapshotRequest",
     {"serverRoot", "compName", "timeoutSeconds"}, R"(["r","c",2.5])"},
    {positional_outcomes<AttachmentImportRequest>, "AttachmentImportRequest",
     {"id", "name", "mimeType", "size", "bytes"}, R"(["i","n","image/png",2,[1,2]])"},
    {positional_outcomes<AuthEmailRequest>, "AuthEmailRequest", {"email", "password", "displayName", "installationId"},
     R"(["e","p","d","i"])"},
    {positional_outcomes<AuthLogoutRequest>, "AuthLogoutRequest", {"refreshToken"}, R"(["r"])"},
    {positional_outcomes<AuthRefreshRequest>, "AuthRefreshRequest",
     {"refreshToken", "installationId", "expectedNativeSessionGeneration", "expectedUserId"}, R"(["r","i",3,"u"])"},
    {positional_outcomes<BackendAppConfigStateRequest>, "BackendAppConfigStateRequest",
     {"configVersion", "appVersion", "channel", "metadata"}, R"(["v","a","c",{"m":1}])"},
    {positional_outcomes<BackendAttachmentDeleteRequest>, "BackendAttachmentDeleteRequest", {"attachmentId"},
     R"(["a"])"},
    {positional_outcomes<BackendAttachmentDirectUploadRequest>, "BackendAttachmentDirectUploadRequest",
     {"localPath", "filename", "mimeType", "purpose", "kind"}, R"(["l","f","m","p","k"])"},
    {positional_outcomes<BackendAttachmentUploadRequest>, "BackendAttachmentUploadRequest",
     {"localPath", "filename", "mimeType", "purpose"}, R"(["l","f","m","p"])"},
    {positional_outcomes<BackendCommandConfig>, "BackendCommandConfig",
     {"billingTurnId", "baseUrl", "authorizationToken", "refreshToken", "installationId", "modelId"},
     R"(["b","u","a","r","i","m"])"},
    {positional_outcomes<BackendConversationPatchRequest>, "BackendConversationPatchRequest",
     {"id", "title", "titleSource", "expectedVersion", "status", "projectId", "projectName", "aepDisplayName",
      "metadata"},
     R"(["i","t","ts",3,"s","pi","pn","a",{"m":1}])"},
    {positional_outcomes<BackendCreateImageJobRequest>, "BackendCreateImageJobRequest",
     {"prompt", "clientJobId", "model", "size", "quality", "background", "transparent", "mode", "modeReason",
      "referenceAttachmentIds", "purpose", "promptElementId", "numImages", "reuse"},
     R"(["p","c","m",{"w":1},"q","b",true,"mo","mr",["r"],"pu","pe",2,[true,false,["x"]]])"},
    {positional_outcomes<BackendDesignImagePromptRequest>, "BackendDesignImagePromptRequest",
     {"brief", "purpose", "background", "referenceAttachmentIds", "elementHint", "size"},
     R"(["b","p","bg",["r"],"e",1024])"},
    {positional_outcomes<BackendDownloadImageJobResultRequest>, "BackendDownloadImageJobResultRequest",
     {"jobId", "url", "imageId", "attachmentId"}, R"(["j","u","i","a"])"},
    {positional_outcomes<BackendGetImageJobRequest>, "BackendGetImageJobRequest", {"jobId"}, R"(["j"])"},
    {positional_outcomes<BackendRegisterInstallationRequest>, "BackendRegisterInstallationRequest",
     {"deviceName", "appVersion", "platform", "channel", "metadata"}, R"(["d","a","p","c",{"m":1}])"},
    {positional_outcomes<BackendReleaseCheckRequest>, "BackendReleaseCheckRequest",
     {"platform", "arch", "channel", "currentVersion", "currentBuild"}, R"(["p","a","c","v",7])"},
    {positional_outcomes<BillingOrderCreateRequest>, "BillingOrderCreateRequest",
     {"packageKey", "customAmountMinor", "customCredits", "paymentType", "clientRequestId"},
     R"(["k",-100,5000,"card","c"])"},
    {positional_outcomes<BillingOrderListRequest>, "BillingOrderListRequest", {"limit"}, R"([20])"},
    {positional_outcomes<CopyFilesArgs>, "CopyFilesArgs", {"items", "overwrite"}, R"([[["a","b"]],true])"},
    {positional_outcomes<CopyItem>, "CopyItem", {"from", "to"}, R"(["a","b"])"},
    {positional_outcomes<CoreToolContext>, "CoreToolContext", {"aeProjectDirectory"}, R"(["/p"])"},
    {positional_outcomes<CreateRequest>, "CreateRequest",
     {"clientJobId", "prompt", "imageAttachmentId", "maxFaces", "textured", "purpose"},
     R"(["c","p","i",100,true,"pu"])"},
    {positional_outcomes<CreditsLedgerRequest>, "CreditsLedgerRequest", {"turnId", "limit", "cursor"},
     R"(["t",50,"c"])"},
    {positional_outcomes<DeleteAttachmentRequest>, "DeleteAttachmentRequest", {"localPath"}, R"(["l"])"},
    {positional_outcomes<DesktopBreloExchangeRequest>, "DesktopBreloExchangeRequest",
     {"sessionId", "ticket", "exchangeRequestId"}, R"(["s","t","e"])"},
    {positional_outcomes<DesktopBreloStartRequest>, "DesktopBreloStartRequest",
     {"client", "handoffChallenge", "handoffChallengeMethod", "appVersion", "platform", "intent", "passwordRecovery",
      "claimExistingKivProfile"},
     R"(["c","h","S256","v","p","login",true,false])"},
    {positional_outcomes<ExecuteKivCoreToolRequest>, "ExecuteKivCoreToolRequest",
     {"toolUseId", "toolName", "arguments", "localRunId", "idempotencyKey", "context"},
     R"(["u","t",{"a":1},"r","k",["/p"]])"},
    {positional_outcomes<ExecuteMcpAgentToolRequest>, "ExecuteMcpAgentToolRequest",
     {"toolUseId", "serverRoot", "toolName", "arguments", "timeoutSeconds", "localRunId", "idempotencyKey"},
     R"(["u","s","t",{"a":1},0.5,"r","k"])"},
    {positional_outcomes<ExportConversationSessionRequest>, "ExportConversationSessionRequest",
     {"content", "targetPath", "sessionId", "title"}, R"(["c","t","s","ti"])"},
    {positional_outcomes<ExportDiagnosticsRequest>, "ExportDiagnosticsRequest",
     {"sessionId", "runtimeStatus", "settings"}, R"(["s",{"r":1},{"s":2}])"},
    {positional_outcomes<FeedbackSubmitRequest>, "FeedbackSubmitRequest",
     {"type", "title", "message", "screenshotAttachmentIds", "attachmentIds", "context"},
     R"(["ty","ti","m",["s"],["a"],{"c":1}])"},
    {positional_outcomes<Frame>, "Frame", {"outputPath", "width", "height", "background", "layers"},
     R"(["o",640,360,"#000000",[["a.png"],{"path":"b.svg","x":3}]])"},
    {positional_outcomes<ImageReuseOptions>, "ImageReuseOptions", {"allow", "fresh", "excludeItemIds"},
     R"([true,false,["x"]])"},
    {positional_outcomes<KivSessionStoreRequest>, "KivSessionStoreRequest",
     {"session", "newLogin", "expectedNativeSessionGeneration"}, R"([{"t":1},true,9])"},
    {positional_outcomes<Layer>, "Layer", {"path", "x", "y", "scale", "opacity", "blendMode"},
     R"(["p",1,2,0.5,0.25,"screen"])"},
    {positional_outcomes<LocalSkillFolderRequest>, "LocalSkillFolderRequest", {"skillId"}, R"(["s"])"},
    {positional_outcomes<PluginLocation>, "PluginLocation", {"pluginPath", "gitRef", "gitSha", "expectedName"},
     R"(["p","r","s","n"])"},
    {positional_outcomes<ProfileAvatarUploadRequest>, "ProfileAvatarUploadRequest", {"filename", "mimeType", "bytes"},
     R"(["f","m",[0,255]])"},
    {positional_outcomes<ProfilePatchRequest>, "ProfilePatchRequest", {"displayName", "nickname", "avatarUrl"},
     R"(["d","n","a"])"},
    {positional_outcomes<ReadThumbnailRequest>, "ReadThumbnailRequest",
     {"path", "maxSize", "aeProjectDirectory", "sessionImagePaths"}, R"(["p",256,"d",["s"]])"},
    {positional_outcomes<RejectImageReuseRequest>, "RejectImageReuseRequest", {"itemId", "clientJobId"},
     R"(["i","c"])"},
    {positional_outcomes<RuntimeHelperRequest>, "RuntimeHelperRequest",
     {"helperPath", "command", "serverRoot", "timeoutSeconds"}, R"(["h","c","s",3])"},
    {positional_outcomes<SaveWorkspaceSnapshotRequest>, "SaveWorkspaceSnapshotRequest", {"snapshot"},
     R"([{"s":1}])"},
    {positional_outcomes<SkillDeleteRequest>, "SkillDeleteRequest", {"skillId"}, R"(["s"])"},
    {positional_outcomes<SkillEnableRequest>, "SkillEnableRequest", {"skillId", "enabled", "version", "source"},
     R"(["s",true,"v","src"])"},
    {positional_outcomes<WorkspaceImageLibrarySettings>, "WorkspaceImageLibrarySettings", {"contribute", "scope"},
     R"([true,"workspace"])"},
    {positional_outcomes<ZindleInstallRequest>, "ZindleInstallRequest", {"skillId", "version", "archiveSha256"},
     R"(["s","v","d"])"},
    {positional_outcomes<ZindleSyncRequest>, "ZindleSyncRequest", {"kivVersion"}, R"(["v"])"},
};

TEST(PositionalForm, EveryRecordHasItsNameCountAndDeclaredOrder) {
  // A row added or dropped without changing this number fails the test, so the table cannot shrink
  // unnoticed. EXPECT is enough here, as the loop does not depend on the count.
  EXPECT_EQ(std::size(kRecords), 50U);
  for (const auto& c : kRecords) {
    // The text is parsed once and the result used three ways: for its size, as the source of the
    // object's values and as the positional input.
    const auto full = Json::parse(c.full);
    // The loop below reads `full[i]` for each key, so a row with too few elements must stop the
    // test before that. A row with too many is caught here as well, since its last elements would
    // have no key.
    ASSERT_EQ(full.size(), c.keys.size()) << c.name;
    Json object = Json::object();
    // Builds the keyed twin of the array: for `CopyItem`, `["a","b"]` becomes
    // `{"from":"a","to":"b"}`. A key listed twice would overwrite its earlier value and leave the
    // object one entry short.
    for (std::size_t i = 0; i < c.keys.size(); ++i) object[std::string(c.keys[i])] = full[i];

    const auto count = c.keys.size();
    const auto outcomes = c.outcomes(full, object);
    // The count in the message comes from the decoder, so it checks the number of declared fields
    // apart from the row's own keys: `AuthEmailRequest` must say `4 elements` and
    // `AuthLogoutRequest` `1 element`. Length 0 also needs the first declared place to have no
    // default, because a place filled by default would move the reported number on.
    EXPECT_EQ(outcomes.empty, "invalid length 0, expected struct " + std::string(c.name) + " with " +
                                  std::to_string(count) + (count == 1 ? " element" : " elements"));
    // The array and the object are checked separately before the comparison, so a failed decode
    // shows its own error text instead of just a false `same_as_object`.
    EXPECT_EQ(outcomes.full, "ok") << c.name;
    EXPECT_EQ(outcomes.object, "ok") << c.name;
    // Catches what the two checks above cannot: when neighbouring fields have the same type, as
    // `email` and `password` do, a wrong order still decodes and only the values end up in the
    // wrong fields.
    EXPECT_TRUE(outcomes.same_as_object) << c.name << ": the positions do not follow the declared order";
    // The reported length is that of the whole array, one more than the declared fields: for the
    // four fields of `AuthEmailRequest` it is 5. This shows that a surplus element is refused even
    // when it is null.
    EXPECT_EQ(outcomes.one_more, "invalid length " + std::to_string(count + 1) + ", expected fewer elements in array")
        << c.name;
  }
}

}  // namespace
}  // namespace kiv
