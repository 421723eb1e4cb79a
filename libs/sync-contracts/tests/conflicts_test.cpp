/*
 * Pins down the conflict records, the previews built from them, the protection conversions and the
 * sorting of refused pushes. The JSON tests compare exact text, so key order, spacing and escaping
 * are all part of what they fix. Preview tests check how files, JSON values and absent sides are
 * told apart. The remaining tests run the protection records through both conversions and feed
 * sample push output to the classifier.
 */
#include "corvane/sync_contracts/conflicts.hpp"

#include <gtest/gtest.h>

#include "corvane/sync_contracts/pending_protection.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"
#include "sync_fixture.hpp"

namespace corvane::sync_contracts {
namespace conflicts_test {

using namespace testing;
using Choice = SnapshotConflictChoice;
using Value = SnapshotConflictValue;

// Works for any record with a write_compact overload, and starts from an empty string so that the
// result holds that record alone.
template <typename T>
std::string compact_text(const T& record) {
  std::string out;
  write_compact(out, record);
  return out;
}

TEST(ConflictRecords, CompactForms) {
  // The quote in the path must come out escaped, while the "~1" in the pointer must pass through
  // unchanged and not be turned into a slash.
  const SnapshotConflict c = conflict("a\"b", "/x~1y", SnapshotConflictKind::invalid_references);
  const std::string located = R"({"path":"a\"b","pointer":"/x~1y","kind":"invalid_references"})";
  EXPECT_EQ(compact_text(c), located);
  json::Object value;
  // The keys go in as z, then a, but the expected text has a first, so the writer must sort them.
  value.push_back("z", json::Value(0.1));
  value.push_back("a", json::Value("\x1F\x7F"));
  // Covers the choice forms, including two easily lost cases: a JSON choice whose value is null
  // still writes "value":null, and a Fields choice with no edits still writes an empty array. The
  // last entry reuses one location for a removal and a set, which the writer must keep as two
  // edits.
  const std::pair<Choice, std::string> choices[] = {
      {Choice{Choice::Base{}}, R"({"type":"base"})"},
      {Choice{Choice::Local{}}, R"({"type":"local"})"},
      {Choice{Choice::Remote{}}, R"({"type":"remote"})"},
      {Choice{Choice::Delete{}}, R"({"type":"delete"})"},
      {Choice{Choice::Json{json::Value(value)}},
       "{\"type\":\"json\",\"value\":{\"a\":\"\\u001f\x7F\",\"z\":0.1}}"},
      {Choice{Choice::Json{json::Value(nullptr)}}, R"({"type":"json","value":null})"},
      {Choice{Choice::Text{"line\n", true}},
       R"({"type":"text","value":"line\n","executable":true})"},
      {Choice{Choice::Fields{}}, R"({"type":"fields","edits":[]})"},
      {Choice{Choice::Fields{{{c, SnapshotJsonChange{SnapshotJsonChange::Remove{}}},
                              {c, SnapshotJsonChange{SnapshotJsonChange::Set{json::Value(-3)}}}}}},
       R"({"type":"fields","edits":[{"location":)" + located +
           R"(,"change":{"type":"remove"}},{"location":)" + located +
           R"(,"change":{"type":"set","value":-3}}]})"},
  };
  for (const auto& [choice, text] : choices) EXPECT_EQ(compact_text(choice), text);
  // A resolution nests the same location text under "conflict", so it must match the stand-alone
  // form byte for byte.
  EXPECT_EQ(compact_text(SnapshotConflictResolution{c, Choice{Choice::Base{}}}),
            R"({"conflict":)" + located + R"(,"choice":{"type":"base"}})");
}

TEST(ConflictPreviews, FilesShowAsTextOrBinary) {
  EXPECT_EQ(
      Value::from_file("abc", false),
      (Value{Value::Content{"abc", false, 3,
                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}));
  // The length argument keeps the zero byte; without it the string would be empty and would
  // preview as text.
  const std::string nul("\0", 1);
  // Three ways to be binary: a lone zero byte, a byte that is not valid UTF-8, and readable text
  // followed by a zero byte.
  for (const std::string& bytes : {nul, std::string("\xFF"), std::string("ok\0", 3)}) {
    Value preview = Value::from_file(bytes, true);
    // Stops the test here on a mismatch, since std::get below would throw on another alternative.
    ASSERT_TRUE(std::holds_alternative<Value::Binary>(preview.value)) << bytes;
    const auto& binary = std::get<Value::Binary>(preview.value);
    // The expected sizes are 1, 1 and 3, so the zero byte at the end of the last sample is
    // counted.
    EXPECT_EQ(binary.bytes, bytes.size());
    EXPECT_TRUE(binary.executable);
  }
  // An empty file is content of length 0, which keeps it distinct from a file that is missing.
  EXPECT_EQ(
      Value::from_file("", false),
      (Value{Value::Content{"", false, 0,
                            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}}));
}

TEST(ConflictPreviews, SidesAndRecords) {
  // An absent file and an absent JSON value both preview as Missing, although the sides hold
  // different types.
  EXPECT_EQ(Value::from_side(SnapshotMergeSide{std::optional<SnapshotFile>{}}),
            Value{Value::Missing{}});
  EXPECT_EQ(Value::from_side(SnapshotMergeSide{std::optional<json::Value>{}}),
            Value{Value::Missing{}});
  EXPECT_EQ(Value::from_side(SnapshotMergeSide{std::optional<json::Value>(json::Value(1))}),
            Value{Value::Json{json::Value(1)}});
  // Upper case sorts before lower case in byte order, so "B" comes first even though "b" is listed
  // first. One file is text and the other is not, which shows that each entry is classified by
  // itself.
  std::map<std::string, SnapshotFile> files = {{"b", {"x", false}}, {"B", {"\xFF", true}}};
  Value object = Value::from_side(SnapshotMergeSide{files});
  const auto& entries = std::get<Value::Object>(object.value).files;
  // The size must be asserted before the entries are indexed below.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "B");
  EXPECT_TRUE(std::holds_alternative<Value::Binary>(entries[0].second));
  EXPECT_EQ(entries[1].first, "b");
  EXPECT_TRUE(std::holds_alternative<Value::Content>(entries[1].second));

  const SnapshotConflict c = conflict("p", "/a", SnapshotConflictKind::field);
  const SnapshotConflict related = conflict("q", "/b", SnapshotConflictKind::field);
  // The main conflict has no base, "l" as local and "r" as remote. The related one has a file only
  // on its local side, so mixed side types in one conflict are covered too.
  SnapshotMergeConflict merge{
      c,
      std::optional<json::Value>{},
      std::optional<json::Value>(json::Value("l")),
      std::optional<json::Value>(json::Value("r")),
      {{related, std::optional<SnapshotFile>{},
        std::optional<SnapshotFile>(SnapshotFile{"t", false}), std::optional<json::Value>{}}}};
  SnapshotConflictPreview preview = SnapshotConflictPreview::from_conflict(merge);
  EXPECT_EQ(preview.conflict, c);
  EXPECT_EQ(preview.base, Value{Value::Missing{}});
  EXPECT_EQ(preview.remote, Value{Value::Json{json::Value("r")}});
  ASSERT_EQ(preview.related.size(), 1u);
  EXPECT_EQ(preview.related[0].location, related);
  // The related side must give the same preview as calling from_file on it directly.
  EXPECT_EQ(preview.related[0].local, Value::from_file("t", false));

  // A decision has one value for each location instead of three sides. The absent related value
  // must become Missing and not be dropped from the list.
  SnapshotDecisionPreview decision =
      SnapshotDecisionPreview::from_decision({c,
                                              std::optional<json::Value>(json::Value(true)),
                                              {{related, std::optional<json::Value>{}}}});
  EXPECT_EQ(decision.value, Value{Value::Json{json::Value(true)}});
  ASSERT_EQ(decision.related.size(), 1u);
  EXPECT_EQ(decision.related[0].value, Value{Value::Missing{}});
}

TEST(ProtectionRecords, Conversions) {
  // The receipt is expected to come through both conversions unchanged.
  const SnapshotExportReceipt receipt{3, 120, repeat("ab", 32)};
  const SnapshotAcceptance accepted{repeat("12345678", 5), repeat("cd", 32)};
  using Applied = SnapshotAppliedProtection;
  using Pending = SnapshotPendingProtection;
  using Receipt = SnapshotImportProtectionReceipt;

  // "rev" is not a well-formed revision, yet it passes, as the conversions copy text without
  // checking it.
  Pending cloud = Pending::from_protection_choice(Applied{Applied::CloudVersion{"rev"}});
  EXPECT_EQ(cloud, Pending{Pending::CloudVersion{"rev"}});
  EXPECT_EQ(protection_receipt_from_pending(cloud, accepted),
            (Receipt{Receipt::CloudVersion{"rev", accepted}}));

  Pending backup =
      Pending::from_protection_choice(Applied{Applied::LocalBackup{"/backups/b", receipt}});
  EXPECT_EQ(backup, (Pending{Pending::LocalBackup{"/backups/b", receipt}}));
  EXPECT_EQ(protection_receipt_from_pending(backup, accepted),
            (Receipt{Receipt::LocalBackup{"/backups/b", receipt}}));
  // An empty acceptance gives the same result as a filled one, because a backup receipt does not
  // use it.
  EXPECT_EQ(protection_receipt_from_pending(backup, SnapshotAcceptance{}),
            (Receipt{Receipt::LocalBackup{"/backups/b", receipt}}));

  Pending direct = Pending::from_protection_choice(Applied{Applied::DirectOverwrite{}});
  EXPECT_EQ(direct, Pending{Pending::DirectOverwrite{}});
  EXPECT_EQ(protection_receipt_from_pending(direct, accepted), Receipt{Receipt::DirectOverwrite{}});
}

TEST(RejectedPush, OutputLinesDecideTheKind) {
  using Kind = SnapshotGitTransferError::Kind;
  // Markers count with or without a final newline and on any line. Deferred wins over busy in both
  // orders, and capacity wins over deferred even when it comes second. The last two entries show
  // that a prefix or a trailing space turns a marker into ordinary output.
  const std::pair<std::string, Kind> cases[] = {
      {"", Kind::PushRejected},
      {"remote: rejected\n", Kind::PushRejected},
      {"sync_hook_admission_pending", Kind::TransferBusy},
      {"x\nsync_maintenance_busy\n", Kind::TransferBusy},
      {"sync_upload_deferred_before_publication\nsync_hook_admission_pending\n",
       Kind::SyncUploadDeferred},
      {"sync_hook_admission_pending\nsync_upload_deferred_before_publication",
       Kind::SyncUploadDeferred},
      {"sync_upload_deferred_before_publication\nsync_capacity_rejected_before_publication\n",
       Kind::SyncCapacityExceeded},
      {"remote: sync_hook_admission_pending\n", Kind::PushRejected},
      {"sync_hook_admission_pending \n", Kind::PushRejected},
  };
  for (const auto& [output, kind] : cases) {
    EXPECT_EQ(classify_rejected_push(output).kind(), kind) << output;
  }
  // Checks the step from kind to text as well, since the table compares kinds only.
  EXPECT_EQ(classify_rejected_push("sync_maintenance_busy").text(), "snapshot_git_transfer_busy");
}

}  // namespace conflicts_test
}  // namespace corvane::sync_contracts
