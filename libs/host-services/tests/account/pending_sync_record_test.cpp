/*
 * Pins the JSON form of a pending sync record through serialize_pending_sync and
 * read_pending_sync_json. Tests start from one of two records, minimal() with its optional parts
 * empty or full_record() with them filled, then serialize it and edit the text in one place to see
 * whether the reader still takes it. Small builders assemble the variants, and a table of named
 * cases drives the edits of the full record. Reading and the record's own validate() are separate
 * steps: many texts here only have to decode, and validate() is called just on the full record.
 */
#include "corvane/host_services/account/pending_sync_record.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvane/host_services/account/sync_binding_records.hpp"
#include "corvane/host_services/snapshot_git/sync_binding.hpp"

namespace corvane::host_services {
namespace pending_sync_record_test {

// The repeated letters make revisions easy to tell apart, but a run of 40 'a' also occurs inside
// the 64-character account id of k_binding. A search for k_rev_a in serialized text therefore
// needs its key in front.
const std::string k_rev_a(40, 'a');
const std::string k_rev_b(40, 'b');
const std::string k_digest(64, 'd');
const std::string k_device(32, 'e');
const sync_contracts::SnapshotSyncBinding k_binding{
    std::string(64, 'a'), "https://s.example",
    "https://g.example/m-" + std::string(32, 'a') + "/center-library.git", 3};

GitRevision revision(const std::string& text) { return GitRevision::parse(text).value(); }

// The initializer is positional and follows the order of the written keys: version, binding,
// device id, previous, local revision, candidate, expected remote, fallback, reviewed. Reordering
// the struct's fields would shift these values.
SnapshotPendingSync minimal() {
  return SnapshotPendingSync{1,
                             k_binding,
                             std::string(32, 'd'),
                             std::nullopt,
                             revision(k_rev_a),
                             revision(k_rev_b),
                             std::nullopt,
                             std::nullopt,
                             std::nullopt};
}

// Every part present: a previous baseline, an expected remote, a fallback and a reviewed intent
// with a local backup and a selected version; it passes the record check.
SnapshotPendingSync full_record() {
  SnapshotPendingSync record = minimal();
  record.format_version = 2;
  record.device_id = k_device;
  record.previous = sync_contracts::SnapshotSyncBaseline{k_binding, {k_rev_a, k_digest}, k_digest};
  record.expected_remote = revision(k_rev_a);
  record.fallback = SnapshotSyncRecoveryBasis{revision(k_rev_a), revision(k_rev_b)};
  SnapshotReviewedSyncIntent intent;
  // Listed with "b" first on purpose of order: the written object has its keys sorted, whatever
  // the order here.
  intent.mappings = {{"b", "/home/u/b"}, {"a", "/home/u/a"}};
  intent.protection.protection =
      SnapshotPendingProtection::LocalBackup{"/backups/x", {3, 42, k_digest}};
  intent.selected = SnapshotHistoryLookup{
      std::string(64, 'a'), 1, {k_rev_b, k_digest, 1'700'000'000'000'000, true}};
  record.reviewed = std::move(intent);
  return record;
}

std::string full_text() { return serialize_pending_sync(full_record()).value(); }

// Changes only the first match. If the searched text is absent, the test is marked as failed and
// the text comes back unchanged, so a case expecting "ok" cannot pass unnoticed after a key is
// renamed.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Folds success and failure into one string so that a table row can name either as its expected
// result.
std::string read_code(std::string_view text) {
  auto read = read_pending_sync_json(text);
  return read ? std::string("ok") : std::string(read.error());
}

// The arguments are pasted in as raw JSON, not quoted or checked, which lets a test pass malformed
// or mistyped parts.
std::string reviewed_text(const std::string& protection, const std::string& selected = "null",
                          const std::string& mappings = R"({"b":"/x","a":"/y"})") {
  return R"({"mappings":)" + mappings + R"(,"protection":)" + protection + R"(,"selected":)" +
         selected + "}";
}

// Cuts the minimal record at its last key, reviewed, and writes that key again with the given
// JSON. The extra text lands after it, at the top level, and so must start with its own comma. The
// version stays 1 even with a reviewed intent, which the reader accepts.
std::string pending_text(const std::string& reviewed = "null", const std::string& extra = "") {
  auto text = serialize_pending_sync(minimal()).value();
  text.pop_back();
  text.erase(text.rfind(R"(,"reviewed":null)"));
  return text + R"(,"reviewed":)" + reviewed + extra + "}";
}

bool reads(const std::string& text) { return read_pending_sync_json(text).has_value(); }

TEST(PendingSync, WritesAllNineKeysInOrderWithNulls) {
  EXPECT_EQ(serialize_pending_sync(minimal()).value(),
            R"({"formatVersion":1,"binding":)" + binding_json(k_binding) + R"(,"deviceId":")" +
                std::string(32, 'd') + R"(","previous":null,"localRevision":")" + k_rev_a +
                R"(","candidate":")" + k_rev_b +
                R"(","expectedRemote":null,"fallback":null,"reviewed":null})");
  auto without_reviewed = serialize_pending_sync(minimal()).value();
  // 16 is the length of the removed text, comma included. A record without the reviewed key reads
  // the same as one where it is null.
  without_reviewed.erase(without_reviewed.find(R"(,"reviewed":null)"), 16);
  EXPECT_EQ(read_pending_sync_json(without_reviewed).value(), minimal());
  // Unlike reviewed, these keys must be present even when their value is null. Each string carries
  // exactly one comma, so the shortened text is still well-formed JSON and the error comes from
  // the missing key.
  for (const char* key :
       {R"("previous":null,)", R"(,"expectedRemote":null)", R"(,"fallback":null)"}) {
    auto text = serialize_pending_sync(minimal()).value();
    text.erase(text.find(key), std::string_view(key).size());
    EXPECT_EQ(read_pending_sync_json(text).error(), "invalid_json") << key;
  }
}

TEST(PendingSync, EveryPartRoundTrips) {
  SnapshotPendingSync pending = minimal();
  pending.format_version = 2;
  // One-letter digests such as "d" and "p" survive the round trip, so the reader does not check a
  // digest's length.
  pending.previous = sync_contracts::SnapshotSyncBaseline{k_binding, {k_rev_a, "d"}, "p"};
  pending.expected_remote = revision(k_rev_b);
  pending.fallback = SnapshotSyncRecoveryBasis{revision(k_rev_a), revision(k_rev_b)};
  pending.reviewed = SnapshotReviewedSyncIntent{
      {{"b", "/x"}, {"a", "/y"}},
      SnapshotPendingProtection{
          SnapshotPendingProtection::LocalBackup{"/backups/one", {3, 4, "t"}}},
      SnapshotHistoryLookup{std::string(64, 'a'), 3, {k_rev_a, "d", 5, true}}};
  const std::string text = serialize_pending_sync(pending).value();
  // The mappings were given as b, a and are written as a, b, so equal records give equal text
  // regardless of insertion order.
  EXPECT_NE(text.find(R"("mappings":{"a":"/y","b":"/x"})"), std::string::npos);
  EXPECT_NE(text.find(R"("protection":{"type":"localBackup","destination":"/backups/one",)"
                      R"("backup":{"files":3,"bytes":4,"treeSha256":"t"}})"),
            std::string::npos);
  EXPECT_EQ(read_pending_sync_json(text).value(), pending);
  // Swaps the protection for another alternative while the rest of the record stays, so this
  // second round trip covers the cloudVersion form.
  pending.reviewed->protection.protection = SnapshotPendingProtection::CloudVersion{k_rev_b};
  EXPECT_EQ(read_pending_sync_json(serialize_pending_sync(pending).value()).value(), pending);
}

TEST(PendingSync, AFullRecordWritesTheSelectedVersionInOrderAndPassesTheRecordCheck) {
  SnapshotPendingSync record = full_record();
  std::string text = full_text();
  EXPECT_NE(text.find(R"("selected":{"accountId":")" + std::string(64, 'a') +
                      R"(","generation":1,"version":{"revision":")" + k_rev_b +
                      R"(","snapshotDigest":")" + k_digest +
                      R"(","acceptedAtUnixMicros":1700000000000000,"current":true}})"),
            std::string::npos)
      << text;
  auto read = read_pending_sync_json(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, record);
  // Decoding alone does not show this; full_record() uses full-length digests and ids so that the
  // record check can succeed too.
  EXPECT_TRUE(record.validate());
}

TEST(PendingSync, ProtectionForms) {
  const std::string cloud = R"({"type":"cloudVersion","protectedRevision":")" + k_rev_a + R"("})";
  EXPECT_TRUE(reads(pending_text(reviewed_text(cloud))));
  // The type tag may follow the fields it governs, so the reader cannot depend on seeing it first.
  EXPECT_TRUE(reads(pending_text(
      reviewed_text(R"({"protectedRevision":")" + k_rev_a + R"(","type":"cloudVersion"})"))));
  // directOverwrite has no fields of its own, and other keys beside it are ignored. The same kind
  // of extra key under cloudVersion is refused below.
  EXPECT_TRUE(
      reads(pending_text(reviewed_text(R"({"type":"directOverwrite","destination":"/x"})"))));
  // A protection may also be an array with the tag first and its fields after it. In this form
  // directOverwrite takes no further element: ["directOverwrite",1] is refused although the object
  // form tolerates extras.
  EXPECT_TRUE(reads(pending_text(reviewed_text(R"(["directOverwrite"])"))));
  EXPECT_TRUE(reads(pending_text(reviewed_text(R"(["cloudVersion",")" + k_rev_a + R"("])"))));
  for (const std::string& bad : {
           std::string(R"(["directOverwrite",1])"),
           std::string("[]"),
           std::string(R"({"type":"CloudVersion","protectedRevision":"x"})"),
           std::string(R"({"type":2})"),
           std::string("null"),
           R"({"type":"cloudVersion","protectedRevision":")" + k_rev_a + R"(","x":1})",
           std::string(R"({"type":"localBackup","destination":"/x","backup":{"files":1,)"
                       R"("bytes":2,"treeSha256":"t","x":1}})"),
           std::string(R"({"type":"localBackup","destination":"/x","backup":{"files":1.5,)"
                       R"("bytes":2,"treeSha256":"t"}})"),
       }) {
    EXPECT_FALSE(reads(pending_text(reviewed_text(bad)))) << bad;
  }
}

TEST(PendingSync, ReviewedIntentRules) {
  const std::string direct = R"({"type":"directOverwrite"})";
  EXPECT_TRUE(reads(pending_text(reviewed_text(direct, "null", "{}"))));
  // The selected key is left out here and the text is refused, while an explicit null on the line
  // above is fine.
  EXPECT_FALSE(reads(pending_text(R"({"mappings":{},"protection":)" + direct + "}")));
  EXPECT_FALSE(reads(pending_text(reviewed_text(direct, "null", R"({"a":null})"))));
  EXPECT_FALSE(reads(pending_text(reviewed_text(direct, "null", R"({"a":1})"))));
  EXPECT_FALSE(reads(
      pending_text(R"({"mappings":{},"protection":)" + direct + R"(,"selected":null,"x":1})")));
  EXPECT_FALSE(reads(pending_text("null", R"(,"extra":1)")));
}

// One row of the table: make builds the input and result is what read_code() must return. make is
// a plain function pointer, so the lambdas in the table cannot capture; the text is built when the
// test runs, not while the table is initialized.
struct TextCase {
  const char* name;
  std::string (*make)();
  const char* result;
};

// A full record's text changed in one place.
const TextCase k_text_cases[] = {
    {"SelectedMissing",
     [] {
       std::string text = full_text();
       // selected is the last key of reviewed, and reviewed the last of the record, so the cut
       // drops everything from there on and the two braces close both objects again.
       return text.substr(0, text.find(",\"selected\":")) + "}}";
     },
     "invalid_json"},
    {"SelectedNull",
     [] {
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
       // Only the tag changes; the destination and backup keys of the local backup stay behind and
       // are ignored.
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
       std::string text = full_text();
       std::size_t from = text.find("\"protection\":");
       std::size_t to = text.find(",\"selected\"");
       // The text from position to onwards begins with the comma before "selected", so the array
       // needs none after it.
       return text.substr(0, from) + "\"protection\":[\"cloudVersion\",\"" + k_rev_a + "\"]" +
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
       // Forty zeros have the right length and alphabet for a revision but are still refused.
       return replaced(full_text(), "\"candidate\":\"" + k_rev_b,
                       "\"candidate\":\"" + std::string(40, '0'));
     },
     "invalid_json"},
    {"UpperCaseRevision",
     [] {
       // The key is part of the search because the account id, written earlier in the record, also
       // contains forty 'a' in a row.
       return replaced(full_text(), "\"localRevision\":\"" + k_rev_a,
                       "\"localRevision\":\"" + std::string(40, 'A'));
     },
     "invalid_json"},
    {"ZeroFallbackRevision",
     [] {
       return replaced(full_text(), "\"acceptedRevision\":\"" + k_rev_b,
                       "\"acceptedRevision\":\"" + std::string(40, '0'));
     },
     "invalid_json"},
    {"RepeatedKey",
     [] {
       // Both copies hold the same value, so the refusal is for the repetition itself and not for
       // a conflict.
       return replaced(full_text(), "{\"formatVersion\":2",
                       "{\"formatVersion\":2,\"formatVersion\":2");
     },
     "invalid_json"},
    {"LineFeedAfter", [] { return full_text() + "\n"; }, "ok"},
    {"SecondValue", [] { return full_text() + " {}"; }, "invalid_json"},
    {"AcceptanceExtrasDropped",
     [] {
       // The accepted object tolerates keys it does not declare, even one with a null value, in
       // contrast to the record, fallback, intent and receipt cases above.
       return replaced(full_text(), "\"accepted\":{",
                       "\"accepted\":{\"physicalBytes\":9,\"acceptedAtUnixMicros\":null,");
     },
     "ok"},
};

class PendingSyncTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PendingSyncTextTest, ReadsOnlyTheRecordsOwnForm) {
  EXPECT_EQ(read_code(GetParam().make()), GetParam().result);
}

// The row's name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PendingSyncTextTest, ::testing::ValuesIn(k_text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PendingSync, NumbersRevisionsAndArrays) {
  auto with_version = [](const std::string& version) {
    auto text = serialize_pending_sync(minimal()).value();
    // 17 is the length of the replaced text, from the opening quote of the key through the digit
    // 1.
    text.replace(text.find(R"("formatVersion":1)"), 17, R"("formatVersion":)" + version);
    return text;
  };
  // 255 is the highest version read and 256 the first one refused. 3 passes as well, so the reader
  // does not limit itself to the 1 and 2 used by the records here. A fraction is refused even when
  // it is whole, as in 1.0.
  EXPECT_TRUE(reads(with_version("255")));
  EXPECT_TRUE(reads(with_version("3")));
  for (const char* bad : {"256", "-1", "1.0"}) EXPECT_FALSE(reads(with_version(bad))) << bad;
  auto with_candidate = [](const std::string& candidate) {
    auto text = serialize_pending_sync(minimal()).value();
    // In the minimal record k_rev_b occurs only as the candidate, so searching for the bare value
    // hits the right place.
    text.replace(text.find(k_rev_b), 40, candidate);
    return text;
  };
  EXPECT_FALSE(reads(with_candidate(std::string(40, '0'))));
  EXPECT_FALSE(reads(with_candidate(std::string(40, 'B'))));
  // The whole record may also be an array in key order. This prefix holds the first eight elements
  // and is left open: closed as it is, or with one null for reviewed, it equals minimal(). Ten
  // elements are too many, and cutting at the last comma leaves seven, which are too few.
  const std::string array_8 = "[1," + binding_json(k_binding) + R"(,")" + std::string(32, 'd') +
                              R"(",null,")" + k_rev_a + R"(",")" + k_rev_b + R"(",null,null)";
  EXPECT_EQ(read_pending_sync_json(array_8 + "]").value(), minimal());
  EXPECT_EQ(read_pending_sync_json(array_8 + ",null]").value(), minimal());
  EXPECT_FALSE(reads(array_8 + ",null,null]"));
  EXPECT_FALSE(reads(array_8.substr(0, array_8.rfind(',')) + "]"));
}

TEST(PendingSync, StrictDecodingAndUnwritablePaths) {
  const std::string text = serialize_pending_sync(minimal()).value();
  EXPECT_TRUE(reads(text + "\n"));
  EXPECT_FALSE(reads(text + "{}"));
  // Trailing spaces bring the input to exactly 1048576 bytes, the largest size accepted. One byte
  // more gives its own error, metadata_too_large, instead of invalid_json.
  EXPECT_TRUE(reads(text + std::string(1048576 - text.size(), ' ')));
  EXPECT_EQ(read_pending_sync_json(text + std::string(1048577 - text.size(), ' ')).error(),
            "metadata_too_large");
  std::string repeated = text;
  // Replacing zero characters inserts a second generation into the nested binding, with the value
  // it already has. Repeated keys are thus refused below the top level too.
  repeated.replace(repeated.find(R"("gitUri")"), 0, R"("generation":3,)");
  EXPECT_EQ(read_pending_sync_json(repeated).error(), "invalid_json");

  SnapshotPendingSync pending = minimal();
  pending.format_version = 2;
  // The byte FF cannot occur in UTF-8, so writing returns an error and no text.
  pending.reviewed = SnapshotReviewedSyncIntent{
      {}, SnapshotPendingProtection{SnapshotPendingProtection::LocalBackup{"/x/\xFF", {}}}, {}};
  EXPECT_EQ(serialize_pending_sync(pending).error(), "path contains invalid UTF-8 characters");
  // Removes the bad destination first, so that the next failure can come only from the mapping.
  // Its path ends in C3, a lead byte with no continuation byte after it.
  pending.reviewed->protection.protection = SnapshotPendingProtection::DirectOverwrite{};
  pending.reviewed->mappings["s"] = "/\xC3";
  EXPECT_EQ(serialize_pending_sync(pending).error(), "path contains invalid UTF-8 characters");
  // With the last bad path replaced the same record serializes, which shows that the paths alone
  // caused the two errors.
  pending.reviewed->mappings["s"] = "/ok";
  EXPECT_TRUE(serialize_pending_sync(pending).has_value());
}

}  // namespace pending_sync_record_test
}  // namespace corvane::host_services
