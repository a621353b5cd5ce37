/*
 * Checks that writing an image library scope into a JSON object stores the variant's text under
 * `scope`, replaces the number held there and leaves `contribute` alone.
 */
#include <gtest/gtest.h>

#include "records/media_job_records.hpp"

namespace kiv {
namespace {

TEST(ImageLibraryScopeField, WritesVariantTextReplacingEarlierScope) {
  struct Case {
    ImageLibraryScope scope;
    const char* text;
  };
  for (const Case c : {Case{ImageLibraryScope::shared, "shared"}, Case{ImageLibraryScope::workspace, "workspace"}}) {
    Json object = {{"contribute", true}, {"scope", 7}};
    serialize_image_library_scope_field(object, c.scope);
    EXPECT_EQ(object, (Json{{"contribute", true}, {"scope", c.text}}));
  }
}

}  // namespace
}  // namespace kiv
