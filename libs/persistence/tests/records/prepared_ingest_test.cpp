/*
 * Pins the stored form of PreparedIngest, a record that nests a center, an artifact and an
 * optional version. The tests share sample_ingest and k_head, which hold the same four required
 * fields as a record and as text, and each test adds its own ending for the three optional git
 * fields. They cover the null and filled forms, positional arrays of different lengths, the key
 * style of the nested center and a path that cannot be written.
 */
#include "corvane/persistence/records/prepared_ingest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "record_test_support.hpp"

namespace corvane::persistence {
namespace prepared_ingest_test {

using testing::decode_message;
using testing::expect_round_trip;

constexpr std::string_view k_hash =
    "v2-0000000000000000000000000000000000000000000000000000000000000001";

// The operation id and the hash each appear in more than one place, and the copies have to agree
// with k_head. The git fields are left empty for the tests to fill.
PreparedIngest sample_ingest() {
  PreparedIngest ingest;
  ingest.operation_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  ingest.center = {"c-1", ContentKind::skill, "my-skill", std::string(k_hash), "item-9"};
  ingest.origin_item_id = "item-9";
  ingest.artifact = {ingest.operation_id, std::string(k_hash), ".staging/op/v2-1", "sha256/v2-1"};
  return ingest;
}

// The text stops after the artifact without the closing brace of the record, so whoever uses it
// must add the remaining fields, if any, and the brace.
constexpr std::string_view k_head =
    R"({"operation_id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",)"
    R"("center":{"id":"c-1","kind":"skill","name":"my-skill",)"
    R"("artifactHash":"v2-0000000000000000000000000000000000000000000000000000000000000001",)"
    R"("originItemId":"item-9"},"origin_item_id":"item-9",)"
    R"("artifact":{"operation_id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",)"
    R"("artifact_hash":"v2-0000000000000000000000000000000000000000000000000000000000000001",)"
    R"("staged_path":".staging/op/v2-1","final_path":"sha256/v2-1"})";

TEST(PreparedIngest, WithoutGitTheOptionalFieldsAreWrittenAsNull) {
  expect_round_trip(sample_ingest(), std::string(k_head) +
                                         R"(,"git_executable":null,)"
                                         R"("previous_version_ref":null,"version":null})");
}

TEST(PreparedIngest, RecordedVersionRoundTrips) {
  PreparedIngest ingest = sample_ingest();
  ingest.git_executable = "/usr/bin/git";
  ingest.previous_version_ref = "abc123";
  ingest.version =
      PreparedIngestVersion{"v-1", "c-1", std::string(k_hash), "def456", "baseline", -5};
  expect_round_trip(ingest,
                    std::string(k_head) +
                        R"(,"git_executable":"/usr/bin/git","previous_version_ref":"abc123",)"
                        R"("version":{"id":"v-1","center_id":"c-1","artifact_hash":")" +
                        std::string(k_hash) +
                        R"(","git_revision":"def456","reason":"baseline","created_at":-5}})");
}

TEST(PreparedIngest, ArrayFormTakesFourToSevenValues) {
  const std::string center =
      R"(["c-1","skill","my-skill","v2-0000000000000000000000000000000000000000000000000000000000000001","item-9"])";
  const std::string artifact =
      R"(["0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","v2-0000000000000000000000000000000000000000000000000000000000000001",".staging/op/v2-1","sha256/v2-1"])";
  // Ends without a bracket, so the same four values can be closed as they are or extended with a
  // fifth. The nested center and artifact are positional as well.
  const std::string four =
      R"(["0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",)" + center + R"(,"item-9",)" + artifact;
  auto read = decode_stored_record<PreparedIngest>(four + "]");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, sample_ingest());

  // Optional values are filled from the left: the fifth place is git_executable, and the places
  // after it stay empty.
  auto five = decode_stored_record<PreparedIngest>(four + R"(,"/usr/bin/git"])");
  ASSERT_TRUE(five.has_value()) << five.error().to_string();
  EXPECT_EQ(five->git_executable, std::filesystem::path("/usr/bin/git"));
  EXPECT_FALSE(five->version.has_value());

  // Without the artifact only three values remain, one short of the minimum. The message names the
  // full count of seven, not the four that would pass.
  EXPECT_EQ(decode_message<PreparedIngest>(R"(["0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",)" + center +
                                           R"(,"item-9"])"),
            "invalid length 3, expected struct PreparedIngest with 7 elements");
}

TEST(PreparedIngest, CenterKeepsItsCamelCaseKeys) {
  std::string text(k_head);
  const std::string camel = R"("artifactHash":"v2-)";
  // Only the center uses the camel case key, so this first match renames the key there and leaves
  // artifact_hash in the artifact alone. The read then reports the expected key as missing, not
  // the new one as unknown.
  text.replace(text.find(camel), camel.size(), R"("artifact_hash":"v2-)");
  EXPECT_EQ(decode_message<PreparedIngest>(text + "}"), "missing field `artifactHash`");
}

TEST(PreparedIngest, NonUtf8GitPathFailsTheWrite) {
  PreparedIngest ingest = sample_ingest();
  // The byte 0xFF cannot occur in valid UTF-8. The escape ends before the i, which is not a hex
  // digit, so the name is g, that byte, then it.
  ingest.git_executable = std::filesystem::path(std::string("/usr/bin/g\xffit"));
  auto text = encode_stored_record(ingest);
  ASSERT_FALSE(text.has_value());
  // The write itself must fail, so no text with a replaced or dropped byte can come out of it.
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace prepared_ingest_test
}  // namespace corvane::persistence
