// The checks every provider record passes: versioned JSON objects, candidates, and the
// conversion of a whole record with its portable configuration.
#include "corvane/discovery/records/record_checks.hpp"

#include <gtest/gtest.h>

#include "../support/test_providers.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/discovery/records/candidate_checks.hpp"
#include "corvane/discovery/records/stored_source_record.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::discovery {
namespace record_checks_test {

using source_providers::ProviderCandidate;
using testing::provider_record;
using testing::scripted_descriptor;

// Checks the rules that provider data must pass before it becomes a stored record, from single
// JSON values up to whole records. Two tables drive most of it: one feeds values to
// check_versioned_json_object, the other changes one candidate of three and runs
// check_provider_candidates over the list. Between them stand the mapping of preflight errors and
// the framing of digest fields. The last test puts whole records through validate_provider_record,
// where the same versioned object rules and size limits show up again under the names of the
// record's fields.
json::Value parsed(const std::string& text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  // EXPECT does not leave the function, so a text that fails to parse is reported and then
  // replaced by a default value.
  return value.value_or(json::Value());
}

// An object whose compact form is exactly `size` bytes: {"p":"...","version":1}.
json::Value object_of_size(std::size_t size) {
  // The fixed part, {"p":"","version":1}, takes 20 bytes and the x characters fill the rest: 65536
  // gives 65516 of them. A size below 20 would wrap around, as size_t is unsigned.
  return json::Value(
      json::Object{{"p", json::Value(std::string(size - 20, 'x'))}, {"version", json::Value(1)}});
}

struct VersionedCase {
  const char* name;
  json::Value value;
  // Empty when the value must pass, otherwise the complete error text.
  std::optional<std::string> failure;
};

class VersionedObjectTest : public ::testing::TestWithParam<VersionedCase> {};

TEST_P(VersionedObjectTest, OnlyObjectsWithANonNegativeIntegerVersionWithinTheLimitPass) {
  // The first argument is the label that opens the error text, the last the largest size allowed
  // in bytes.
  auto checked = check_versioned_json_object("provider_state", GetParam().value, 65536);
  if (!GetParam().failure) {
    EXPECT_TRUE(checked.has_value()) << checked.error();
  } else {
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), *GetParam().failure);
  }
}

const std::string not_versioned = "provider_state must be a versioned JSON object";

// The version is judged by its JSON type: 1.0 and "1" fail although they read as one, and
// 18446744073709551615, the largest unsigned 64-bit number, passes. The limit is inclusive, so
// 65536 bytes pass and 65537 fail, with a message of their own.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionedObjectTest,
    ::testing::Values(
        VersionedCase{"One", parsed(R"({"version": 1})"), std::nullopt},
        VersionedCase{"Largest", parsed(R"({"version": 18446744073709551615})"), std::nullopt},
        VersionedCase{"Float", parsed(R"({"version": 1.0})"), not_versioned},
        VersionedCase{"Negative", parsed(R"({"version": -1})"), not_versioned},
        VersionedCase{"Text", parsed(R"({"version": "1"})"), not_versioned},
        VersionedCase{"Missing", parsed("{}"), not_versioned},
        VersionedCase{"Array", parsed("[1]"), not_versioned},
        VersionedCase{"AtTheLimit", object_of_size(65536), std::nullopt},
        VersionedCase{"OverTheLimit", object_of_size(65537), "provider_state exceeds 65536 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreflightErrorTest, OnlyTheSubagentRefusalsKeepTheirText) {
  // For the two subagent refusals the text itself becomes the code, and here it is kept as the
  // message as well.
  EXPECT_EQ(map_preflight_error("item", "subagent_state_stale"),
            (PreflightError{"item", "subagent_state_stale", "subagent_state_stale"}));
  EXPECT_EQ(map_preflight_error("item", "subagent_skill_referenced").code,
            "subagent_skill_referenced");
  // Text that is not recognised gets the general code and stays readable as the message.
  EXPECT_EQ(map_preflight_error("item", "disk full"),
            (PreflightError{"item", "preflight_failed", "disk full"}));
  // A link inside the library's copy is named for what it is, with the text kept.
  const std::string linked =
      "cannot read center content: center content contains a redirected path";
  EXPECT_EQ(map_preflight_error("item", linked),
            (PreflightError{"item", "center_content_link", linked}));
}

TEST(DigestFieldTest, FieldsCannotRunIntoEachOtherAndAnEmptyFieldStillCounts) {
  // Feeds the fields in order into one digest, so the results below depend on how digest_field
  // marks where a field ends.
  auto digest_of = [](std::vector<std::string> fields) {
    base::Sha256 digest;
    for (const auto& field : fields) digest_field(digest, field);
    return digest.finish_hex();
  };
  // Joined plainly, both lists would be abc and hash alike. The length in front of each field
  // keeps 2, 1 apart from 1, 2.
  EXPECT_NE(digest_of({"ab", "c"}), digest_of({"a", "bc"}));
  EXPECT_EQ(digest_of({""}), base::sha256_hex(std::string(8, '\0')));
  // A field is hashed as its length in eight bytes, lowest byte first, followed by its content: 1
  // and then a, nine bytes in all. The explicit count is needed because the literal contains zero
  // bytes, at which the string would otherwise end.
  EXPECT_EQ(digest_of({"a"}), base::sha256_hex(std::string("\x01\0\0\0\0\0\0\0a", 9)));
}

// A candidate that passes as it is, so a row that changes one member has just that member to
// blame. Description and content hash are left unset, which is allowed.
ProviderCandidate candidate(const std::string& path) {
  ProviderCandidate candidate;
  candidate.name = path;
  candidate.relative_path = path;
  candidate.read_token = testing::versioned();
  return candidate;
}

struct CandidateCase {
  const char* name;
  // Applied to the third candidate only; the paths of the first two are a and b.
  std::function<void(ProviderCandidate&)> change;
  std::optional<std::string> failure;
};

class CandidateCheckTest : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(CandidateCheckTest, AFailingCandidateRejectsTheWholeRecord) {
  // The failing candidate comes third: the two before it are not taken either.
  std::vector<ProviderCandidate> candidates = {candidate("a"), candidate("b"), candidate("c")};
  GetParam().change(candidates[2]);
  auto checked = check_provider_candidates(scripted_descriptor("scripted"), "source", candidates);
  if (!GetParam().failure) {
    ASSERT_TRUE(checked.has_value()) << checked.error().message();
    // Success means that all three are returned.
    EXPECT_EQ(checked->size(), 3u);
    return;
  }
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind(), SourceLifecycleError::Kind::provider_contract);
  // text() holds the bare reason, without a prefix for the kind of error, which is why the kind is
  // checked separately.
  EXPECT_EQ(checked.error().text(), *GetParam().failure);
}

// These rows follow the shared constant if its wording changes; the messages spelled out in the
// table have to be edited by hand.
const std::string invalid_member(k_invalid_member_message);

// An optional text may be absent but not blank, and a description may hold up to 65536 bytes.
// DuplicatePath shows that paths are normalised before they are compared: a// becomes a, which the
// first candidate already has. A read token follows the versioned object rules with a smaller
// limit, 8192 bytes, so 8193 fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateCheckTest,
    ::testing::Values(
        CandidateCase{"Plain", [](ProviderCandidate&) {}, std::nullopt},
        CandidateCase{"LongestDescription",
                      [](ProviderCandidate& c) { c.description = std::string(65536, 'd'); },
                      std::nullopt},
        CandidateCase{"TooLongDescription",
                      [](ProviderCandidate& c) { c.description = std::string(65537, 'd'); },
                      invalid_member},
        CandidateCase{"BlankDescription", [](ProviderCandidate& c) { c.description = " \n"; },
                      invalid_member},
        CandidateCase{"BlankHash", [](ProviderCandidate& c) { c.content_hash = "  "; },
                      invalid_member},
        CandidateCase{"BlankName", [](ProviderCandidate& c) { c.name = "   "; }, invalid_member},
        CandidateCase{"UnsafePath", [](ProviderCandidate& c) { c.relative_path = "../up"; },
                      "unsafe source relative path: ../up"},
        CandidateCase{"DuplicatePath", [](ProviderCandidate& c) { c.relative_path = "a//"; },
                      "provider scripted returned a duplicate relative path"},
        CandidateCase{"TokenWithoutVersion",
                      [](ProviderCandidate& c) { c.read_token = parsed("{}"); },
                      "read_token must be a versioned JSON object"},
        CandidateCase{"TokenArray", [](ProviderCandidate& c) { c.read_token = parsed("[]"); },
                      "read_token must be a versioned JSON object"},
        CandidateCase{"TokenTooLarge",
                      [](ProviderCandidate& c) { c.read_token = object_of_size(8193); },
                      "read_token exceeds 8192 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CandidateCheckTest, NoCandidatesPassEvenWithoutDeclaredKinds) {
  auto descriptor = scripted_descriptor("scripted");
  // A descriptor without kinds is no error in itself when there is no candidate to check; the
  // answer is an empty list.
  descriptor.supported_kinds.clear();
  auto checked = check_provider_candidates(descriptor, "source", {});
  ASSERT_TRUE(checked.has_value());
  EXPECT_TRUE(checked->empty());
}

TEST(ValidateProviderRecordTest, IdentityTextsMustHoldMoreThanWhiteSpaceAndStayUntrimmed) {
  const auto descriptor = scripted_descriptor("scripted");
  auto record = provider_record("key", {"a"});
  // White space is only looked at to decide whether a text is blank; the name is stored with its
  // leading blanks.
  record.name = "  Indented";
  auto stored = validate_provider_record(descriptor, record);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->name, "  Indented");
  // The id comes from the provider id and the provider key, so the changed name has no influence
  // on it.
  EXPECT_EQ(stored->id, content_contracts::source_id("scripted", "key"));
  // Validation alone adds no portable configuration; that takes convert_provider_record, which
  // also has the index to export through.
  EXPECT_FALSE(stored->portable_configuration_json.has_value());

  record.revision = "   ";
  EXPECT_EQ(validate_provider_record(descriptor, record).error().text(), k_identity_required);
  // A fresh record removes the blank revision, so that the next failure has a single cause. The
  // same is done again before the metadata check.
  record = provider_record("key", {"a"});
  record.provider_state = parsed("{}");
  EXPECT_EQ(validate_provider_record(descriptor, record).error().text(),
            "provider_state must be a versioned JSON object");
  record = provider_record("key", {"a"});
  // One byte over the limit that provider_state has as well; the message names the field that
  // failed.
  record.metadata = object_of_size(65537);
  EXPECT_EQ(validate_provider_record(descriptor, record).error().text(),
            "metadata exceeds 65536 bytes");
}

}  // namespace record_checks_test
}  // namespace corvane::discovery
