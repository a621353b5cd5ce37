// Backend connection settings and the sign-in, profile, release, installation and
// attachment-removal requests.
#include <gtest/gtest.h>

#include "record_testing.hpp"
#include "records/backend_sign_in_records.hpp"

namespace kiv {
namespace {

using testing::decoded;
using testing::outcome;

// Each alias fixes the record type of `outcome`, so a table row picks its decoder by name and gets
// back either `ok` or the error text.
constexpr auto config = outcome<BackendCommandConfig>;
constexpr auto email = outcome<AuthEmailRequest>;
constexpr auto brelo_start = outcome<DesktopBreloStartRequest>;
constexpr auto profile_patch = outcome<ProfilePatchRequest>;
// The `currentBuild` rows mark the edges of an unsigned 64-bit field: 18446744073709551615 is
// accepted, while one more no longer fits an integer, is read as floating point and is refused by
// its kind rather than its range.
constexpr auto release_check = outcome<BackendReleaseCheckRequest>;
constexpr auto installation = outcome<BackendRegisterInstallationRequest>;
constexpr auto attachment_delete = outcome<BackendAttachmentDeleteRequest>;

// Object entries are checked in key byte order, so with `baseUrl` 5 and `authorizationToken` 7 the
// error names 7, and the missing `installationId` is not reached. In the positional form a bad
// element is reported before a surplus one: seven elements with a 5 in sixth place give the type
// error, not the length error. Undeclared keys such as `debug` are ignored whatever they hold, and
// `BaseUrl` or `base_url` does not stand in for `baseUrl`.
const testing::DecodeCase kSignInCases[] = {
    // connection settings: the first missing required key in declared order
    {config, R"({"baseUrl":"u","installationId":"i"})", "missing field `modelId`"},
    {config, R"({})", "missing field `baseUrl`"},
    {config, R"({"baseUrl":"u","modelId":"m"})", "missing field `installationId`"},
    {config, R"({"BaseUrl":"u","base_url":"u","installationId":"i","modelId":"m"})", "missing field `baseUrl`"},
    {config, R"({"baseUrl":null,"installationId":"i","modelId":"m"})", "invalid type: null, expected a string"},
    {config, R"({"baseUrl":"","installationId":"","modelId":"","debug":[1,{}]})", "ok"},
    {config, R"({"baseUrl":5,"authorizationToken":7})", "invalid type: integer `7`, expected a string"},
    {config, R"(["b","u","a","r","i"])", "invalid length 5, expected struct BackendCommandConfig with 6 elements"},
    {config, R"([null,"u",null,null,"i","m",null])", "invalid length 7, expected fewer elements in array"},
    {config, R"([null,"u",null,null,"i","m",null,5])", "invalid length 8, expected fewer elements in array"},
    {config, R"([null,"u",null,null,"i",5,null])", "invalid type: integer `5`, expected a string"},
    {config, R"("https://kiv.example")",
     "invalid type: string \"https://kiv.example\", expected struct BackendCommandConfig"},
    // sign-in
    {email, R"({"email":"e"})", "missing field `password`"},
    {email, R"({"email":"e","password":"p","displayName":null})", "ok"},
    {email, R"(true)", "invalid type: boolean `true`, expected struct AuthEmailRequest"},
    {brelo_start, R"({"client":"c","handoffChallenge":"h","handoffChallengeMethod":"S256","appVersion":"v",
                      "platform":"p","passwordRecovery":"true"})",
     "invalid type: string \"true\", expected a boolean"},
    {brelo_start, R"({"client":"c","handoffChallenge":"h","handoffChallengeMethod":"S256","appVersion":"v"})",
     "missing field `platform`"},
    {brelo_start, R"(["c","h","S256","v","p",null,null])",
     "invalid length 7, expected struct DesktopBreloStartRequest with 8 elements"},
    // profile, release, installation, attachments
    {profile_patch, R"({})", "ok"},
    {profile_patch, R"({"nickname":1})", "invalid type: integer `1`, expected a string"},
    {release_check, R"({"currentBuild":0})", "ok"},
    {release_check, R"({"currentBuild":18446744073709551615})", "ok"},
    {release_check, R"({"currentBuild":-1})", "invalid value: integer `-1`, expected u64"},
    {release_check, R"({"currentBuild":1.0})", "invalid type: floating point `1.0`, expected u64"},
    {release_check, R"({"currentBuild":"12"})", "invalid type: string \"12\", expected u64"},
    {release_check, R"({"currentBuild":18446744073709551616})",
     "invalid type: floating point `1.8446744073709552e19`, expected u64"},
    {installation, R"({"metadata":null})", "ok"},
    {attachment_delete, R"({"attachmentId":""})", "ok"},
    {attachment_delete, R"({"attachmentID":"a"})", "missing field `attachmentId`"},
};

TEST(BackendSignInRecords, CasesGiveTheRecordOrTheExactError) {
  for (const auto& c : kSignInCases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row, and the
    // printed input tells which row it was.
    EXPECT_EQ(c.decode(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(BackendSignInRecords, AbsentTextsAndFlagsStayApartFromEmptyOnes) {
  const auto settings = decoded<BackendCommandConfig>(
      R"({"baseUrl":"https://kiv.example","authorizationToken":null,"refreshToken":"","installationId":"i",
          "modelId":"m"})");
  EXPECT_EQ(settings.baseUrl, "https://kiv.example");
  EXPECT_FALSE(settings.billingTurnId);
  EXPECT_FALSE(settings.authorizationToken);
  // An absent token would not equal an optional holding an empty string, so this keeps `""` apart
  // from the null `authorizationToken` above.
  EXPECT_EQ(settings.refreshToken, std::optional<std::string>(""));

  // The last three places are `intent`, `passwordRecovery` and `claimExistingKivProfile`; the
  // nulls hold the places of absent values, since a shorter array is refused.
  const auto start = decoded<DesktopBreloStartRequest>(R"(["c","h","S256","v","p",null,false,null])");
  EXPECT_FALSE(start.intent);
  // A plain truth test would pass for an absent flag as well, so the comparison is with an
  // optional that holds false.
  EXPECT_EQ(start.passwordRecovery, std::optional<bool>(false));
  EXPECT_FALSE(start.claimExistingKivProfile);

  // This value is 2^64 - 1, which a double cannot hold exactly, so a detour through floating point
  // would change it.
  EXPECT_EQ(decoded<BackendReleaseCheckRequest>(R"({"currentBuild":18446744073709551615})").currentBuild,
            std::optional<std::uint64_t>(18446744073709551615U));
}

TEST(BackendSignInRecords, InstallationMetadataIsHeldUnchangedAndNullIsAbsent) {
  for (const auto* value : {R"(1024)", R"("big")", R"({"b":[1,2.5,null]})"}) {
    // The value's JSON text is pasted into the object, so each entry of the list must be valid
    // JSON by itself, quotes included.
    const auto request = decoded<BackendRegisterInstallationRequest>(std::string(R"({"metadata":)") + value + "}");
    EXPECT_EQ(request.metadata, std::optional<Json>(Json::parse(value)));
  }
  // Only a null standing for the whole metadata means absent; the null inside the `b` list above
  // is kept as part of the value.
  EXPECT_FALSE(decoded<BackendRegisterInstallationRequest>(R"({"metadata":null})").metadata);
  EXPECT_FALSE(decoded<BackendRegisterInstallationRequest>(R"([null,null,null,null,null])").metadata);
}

}  // namespace
}  // namespace kiv
