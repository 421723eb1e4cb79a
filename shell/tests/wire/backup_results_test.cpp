/*
 * Pins the exact JSON written for backup previews, export and import receipts, apply outcomes,
 * history pages and restore sources. Builders make shared sample values, and matching constants
 * hold the JSON fragments expected for them, which `joined` assembles into whole objects. A
 * builder and its fragment must be changed together, since several tests rely on the pair. Besides
 * successful replies, two tests cover a path that cannot be written as JSON after the change has
 * already been made.
 */
#include "corvane/shell/wire/backup_results.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace backup_results_test {

namespace sync = membership_sync;
namespace contracts = sync_contracts;
using Locator = content_contracts::PortableLocator;
using Receipt = contracts::SnapshotImportProtectionReceipt;
using testing::record_json;

// Two tests share this preview. Its changes show each combination of names used here: neither,
// only the one after, and only the one before. The quotes in the skill's name make the writer
// escape them.
sync::SnapshotImportPreview import_preview() {
  sync::SnapshotImportPreview preview;
  preview.local_digest = "L";
  preview.target_digest = "T";
  preview.target_files = 12;
  preview.target_bytes = 3456;
  preview.changes = {{sync::SnapshotImportKind::preferences, "preferences",
                      sync::SnapshotImportAction::replace, std::nullopt, std::nullopt},
                     {sync::SnapshotImportKind::skill, "k1", sync::SnapshotImportAction::add,
                      std::nullopt, "New \"one\""},
                     {sync::SnapshotImportKind::source, "s1", sync::SnapshotImportAction::remove,
                      "Docs", std::nullopt}};
  preview.source_problems = {{"s2", "git-repository", "source_git_unavailable"}};
  return preview;
}

// Has no enclosing braces, because the preview's members are written straight into the surrounding
// object among that object's own keys.
constexpr std::string_view k_preview_fields =
    R"("localDigest":"L","targetDigest":"T","targetFiles":12,"targetBytes":3456,"changes":[)"
    R"({"kind":"preferences","key":"preferences","action":"replace","beforeName":null,)"
    R"("afterName":null},)"
    R"({"kind":"skill","key":"k1","action":"add","beforeName":null,"afterName":"New \"one\""},)"
    R"({"kind":"source","key":"s1","action":"remove","beforeName":"Docs","afterName":null}],)"
    R"("sourceProblems":[{"sourceKey":"s2","providerId":"git-repository",)"
    R"("code":"source_git_unavailable"}])";

// One source is without a problem and one has a code, so the text below shows `problemCode` both
// as null and as a string.
std::vector<sync::SnapshotRestoreSource> restore_sources() {
  return {{"s1", "Docs", Locator{Locator::HomeRelative{"docs"}}, std::nullopt},
          {"s2", "Tools", Locator{Locator::Remote{"https://example.test/t.git"}},
           "source_git_unavailable"}};
}

constexpr std::string_view k_sources =
    R"("sources":[{"sourceKey":"s1","name":"Docs","locator":{"type":"homeRelative",)"
    R"("path":"docs"},"problemCode":null},{"sourceKey":"s2","name":"Tools","locator":)"
    R"({"type":"remote","address":"https://example.test/t.git"},)"
    R"("problemCode":"source_git_unavailable"}])";

// The expected fragment below says `"cleanupPending":true`, so only a receipt made with `true`
// matches it.
lifecycle::AccountImportRunResult import_receipt(bool cleanup_pending) {
  lifecycle::AccountImportRunResult receipt;
  receipt.operation_id = "op-1";
  receipt.target_digest = "T";
  receipt.cleanup_pending = cleanup_pending;
  receipt.device_problems = {
      {"codex", persistence::SnapshotObjectKind::subagent, "reviewer", "agent_unavailable"}};
  return receipt;
}

// Left without braces since it is used in two ways: inline in a backup import's reply, and wrapped
// as `imported` in an apply outcome.
constexpr std::string_view k_receipt_fields =
    R"("operationId":"op-1","targetDigest":"T","cleanupPending":true,"deviceProblems":[)"
    R"({"agentId":"codex","objectKind":"subagent","objectKey":"reviewer",)"
    R"("code":"agent_unavailable"}])";

// Copies the parts into a string of its own, so the views need to last only for the call. Nothing
// is put between them: commas and braces must be in the parts.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

// The impact nests its preview as a member, but the JSON has no `preview` key: the preview's
// fields come first, then the confirmation and the sources on the same level.
TEST(BackupResults, ABackupPreviewIsOneFlatObjectFromItsDigestToItsSources) {
  sync::SnapshotRestoreImpact impact{import_preview(), "C", restore_sources()};
  EXPECT_EQ(restore_impact_to_json_response(impact).value(),
            joined({"{", k_preview_fields, R"(,"confirmation":"C",)", k_sources, "}"}));
}

// Zero counts and empty lists are written as `0` and `[]`, so a reader of the reply finds the same
// keys whether or not anything changes.
TEST(BackupResults, APreviewThatChangesNothingKeepsItsEmptyLists) {
  sync::SnapshotRestoreImpact impact;
  impact.preview.local_digest = "D";
  impact.preview.target_digest = "D";
  impact.confirmation = "C";
  EXPECT_EQ(restore_impact_to_json_response(impact).value(),
            R"({"localDigest":"D","targetDigest":"D","targetFiles":0,"targetBytes":0,)"
            R"("changes":[],"sourceProblems":[],"confirmation":"C","sources":[]})");
}

TEST(BackupResults, TheExportReceipt) {
  EXPECT_EQ(export_receipt_to_json_response({3, 4096, "abc"}).value(),
            R"({"files":3,"bytes":4096,"treeSha256":"abc"})");
}

TEST(BackupResults, ABackupImportWritesItsReceiptProtectionAndProblemsInline) {
  const auto receipt = import_receipt(true);
  // The result takes the receipt's four values one by one, in the order in which they are written,
  // followed by the protection and the source problems.
  sync::SnapshotApplyResult result{receipt.operation_id,
                                   receipt.target_digest,
                                   receipt.cleanup_pending,
                                   receipt.device_problems,
                                   {Receipt::LocalBackup{"/home/u/before", {2, 10, "tree"}}},
                                   {{"s2", "git-repository", "source_git_unavailable"}}};
  // Ends with a comma so that the two checks after it can append just the last member. They differ
  // only in the second argument, which becomes null or the given code.
  const std::string inline_part =
      joined({"{", k_receipt_fields,
              R"(,"protection":{"type":"localBackup","destination":"/home/u/before",)"
              R"("backup":{"files":2,"bytes":10,"treeSha256":"tree"}},)"
              R"("sourceProblems":[{"sourceKey":"s2","providerId":"git-repository",)"
              R"("code":"source_git_unavailable"}],)"});
  EXPECT_EQ(backup_import_outcome_to_json_response(result, std::nullopt).value(),
            inline_part + R"("presentationProblem":null})");
  EXPECT_EQ(backup_import_outcome_to_json_response(result, "settings_busy").value(),
            inline_part + R"("presentationProblem":"settings_busy"})");

  // The same result is emptied in place. Both lists stay as `[]`, and a direct overwrite writes
  // its type with no destination or backup beside it.
  result.protection = {Receipt::DirectOverwrite{}};
  result.device_problems.clear();
  result.source_problems.clear();
  result.cleanup_pending = false;
  EXPECT_EQ(backup_import_outcome_to_json_response(result, std::nullopt).value(),
            R"({"operationId":"op-1","targetDigest":"T","cleanupPending":false,)"
            R"("deviceProblems":[],"protection":{"type":"directOverwrite"},"sourceProblems":[],)"
            R"("presentationProblem":null})");
}

// The byte `\xff` never occurs in UTF-8, so the reply cannot be formed. The import itself has been
// applied by then, and the message therefore carries its operation id, `op-9`, instead of looking
// like a change that never happened. The expected rejection is a JSON string, quotes included.
TEST(BackupResults, AnImportWhoseBackupPathCannotBeWrittenNamesTheImportsOperation) {
  sync::SnapshotApplyResult result;
  result.operation_id = "op-9";
  result.protection = {Receipt::LocalBackup{"/home/u/\xff", {}}};
  auto body = backup_import_outcome_to_json_response(result, std::nullopt);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().rejection(),
            R"("JSON error: path contains invalid UTF-8 characters; the change was made as )"
            R"(operation op-9, but its result cannot be shown")");
}

// Here the receipt is nested under `imported`, unlike the flat reply of a backup import. The
// accepted revision appears twice, once for the outcome and once inside the cloud version's
// protection, where it stands beside the protected revision.
TEST(BackupResults, TheApplyOutcomeHasExactlyItsFiveKeys) {
  sync::SnapshotApplyOutcome outcome{
      import_receipt(true),
      {"1111111111111111111111111111111111111111", "A"},
      {Receipt::CloudVersion{"2222222222222222222222222222222222222222",
                             {"1111111111111111111111111111111111111111", "A"}}},
      {}};
  EXPECT_EQ(apply_outcome_to_json_response(outcome, std::nullopt).value(),
            joined({R"({"imported":{)", k_receipt_fields,
                    R"(},"accepted":{"revision":"1111111111111111111111111111111111111111",)"
                    R"("snapshotDigest":"A"},"protection":{"type":"cloudVersion",)"
                    R"("protectedRevision":"2222222222222222222222222222222222222222",)"
                    R"("accepted":{"revision":"1111111111111111111111111111111111111111",)"
                    R"("snapshotDigest":"A"}},"sourceProblems":[],"presentationProblem":null})"}));
  // `\xfe` is no UTF-8 either. The id in the error now comes from the nested import receipt, which
  // is why it reads `op-1`.
  outcome.protection = {Receipt::LocalBackup{"/b/\xfe", {}}};
  auto failed = apply_outcome_to_json_response(outcome, "settings_failed");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().applied_operation_id, "op-1");
}

// The cursor is passed through as it is: `&` and `%2B` are neither escaped nor decoded. Versions
// keep the order of the page, and each states whether it is current. A page without a next one
// writes an empty cursor, not null, and keeps its empty list.
TEST(BackupResults, AHistoryPageAndTheLastPage) {
  contracts::SnapshotHistoryPage page{
      "acct",
      7,
      {{"3333333333333333333333333333333333333333", "B", 1700000000000001, true},
       {"4444444444444444444444444444444444444444", "C", 1, false}},
      "next=a&b%2B"};
  EXPECT_EQ(history_page_to_json_response(page).value(),
            R"({"accountId":"acct","generation":7,"versions":[)"
            R"({"revision":"3333333333333333333333333333333333333333","snapshotDigest":"B",)"
            R"("acceptedAtUnixMicros":1700000000000001,"current":true},)"
            R"({"revision":"4444444444444444444444444444444444444444","snapshotDigest":"C",)"
            R"("acceptedAtUnixMicros":1,"current":false}],"nextCursor":"next=a&b%2B"})");
  EXPECT_EQ(history_page_to_json_response({"acct", 0, {}, ""}).value(),
            R"({"accountId":"acct","generation":0,"versions":[],"nextCursor":""})");
}

// The key order follows the members of the preview: account, device and generation, the spread
// import preview, confirmation, remote head, sources, and last the selected version. The three
// revisions and digests differ, so a mix-up of `remote` and `selected` would show.
TEST(BackupResults, AHistoryRestorePreviewPutsTheImportPreviewBetweenItsOwnKeys) {
  sync::SnapshotHistoryRestorePreview preview{
      "acct",
      "device",
      3,
      import_preview(),
      "R",
      {"5555555555555555555555555555555555555555", "H"},
      restore_sources(),
      {"6666666666666666666666666666666666666666", "O", 42, false}};
  EXPECT_EQ(history_restore_preview_to_json_response(preview).value(),
            joined({R"({"accountId":"acct","deviceId":"device","generation":3,)", k_preview_fields,
                    R"(,"confirmation":"R","remote":{"revision":)"
                    R"("5555555555555555555555555555555555555555","snapshotDigest":"H"},)",
                    k_sources,
                    R"(,"selected":{"revision":"6666666666666666666666666666666666666666",)"
                    R"("snapshotDigest":"O","acceptedAtUnixMicros":42,"current":false}})"}));
}

// With the two locators of `restore_sources()` this makes four kinds. Each writes its own members
// after `type`: an absolute path has its platform beside it, and a provider's resource has a `key`
// in place of a path.
TEST(BackupResults, ARestoreSourceOfEveryLocator) {
  EXPECT_EQ(
      record_json(
          sync::SnapshotRestoreSource{
              "k", "n", Locator{Locator::OriginalAbsolute{"linux", "/srv/skills"}}, std::nullopt},
          write_restore_source),
      R"({"sourceKey":"k","name":"n","locator":{"type":"originalAbsolute",)"
      R"("platform":"linux","path":"/srv/skills"},"problemCode":null})");
  EXPECT_EQ(
      record_json(
          sync::SnapshotRestoreSource{"k", "n", Locator{Locator::ProviderResource{"res"}}, "gone"},
          write_restore_source),
      R"({"sourceKey":"k","name":"n","locator":{"type":"providerResource","key":"res"},)"
      R"("problemCode":"gone"})");
}

}  // namespace backup_results_test
}  // namespace corvane::shell::wire
