/*
 * Checks the JSON form of a pending sync record, the rules its validate method applies, and the
 * matching of a history lookup to the account and revision asked for. One builder gives a minimal
 * record and another fills in the optional parts; the text tests serialize one of them, edit the
 * string and compare the reader's answer with an expected code. Reading and validating are
 * separate steps: the reader takes format version 255, while validate refuses 3.
 */
#include "corvane/host_services/snapshot_git/pending_sync_record.hpp"

#include <gtest/gtest.h>

#include "snapshot_test_support.hpp"

namespace corvane::host_services {
namespace {

using testing::test_binding;

// Revisions are 40 lower-case hex digits (39 + 1), digests 64 and device ids 32. The two revisions
// differ, so swapping local state and candidate shows up in a comparison.
const std::string k_local = std::string(39, 'a') + "1";
const std::string k_candidate = std::string(39, 'b') + "2";
const std::string k_digest = std::string(64, 'd');
const std::string k_device = std::string(32, 'e');

SnapshotPendingSync plain_record() {
  SnapshotPendingSync record;
  record.binding = test_binding();
  record.device_id = k_device;
  record.local_revision = k_local;
  record.candidate = k_candidate;
  return record;
}

// Version 2 goes with the review set further down: validate refuses version 2 without an intent
// and version 1 with one, so the two have to change together.
SnapshotPendingSync full_record() {
  SnapshotPendingSync record = plain_record();
  record.format_version = 2;
  record.previous = SnapshotSyncBaseline{test_binding(), {k_local, k_digest}, k_digest};
  record.expected_remote = k_local;
  record.fallback = SnapshotSyncRecoveryBasis{k_local, k_candidate};
  SnapshotReviewedSyncIntent intent;
  // The entries stand as b then a, while the round trip test expects a first in the text, so
  // sorted output is really exercised.
  intent.mappings = {{"b", "/home/u/b"}, {"a", "/home/u/a"}};
  intent.protection.value = SnapshotPendingProtection::LocalBackup{"/backups/x", {3, 42, k_digest}};
  intent.selected = SnapshotHistoryLookup{
      std::string(64, 'a'), 1, {k_candidate, k_digest, 1'700'000'000'000'000, true}};
  record.reviewed = std::move(intent);
  return record;
}

std::string text_of(const SnapshotPendingSync& record) {
  auto text = serialize_pending_sync(record);
  EXPECT_TRUE(text);
  return text.value_or("");
}

// Replaces the first match only. A missing pattern fails the test, since an unchanged text could
// let a case expecting ok pass without its edit.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string read_code(std::string_view text) {
  auto read = read_pending_sync_json(text);
  return read ? std::string("ok") : std::string(read.error());
}

TEST(PendingSyncRecordTest, APlainRecordIsWrittenWithAllNineKeysAndNulls) {
  std::string binding = binding_json(test_binding());
  EXPECT_EQ(text_of(plain_record()),
            "{\"formatVersion\":1,\"binding\":" + binding + ",\"deviceId\":\"" + k_device +
                "\",\"previous\":null,\"localRevision\":\"" + k_local + "\",\"candidate\":\"" +
                k_candidate + "\",\"expectedRemote\":null,\"fallback\":null,\"reviewed\":null}");
}

// Exact fragments are checked as well as the round trip, because a writer and reader sharing the
// same mistake would still agree with each other.
TEST(PendingSyncRecordTest, AFullRecordRoundTripsWithSortedMappingsAndTheTagFirst) {
  SnapshotPendingSync record = full_record();
  std::string text = text_of(record);
  EXPECT_NE(text.find("\"mappings\":{\"a\":\"/home/u/a\",\"b\":\"/home/u/b\"}"), std::string::npos);
  EXPECT_NE(text.find("\"protection\":{\"type\":\"localBackup\",\"destination\":\"/backups/x\","
                      "\"backup\":{\"files\":3,\"bytes\":42,\"treeSha256\":\"" +
                      k_digest + "\"}}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"selected\":{\"accountId\":\"" + std::string(64, 'a') +
                      "\",\"generation\":1,\"version\":{\"revision\":\"" + k_candidate +
                      "\",\"snapshotDigest\":\"" + k_digest +
                      "\",\"acceptedAtUnixMicros\":1700000000000000,\"current\":true}}"),
            std::string::npos)
      << text;
  auto read = read_pending_sync_json(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, record);
  EXPECT_TRUE(record.validate());
}

// Each edit takes one comma along with the key: the leading one for reviewed, which comes last,
// and the trailing one for the others. The JSON stays well formed, so a refusal is due to the
// absent key.
TEST(PendingSyncRecordTest, OnlyTheReviewedKeyMayBeLeftOut) {
  std::string text = text_of(plain_record());
  EXPECT_EQ(read_pending_sync_json(replaced(text, ",\"reviewed\":null", "")).value(),
            plain_record());
  EXPECT_EQ(read_code(replaced(text, "\"previous\":null,", "")), "invalid_json");
  EXPECT_EQ(read_code(replaced(text, "\"expectedRemote\":null,", "")), "invalid_json");
  EXPECT_EQ(read_code(replaced(text, "\"fallback\":null,", "")), "invalid_json");
}

// The make member is a plain function pointer, so the text is built when the case runs and a
// failure inside the helpers counts against that case. Lambdas put in it cannot capture.
struct TextCase {
  const char* name;
  std::string (*make)();
  const char* result;
};

std::string full_text() { return text_of(full_record()); }

const TextCase k_text_cases[] = {
    {"SelectedMissing",
     [] {
       // Cuts the text just before selected, the last key of the intent, and appends two braces,
       // one closing the intent and one closing the record.
       std::string text = full_text();
       return text.substr(0, text.find(",\"selected\":")) + "}}";
     },
     "invalid_json"},
    {"SelectedNull",
     [] {
       // The same cut with an explicit null: an absent selection has to be written out, unlike
       // reviewed, which may be left out.
       std::string text = full_text();
       std::size_t at = text.find(",\"selected\":");
       return text.substr(0, at) + ",\"selected\":null}}";
     },
     "ok"},
    {"UndeclaredTopLevel",
     [] { return replaced(full_text(), "{\"formatVersion\"", "{\"x\":1,\"formatVersion\""); },
     "invalid_json"},
    {"UndeclaredInFallback",
     [] { return replaced(full_text(), "\"fallback\":{", "\"fallback\":{\"x\":1,"); },
     "invalid_json"},
    {"UndeclaredInIntent",
     [] { return replaced(full_text(), "\"reviewed\":{", "\"reviewed\":{\"x\":1,"); },
     "invalid_json"},
    {"UndeclaredInLocalBackup",
     [] {
       return replaced(full_text(), "\"type\":\"localBackup\"", "\"type\":\"localBackup\",\"x\":1");
     },
     "invalid_json"},
    {"UndeclaredInReceipt",
     [] { return replaced(full_text(), "\"backup\":{", "\"backup\":{\"x\":1,"); }, "invalid_json"},
    {"DirectOverwriteIgnoresOtherKeys",
     [] {
       // Only the tag changes, so destination and backup stay behind as leftover keys, and this
       // variant still reads. With the localBackup tag an extra key is refused.
       return replaced(full_text(), "\"type\":\"localBackup\"", "\"type\":\"directOverwrite\"");
     },
     "ok"},
    {"CapitalVariant",
     [] { return replaced(full_text(), "\"type\":\"localBackup\"", "\"type\":\"LocalBackup\""); },
     "invalid_json"},
    {"NumericTag", [] { return replaced(full_text(), "\"type\":\"localBackup\"", "\"type\":2"); },
     "invalid_json"},
    {"ProtectionAsArray",
     [] {
       // The protection may also be an array of tag and content. Everything from its key up to the
       // comma before selected is swapped out.
       std::string text = full_text();
       std::size_t from = text.find("\"protection\":");
       std::size_t to = text.find(",\"selected\"");
       return text.substr(0, from) + "\"protection\":[\"cloudVersion\",\"" + k_local + "\"]" +
              text.substr(to);
     },
     "ok"},
    {"UnitProtectionWithAnElement",
     [] {
       std::string text = full_text();
       std::size_t from = text.find("\"protection\":");
       std::size_t to = text.find(",\"selected\"");
       return text.substr(0, from) + "\"protection\":[\"directOverwrite\",1]" + text.substr(to);
     },
     "invalid_json"},
    {"EmptyProtectionArray",
     [] {
       std::string text = full_text();
       std::size_t from = text.find("\"protection\":");
       std::size_t to = text.find(",\"selected\"");
       return text.substr(0, from) + "\"protection\":[]" + text.substr(to);
     },
     "invalid_json"},
    {"MappingNull", [] { return replaced(full_text(), "\"/home/u/a\"", "null"); }, "invalid_json"},
    {"MappingNumber", [] { return replaced(full_text(), "\"/home/u/a\"", "5"); }, "invalid_json"},
    {"FilesFraction", [] { return replaced(full_text(), "\"files\":3", "\"files\":1.5"); },
     "invalid_json"},
    {"FilesNegative", [] { return replaced(full_text(), "\"files\":3", "\"files\":-1"); },
     "invalid_json"},
    {"FormatVersion255",
     [] { return replaced(full_text(), "\"formatVersion\":2", "\"formatVersion\":255"); }, "ok"},
    {"FormatVersion256",
     [] { return replaced(full_text(), "\"formatVersion\":2", "\"formatVersion\":256"); },
     "invalid_json"},
    {"FormatVersionFraction",
     [] { return replaced(full_text(), "\"formatVersion\":2", "\"formatVersion\":1.0"); },
     "invalid_json"},
    {"ZeroRevision",
     [] {
       // Forty zeros have the right length and digits, so the refusal is for the all-zero value
       // itself. The pattern stops before the closing quote, which stays in place.
       return replaced(full_text(), "\"candidate\":\"" + k_candidate,
                       "\"candidate\":\"" + std::string(40, '0'));
     },
     "invalid_json"},
    {"UpperCaseRevision",
     [] {
       return replaced(full_text(), "\"localRevision\":\"" + k_local,
                       "\"localRevision\":\"" + std::string(40, 'A'));
     },
     "invalid_json"},
    {"RepeatedKey",
     [] {
       // Both copies hold the same value, so it is the repetition that is refused and not a
       // conflict between them.
       return replaced(full_text(), "{\"formatVersion\":2",
                       "{\"formatVersion\":2,\"formatVersion\":2");
     },
     "invalid_json"},
    {"LineFeedAfter", [] { return full_text() + "\n"; }, "ok"},
    {"SecondValue", [] { return full_text() + " {}"; }, "invalid_json"},
    {"AcceptanceExtrasDropped",
     [] {
       // Unlike the objects given an undeclared x above, the accepted object tolerates additional
       // keys, even one with a null value.
       return replaced(full_text(), "\"accepted\":{",
                       "\"accepted\":{\"physicalBytes\":9,\"acceptedAtUnixMicros\":null,");
     },
     "ok"},
};

class PendingSyncTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PendingSyncTextTest, ReadsOnlyTheRecordsOwnForm) {
  EXPECT_EQ(read_code(GetParam().make()), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Cases, PendingSyncTextTest, ::testing::ValuesIn(k_text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PendingSyncRecordTest, TheArrayFormHoldsNineValuesOrEightWithoutTheIntent) {
  std::string binding = binding_json(test_binding());
  // Left without its closing bracket so each check below can end it differently. The values follow
  // the key order of the object form, from the format version to fallback.
  std::string eight = "[1," + binding + ",\"" + k_device + "\",null,\"" + k_local + "\",\"" +
                      k_candidate + "\",null,null";
  EXPECT_EQ(read_pending_sync_json(eight + "]").value(), plain_record());
  EXPECT_EQ(read_pending_sync_json(eight + ",null]").value(), plain_record());
  // Cutting at the last comma drops the final null and leaves seven values; the next line makes
  // ten.
  EXPECT_EQ(read_code(eight.substr(0, eight.rfind(',')) + "]"), "invalid_json");
  EXPECT_EQ(read_code(eight + ",null,null]"), "invalid_json");
}

TEST(PendingSyncRecordTest, TheTextIsReadUpToOneMebibyte) {
  std::string text = text_of(plain_record());
  // Trailing spaces count towards the limit of 1,048,576 bytes. The padded text is exactly that
  // long and is read; one more space gives 1,048,577 and a code distinct from the one for
  // malformed text.
  std::string padded = text + std::string(1'048'576 - text.size(), ' ');
  EXPECT_EQ(read_code(padded), "ok");
  EXPECT_EQ(read_code(padded + " "), "metadata_too_large");
}

TEST(PendingSyncRecordTest, ADestinationThatIsNotUtf8CannotBeWritten) {
  SnapshotPendingSync record = full_record();
  // The byte 0xff occurs in no valid UTF-8 text, so the writer reports the path as an error
  // instead of emitting damaged JSON.
  std::get<SnapshotPendingProtection::LocalBackup>(record.reviewed->protection.value).destination =
      "/backups/\xff";
  auto text = serialize_pending_sync(record);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

TEST(PendingSyncRecordTest, LocalBackupDestinationsCompareByComponents) {
  SnapshotPendingSync a = full_record();
  SnapshotPendingSync b = full_record();
  // Doubled and trailing slashes make no difference to equality. A bare std::filesystem::path
  // comparison would call these two unequal, because it sees an empty last element after the
  // trailing slash.
  std::get<SnapshotPendingProtection::LocalBackup>(b.reviewed->protection.value).destination =
      "/backups//x/";
  EXPECT_EQ(a, b);
  std::get<SnapshotPendingProtection::LocalBackup>(b.reviewed->protection.value).destination =
      "/backups/y";
  EXPECT_NE(a, b);
}

struct ValidationCase {
  const char* name;
  void (*change)(SnapshotPendingSync&);
  bool valid;
};

class PendingSyncValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(PendingSyncValidationTest, FollowsTheRecordRules) {
  SnapshotPendingSync record = plain_record();
  // Starts both generations at 4, which leaves room to move the previous one to 5, refused as
  // later than the binding, or to 3, accepted as earlier. Equal generations pass too.
  record.binding.generation = 4;
  record.previous = SnapshotSyncBaseline{test_binding(4), {k_local, k_digest}, k_digest};
  GetParam().change(record);
  EXPECT_EQ(record.validate().has_value(), GetParam().valid);
}

// Inserting x at index 8 of the previous state's git address leaves its generation and digests
// alone, so the refusal shows that both bindings must name the same address.
INSTANTIATE_TEST_SUITE_P(
    Cases, PendingSyncValidationTest,
    ::testing::Values(
        ValidationCase{"Valid", [](SnapshotPendingSync&) {}, true},
        ValidationCase{"NoPrevious", [](SnapshotPendingSync& r) { r.previous.reset(); }, true},
        ValidationCase{"VersionTwoWithoutIntent",
                       [](SnapshotPendingSync& r) { r.format_version = 2; }, false},
        ValidationCase{"VersionOneWithIntent",
                       [](SnapshotPendingSync& r) { r.reviewed = SnapshotReviewedSyncIntent{}; },
                       false},
        ValidationCase{"VersionThree", [](SnapshotPendingSync& r) { r.format_version = 3; }, false},
        ValidationCase{"UpperCaseDevice",
                       [](SnapshotPendingSync& r) { r.device_id = std::string(32, 'E'); }, false},
        ValidationCase{"PreviousGenerationLater",
                       [](SnapshotPendingSync& r) { r.previous->binding.generation = 5; }, false},
        ValidationCase{"PreviousGenerationEarlier",
                       [](SnapshotPendingSync& r) { r.previous->binding.generation = 3; }, true},
        ValidationCase{"PreviousOtherGitUri",
                       [](SnapshotPendingSync& r) { r.previous->binding.git_uri.insert(8, "x"); },
                       false},
        ValidationCase{"PreviousBadDigest",
                       [](SnapshotPendingSync& r) { r.previous->local_projection_digest = "d"; },
                       false},
        ValidationCase{"InvalidBinding", [](SnapshotPendingSync& r) { r.binding.generation = 0; },
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryVersionCheckTest, AnswersForItsAccountAndRevisionWithinRange) {
  SnapshotHistoryLookup lookup{std::string(64, 'a'), 1, {k_candidate, k_digest, 1, false}};
  EXPECT_TRUE(verify_history_version_response(lookup, std::string(64, 'a'), k_candidate));
  EXPECT_FALSE(verify_history_version_response(lookup, std::string(64, 'b'), k_candidate));
  EXPECT_FALSE(verify_history_version_response(lookup, std::string(64, 'a'), k_local));
  // Only the time changes here: 0 and the large value set next are both refused, while 1 passed
  // above.
  lookup.version.accepted_at_unix_micros = 0;
  EXPECT_FALSE(verify_history_version_response(lookup, std::string(64, 'a'), k_candidate));
  lookup.version.accepted_at_unix_micros = 253'402'300'800'000'000;
  EXPECT_FALSE(verify_history_version_response(lookup, std::string(64, 'a'), k_candidate));
  // Puts the time back in range, since otherwise the refusal below could not be credited to the
  // upper-case digest.
  lookup.version.accepted_at_unix_micros = 5;
  lookup.version.snapshot_digest = std::string(64, 'D');
  EXPECT_FALSE(verify_history_version_response(lookup, std::string(64, 'a'), k_candidate));
}

}  // namespace
}  // namespace corvane::host_services
