/*
 * Pins the exact JSON text of the sync responses: reports, the sync outcome, the activity status,
 * conflict values and the previews for conflicts and for review. The writers for a report and for
 * a conflict value go through record_json, while the functions for whole responses return a result
 * that is unwrapped with value(). Expected strings are put together from shared constants, so an
 * acceptance reads the same at every place it is nested. Tagged values put their tag first.
 */
#include "corvane/shell/wire/sync_results.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace sync_results_test {

namespace sync = membership_sync;
namespace contracts = sync_contracts;
using host_services::SnapshotSyncActivity;
using host_services::SnapshotSyncReport;
using Value = contracts::SnapshotConflictValue;
using contracts::SnapshotConflict;
using contracts::SnapshotConflictKind;
using testing::record_json;

// The parentheses choose the constructor that takes a count and a character; braces would make a
// string of two characters. The two revisions differ so that a mix-up of local and remote shows in
// the text.
const std::string k_local(40, '1');
const std::string k_remote(40, '2');
// This constant and the JSON text below read k_remote while they are initialized, so both must
// stay beneath it: such objects in one source file are initialized from top to bottom.
const contracts::SnapshotAcceptance k_accepted{k_remote, "D"};
const std::string k_accepted_json = R"({"revision":")" + k_remote + R"(","snapshotDigest":"D"})";

// Held in the order of the text, so that the writer's own order shows.
json::Value parsed(std::string_view text) {
  return json::parse_value(text, {json::DuplicateKeys::reject, json::KeyOrder::as_held}).value();
}

TEST(SyncResults, EveryReportStateWritesItsTagFirstThenItsOwnKeys) {
  const SnapshotConflict conflict{"skills/a/skill.json", "/name", SnapshotConflictKind::field};
  // Five states, with Conflicts given twice to show an empty and a filled list. The state names
  // are in snake case while the keys are in camel case. ApplyRequired carries a digest where
  // others carry a local revision, and ConfirmationPending writes its revision under "candidate",
  // not "localRevision".
  const std::pair<SnapshotSyncReport, std::string> cases[] = {
      {{SnapshotSyncReport::Confirmed{k_accepted}},
       R"({"state":"confirmed","accepted":)" + k_accepted_json + "}"},
      {{SnapshotSyncReport::InitializationRequired{k_local, k_accepted}},
       R"({"state":"initialization_required","localRevision":")" + k_local + R"(","remote":)" +
           k_accepted_json + "}"},
      {{SnapshotSyncReport::Conflicts{k_local, k_accepted, {}}},
       R"({"state":"conflicts","localRevision":")" + k_local + R"(","remote":)" + k_accepted_json +
           R"(,"conflicts":[]})"},
      {{SnapshotSyncReport::Conflicts{k_local, k_accepted, {conflict}}},
       R"({"state":"conflicts","localRevision":")" + k_local + R"(","remote":)" + k_accepted_json +
           R"(,"conflicts":[{"path":"skills/a/skill.json","pointer":"/name","kind":"field"}]})"},
      {{SnapshotSyncReport::ApplyRequired{"E", k_accepted}},
       R"({"state":"apply_required","expectedLocalDigest":"E","remote":)" + k_accepted_json + "}"},
      {{SnapshotSyncReport::ConfirmationPending{k_local}},
       R"({"state":"confirmation_pending","candidate":")" + k_local + R"("})"},
  };
  for (const auto& [report, expected] : cases) {
    EXPECT_EQ(record_json(report, write_sync_report), expected);
  }
}

TEST(SyncResults, TheSyncOutcomeAndItsPresentationProblem) {
  const SnapshotSyncReport confirmed{SnapshotSyncReport::Confirmed{k_accepted}};
  // The report is nested whole under its own key and the problem is its sibling, so a confirmed
  // sync can carry "settings_busy" without a change of state.
  EXPECT_EQ(sync_outcome_to_json_response(confirmed, std::nullopt).value(),
            R"({"report":{"state":"confirmed","accepted":)" + k_accepted_json +
                R"(},"presentationProblem":null})");
  EXPECT_EQ(sync_outcome_to_json_response(confirmed, "settings_busy").value(),
            R"({"report":{"state":"confirmed","accepted":)" + k_accepted_json +
                R"(},"presentationProblem":"settings_busy"})");
}

TEST(SyncResults, TheSyncStatusIsNullWithoutActivityAndOtherwiseEveryKey) {
  EXPECT_EQ(sync_activity_to_json_response(std::nullopt).value(), "null");
  SnapshotSyncActivity failed;
  failed.owner = {"acct", "dev", "https://sync.example.test"};
  failed.last_attempt_at = 1700000100;
  failed.problem = host_services::SnapshotSyncProblem{"snapshot_sync_busy", true};
  // The largest unsigned 32-bit number, 2^32 - 1. It must be written out in full; passing through
  // a signed 32-bit type would turn it into -1.
  failed.consecutive_failures = 4294967295u;
  EXPECT_EQ(sync_activity_to_json_response(failed).value(),
            R"({"owner":{"accountId":"acct","deviceId":"dev",)"
            R"("serviceOrigin":"https://sync.example.test"},"lastAttemptAt":1700000100,)"
            R"("lastSuccessAt":null,"report":null,"problem":{"code":"snapshot_sync_busy",)"
            R"("retryable":true},"consecutiveFailures":4294967295})");
  // Starting from a copy keeps the owner and the last attempt, so the two expected texts differ
  // just in what the next four statements set.
  SnapshotSyncActivity succeeded = failed;
  succeeded.last_success_at = 1700000000;
  succeeded.report = SnapshotSyncReport{SnapshotSyncReport::ConfirmationPending{k_local}};
  // Without this the copied problem would still be written. Once reset, its key stays in the
  // output with null.
  succeeded.problem.reset();
  succeeded.consecutive_failures = 0;
  EXPECT_EQ(sync_activity_to_json_response(succeeded).value(),
            R"({"owner":{"accountId":"acct","deviceId":"dev",)"
            R"("serviceOrigin":"https://sync.example.test"},"lastAttemptAt":1700000100,)"
            R"("lastSuccessAt":1700000000,"report":{"state":"confirmation_pending",)"
            R"("candidate":")" +
                k_local + R"("},"problem":null,"consecutiveFailures":0})");
}

TEST(SyncResults, ConflictValuesAreTaggedByTypeFirst) {
  const std::pair<Value, std::string> cases[] = {
      {{Value::Missing{}}, R"({"type":"missing"})"},
      {{Value::Json{json::Value()}}, R"({"type":"json","value":null})"},
      // An object's keys in byte order, whatever order its document had.
      {{Value::Json{parsed(R"({"z":1,"a":{"y":true,"b":[1,"x"]}})")}},
       R"({"type":"json","value":{"a":{"b":[1,"x"],"y":true},"z":1}})"},
      {{Value::Content{"say \"hi\"\\\n\t\x01 — 中", true, 17, "S"}},
       R"({"type":"text","content":"say \"hi\"\\\n\t\u0001 — 中","executable":true,)"
       R"("bytes":17,"sha256":"S"})"},
      {{Value::Binary{false, 3, "B"}},
       R"({"type":"binary","executable":false,"bytes":3,"sha256":"B"})"},
      {{Value::Object{}}, R"({"type":"object","files":[]})"},
      {{Value::Object{{{"SKILL.md", Value::Content{"x", false, 1, "X"}},
                       {"bin/tool", Value::Binary{true, 9, "Y"}}}}},
       R"({"type":"object","files":[{"path":"SKILL.md","value":{"type":"text","content":"x",)"
       R"("executable":false,"bytes":1,"sha256":"X"}},{"path":"bin/tool","value":)"
       R"({"type":"binary","executable":true,"bytes":9,"sha256":"Y"}}]})"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(record_json(value, write_conflict_value), expected);
  }
}

TEST(SyncResults, AConflictPreviewWithoutATokenWritesNullsAndEmptyLists) {
  sync::SnapshotSyncConflictsPreview preview;
  // The one member that is set. The rest keep their defaults, which give two empty lists and two
  // nulls.
  preview.remote = k_accepted;
  EXPECT_EQ(sync_conflicts_preview_to_json_response(preview).value(),
            R"({"decisions":[],"confirmation":null,"remote":)" + k_accepted_json +
                R"(,"conflicts":[],"impact":null})");
}

TEST(SyncResults, AConflictPreviewWithItsSidesDecisionsAndImpact) {
  const SnapshotConflict file{"skills/a/SKILL.md", "", SnapshotConflictKind::file};
  const SnapshotConflict field{"prefs.json", "/theme", SnapshotConflictKind::field};
  const SnapshotConflict related{"prefs.json", "/theme/mode", SnapshotConflictKind::field};
  sync::SnapshotSyncConflictsPreview preview;
  // A decision is the conflict, the chosen value and the related fields with values of their own.
  // A related entry names its place "location", where the decision itself says "conflict".
  preview.decisions = {
      {field, {Value::Json{parsed(R"("dark")")}}, {{related, {Value::Missing{}}}}}};
  preview.confirmation = "K";
  preview.remote = k_accepted;
  // The order is conflict, base, local, remote, related. Each side holds a different kind of
  // value, text, missing and binary, so swapped sides would show in the text. The related entry
  // does the same with 1, missing and 2.
  preview.conflicts = {
      {file,
       {Value::Content{"a", false, 1, "A"}},
       {Value::Missing{}},
       {Value::Binary{false, 2, "B"}},
       {{related, {Value::Json{parsed("1")}}, {Value::Missing{}}, {Value::Json{parsed("2")}}}}}};
  // The members of impact.preview are written straight into the impact object, with no "preview"
  // key around them. The file and byte counts are not set and come out as 0. The impact has its
  // own confirmation "I", distinct from the outer "K", so neither can stand in for the other
  // unnoticed.
  sync::SnapshotRestoreImpact impact;
  impact.preview.local_digest = "L";
  impact.preview.target_digest = "T";
  impact.confirmation = "I";
  preview.impact = impact;
  const std::string file_json = R"({"path":"skills/a/SKILL.md","pointer":"","kind":"file"})";
  const std::string field_json = R"({"path":"prefs.json","pointer":"/theme","kind":"field"})";
  const std::string related_json =
      R"({"path":"prefs.json","pointer":"/theme/mode","kind":"field"})";
  EXPECT_EQ(sync_conflicts_preview_to_json_response(preview).value(),
            R"({"decisions":[{"conflict":)" + field_json +
                R"(,"value":{"type":"json","value":"dark"},"related":[{"location":)" +
                related_json + R"(,"value":{"type":"missing"}}]}],"confirmation":"K","remote":)" +
                k_accepted_json + R"(,"conflicts":[{"conflict":)" + file_json +
                R"(,"base":{"type":"text","content":"a","executable":false,"bytes":1,)"
                R"("sha256":"A"},"local":{"type":"missing"},"remote":{"type":"binary",)"
                R"("executable":false,"bytes":2,"sha256":"B"},"related":[{"location":)" +
                related_json +
                R"(,"base":{"type":"json","value":1},"local":{"type":"missing"},)"
                R"("remote":{"type":"json","value":2}}]}],"impact":{"localDigest":"L",)"
                R"("targetDigest":"T","targetFiles":0,"targetBytes":0,"changes":[],)"
                R"("sourceProblems":[],"confirmation":"I","sources":[]}})");
}

TEST(SyncResults, AReviewPreviewStartsWithTheImportPreviewAndHasNoNestedOne) {
  sync::SnapshotSyncReviewPreview preview;
  preview.preview.local_digest = "L";
  preview.preview.target_digest = "T";
  preview.preview.target_files = 1;
  preview.preview.target_bytes = 2;
  // The fields are source key, provider id and code. The same source "s" appears again in sources
  // below, where the code is written as "problemCode".
  preview.preview.source_problems = {{"s", "local-directory", "source_folder_missing"}};
  preview.confirmation = "V";
  preview.remote = k_accepted;
  // The locator is a tagged value too: HomeRelative with "skills" becomes the type "homeRelative"
  // followed by its path.
  preview.sources = {{"s", "Mine",
                      content_contracts::PortableLocator{
                          content_contracts::PortableLocator::HomeRelative{"skills"}},
                      "source_folder_missing"}};
  // The import preview's keys come first and unwrapped, then confirmation, remote and sources.
  // Unlike the impact in the conflicts preview, this object has a remote of its own between the
  // last two.
  EXPECT_EQ(sync_review_preview_to_json_response(preview).value(),
            R"({"localDigest":"L","targetDigest":"T","targetFiles":1,"targetBytes":2,)"
            R"("changes":[],"sourceProblems":[{"sourceKey":"s","providerId":"local-directory",)"
            R"("code":"source_folder_missing"}],"confirmation":"V","remote":)" +
                k_accepted_json +
                R"(,"sources":[{"sourceKey":"s","name":"Mine","locator":{"type":"homeRelative",)"
                R"("path":"skills"},"problemCode":"source_folder_missing"}]})");
}

}  // namespace sync_results_test
}  // namespace corvane::shell::wire
