// The source-operation records as they leave the back end: each issue's message is the public
// message of its code, internal detail is gone, and everything else is as it was. The issue
// lists are compared in their JSON form, as the front end receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/bootstrap/public_records.hpp"
#include "corvane/bootstrap/source_provider_error.hpp"

namespace corvane::bootstrap {
namespace publicize_records_test {

// Lets the tests give an issue in one line and leave out warning_only, which then is false. The
// strings come by value and are moved into the returned record.
SourceProviderError issue(std::string code, std::string message, std::optional<std::string> field,
                          bool retryable, bool warning_only = false) {
  return {std::move(code), std::move(message), std::move(field), retryable, warning_only};
}

// What providers and services report, with the internal texts they carry.
std::vector<SourceProviderError> internal_issues() {
  // The four issues cover the cases the conversion has to tell apart: network and source_io have a
  // text in the table, Busy differs from busy by its capital and has none, and git_clone_failed
  // has none either. Between them they also have a field and no field, both values of retryable,
  // and one warning. Tests pick single entries by position, so the order matters.
  return {
      issue("network", "curl: (6) Could not resolve host: git.internal.example", "url", true),
      issue("Busy", "database is locked (/home/ann/.local/share/corvane/state.db)", std::nullopt,
            false),
      issue("git_clone_failed", "fatal: repository '/srv/private/repo.git' not found",
            std::string(64, 'a'), false, true),
      issue("source_io", "Permission denied: /home/ann/skills/x/SKILL.md", std::nullopt, false)};
}

// The expected form of all four issues after conversion. A field without a value is written as
// null, whereas warning_only appears only in the entry where it is true. The third field is the
// same 64 letters that internal_issues builds, since the field is passed on unchanged. The
// comparison is by text, so a writer that reorders the members fails too.
constexpr std::string_view k_public_issues_json =
    R"([{"code":"network","message":"The source could not be reached.","field":"url",)"
    R"("retryable":true},)"
    R"({"code":"Busy","message":"The operation could not be completed.","field":null,)"
    R"("retryable":false},)"
    R"({"code":"git_clone_failed","message":"The operation could not be completed.",)"
    R"("field":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("retryable":false,"warning_only":true},)"
    R"({"code":"source_io","message":"The source could not be read.","field":null,)"
    R"("retryable":false}])";

TEST(PublicRecords, IssueListsCarryOnlyPublicMessages) {
  // Comparing the whole text also shows that the list keeps its order and its length.
  EXPECT_EQ(to_json(publicize_issues(internal_issues())), k_public_issues_json);
  EXPECT_TRUE(publicize_issues({}).empty());
}

TEST(PublicRecords, AnAddBatchKeepsEachFailureAtItsPosition) {
  discovery::AddSourcesResult result;
  result.succeeded = {{1, std::string(64, '1')}, {3, std::string(64, '3')}};
  const auto issues = internal_issues();
  // Failures at 0, 2 and 5 are mixed with successes at 1 and 3, and position 4 is in neither list.
  // Renumbering the failures by their place in the list, as 0, 1 and 2, would therefore show up in
  // the text below.
  result.failed = {{0, issues[0]}, {2, issues[1]}, {5, issues[3]}};
  const discovery::AddSourcesResult shown = publicize_add_results(result);
  EXPECT_EQ(shown.succeeded, result.succeeded);
  ASSERT_EQ(shown.failed.size(), 3u);
  std::string json;
  // Each line is the index, a colon and the issue's JSON, so one comparison covers both parts of
  // every entry.
  for (const auto& failed : shown.failed) {
    json += std::to_string(failed.index) + ":" + to_json(failed.error) + "\n";
  }
  EXPECT_EQ(json,
            R"(0:{"code":"network","message":"The source could not be reached.","field":"url",)"
            R"("retryable":true})"
            "\n"
            R"(2:{"code":"Busy","message":"The operation could not be completed.","field":null,)"
            R"("retryable":false})"
            "\n"
            R"(5:{"code":"source_io","message":"The source could not be read.","field":null,)"
            R"("retryable":false})"
            "\n");
}

// The record's own message and its issues are treated differently: the message is removed
// outright, while the issues keep their codes and get the public texts.
TEST(PublicRecords, AnOperationsStatusLosesItsDetailMessage) {
  persistence::SourceOperationRecord record;
  record.id = "op-7";
  record.kind = persistence::SourceOperationKind::refresh_sources;
  record.state = persistence::SourceOperationState::partial;
  record.provider_id = "github";
  record.source_id = std::string(64, 'b');
  record.targets = {std::string(64, 'b')};
  record.message = "fetch of https://token@git.internal.example/x.git failed";
  record.diagnostics = internal_issues();
  record.processed = 3;
  record.cancellable = true;

  const persistence::SourceOperationRecord shown = redact_failures(record);
  EXPECT_EQ(shown.message, std::nullopt);
  EXPECT_EQ(to_json(shown.diagnostics), k_public_issues_json);
  // Puts the two changed members back and compares the whole record with the original. A change to
  // any other member that equality covers is found this way without naming the members one by one.
  persistence::SourceOperationRecord rest = shown;
  rest.message = record.message;
  rest.diagnostics = record.diagnostics;
  EXPECT_EQ(rest, record);
}

// Here the code and the message sit inside the availability, next to its flag.
// provider_unavailable has no row in the table and gets the default text; git_unavailable has one
// and gets its own.
TEST(PublicRecords, AnUnavailableProvidersMessageIsThePublicOne) {
  extension_runtime::SourceProviderDescriptor descriptor;
  descriptor.id = "acme";
  descriptor.display_name = "Acme";
  descriptor.availability = {false, "provider_unavailable", "Source extension could not be loaded"};
  const auto shown = publicize_provider_message(descriptor);
  EXPECT_EQ(shown.availability,
            (extension_runtime::SourceProviderAvailability{
                false, "provider_unavailable", "The operation could not be completed."}));
  auto rest = shown;
  rest.availability = descriptor.availability;
  EXPECT_EQ(rest, descriptor);

  descriptor.availability = {false, "git_unavailable", "git: not found in /usr/local/bin"};
  EXPECT_EQ(publicize_provider_message(descriptor).availability.message,
            "Git is required for this operation.");

  // An available provider has to come back equal to what went in, so no default text may be added
  // to it.
  descriptor.availability = {true, "", ""};
  EXPECT_EQ(publicize_provider_message(descriptor), descriptor);
}

// Fills the other members with values of their own, so that a conversion that loses one is caught
// by the comparison with the original. The key tells the sources apart, as their ids are all the
// same.
discovery::PreviewSource preview_source(std::string key, std::vector<SourceProviderError> issues) {
  discovery::PreviewSource source;
  source.source_id = std::string(64, 'c');
  source.provider_key = std::move(key);
  source.name = "Skills";
  source.locator = "https://example.com/skills.git";
  source.phase = discovery::PreviewPhase::failed;
  source.discovered = 2;
  source.items = {{std::string(64, 'd'), "tidy", "skill", "tidy", "Tidies"}};
  source.diagnostics = std::move(issues);
  return source;
}

TEST(PublicRecords, APreviewsSourcesCarryOnlyPublicMessages) {
  const auto issues = internal_issues();
  discovery::OperationPreview preview;
  preview.operation_id = "op-8";
  preview.sequence = 4;
  preview.provider_id = "github";
  // The source without issues stands between two that have some. Its empty list has to stay in
  // place as [], and the issues of the third source must not move up to the second.
  preview.sources = {preview_source("a", {issues[0], issues[1]}), preview_source("b", {}),
                     preview_source("c", {issues[2], issues[3]})};
  const discovery::OperationPreview shown = publicize_operation_preview(preview);
  ASSERT_EQ(shown.sources.size(), 3u);
  EXPECT_EQ(to_json(shown.sources[0].diagnostics) + to_json(shown.sources[1].diagnostics) +
                to_json(shown.sources[2].diagnostics),
            R"([{"code":"network","message":"The source could not be reached.","field":"url",)"
            R"("retryable":true},)"
            R"({"code":"Busy","message":"The operation could not be completed.","field":null,)"
            R"("retryable":false}])"
            "[]"
            R"([{"code":"git_clone_failed","message":"The operation could not be completed.",)"
            R"("field":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
            R"("retryable":false,"warning_only":true},)"
            R"({"code":"source_io","message":"The source could not be read.","field":null,)"
            R"("retryable":false}])");
  discovery::OperationPreview rest = shown;
  // Restores the issues by position, which relies on the size check above having found three
  // sources.
  for (std::size_t i = 0; i < rest.sources.size(); ++i) {
    rest.sources[i].diagnostics = preview.sources[i].diagnostics;
  }
  EXPECT_EQ(rest, preview);
}

// An event carries one source rather than a list. Its operation id, sequence number, provider and
// source key have to pass through unchanged.
TEST(PublicRecords, AProgressEventCarriesOnlyPublicMessages) {
  discovery::PreviewEvent event{"op-9", 12, "local-directory",
                                preview_source("/home/ann/skills", internal_issues())};
  const discovery::PreviewEvent shown = publicize_preview_event(event);
  EXPECT_EQ(to_json(shown.source.diagnostics), k_public_issues_json);
  discovery::PreviewEvent rest = shown;
  rest.source.diagnostics = event.source.diagnostics;
  EXPECT_EQ(rest, event);
}

// The snapshot's issues, one line per entry, in the front end's JSON form.
std::string snapshot_issues_json(const discovery::DiscoverySnapshot& snapshot) {
  // Writes the texts the conversion may change, in the order providers, sources, operations. A
  // dash stands for a value that is absent, so a removed message can be told from an empty one.
  std::string out;
  for (const auto& provider : snapshot.providers) {
    out += provider.id + " " + provider.availability.code + ": " + provider.availability.message +
           "\n";
  }
  for (const auto& entry : snapshot.sources) {
    out += entry.source.id.substr(0, 4) + " " + entry.source.last_error_code.value_or("-") + ": " +
           entry.source.last_error_message.value_or("-") + "\n";
  }
  for (const auto& operation : snapshot.operations) {
    out += operation.id + " " + operation.message.value_or("-") + ": " +
           to_json(operation.diagnostics) + "\n";
  }
  return out;
}

TEST(PublicRecords, TheDiscoverySnapshotCarriesOnlyPublicMessages) {
  discovery::DiscoverySnapshot snapshot;
  extension_runtime::SourceProviderDescriptor github;
  github.id = "github";
  github.availability = {false, "provider_unavailable", "Source extension is disabled"};
  extension_runtime::SourceProviderDescriptor local;
  local.id = "local-directory";
  snapshot.providers = {github, local};

  discovery::SnapshotSource failed;
  failed.source.id = std::string(64, '1');
  failed.source.status = persistence::SourceStatus::failed;
  failed.source.last_error_code = "source_io";
  failed.source.last_error_message = "Permission denied: /home/ann/skills";
  // This source has a message but no error code. With no code to look up, the message is dropped
  // instead of getting the default text, and its line reads "2222 -: -".
  discovery::SnapshotSource orphan;
  orphan.source.id = std::string(64, '2');
  orphan.source.last_error_message = "source provider is not available: acme";
  discovery::SnapshotSource ready;
  ready.source.id = std::string(64, '3');
  discovery::CandidateItem candidate;
  candidate.item.id = std::string(64, '4');
  // The read issue of a candidate is given a code and a flag but no message, and it has to stay as
  // it is; the comparison of the sources below checks that.
  candidate.content_read_issue = discovery::ContentReadIssue{"source_busy", true};
  ready.candidates = {candidate};
  snapshot.sources = {failed, orphan, ready};

  persistence::SourceOperationRecord operation;
  operation.id = "op-1";
  operation.message = "git fetch exited with 128";
  operation.diagnostics = {internal_issues()[0]};
  snapshot.operations = {operation};
  persistence::TranslationDraftState draft;
  draft.item_id = candidate.item.id;
  draft.draft_text = "Tidies the docs";
  snapshot.description_translations = {draft};
  snapshot.storage_issues = {{"m-1", "ingest", "prepared"}};

  const discovery::DiscoverySnapshot shown = publicize_discovery_snapshot(snapshot);
  EXPECT_EQ(snapshot_issues_json(shown),
            "github provider_unavailable: The operation could not be completed.\n"
            "local-directory : \n"
            "1111 source_io: The source could not be read.\n"
            "2222 -: -\n"
            "3333 -: -\n"
            "op-1 -: "
            R"([{"code":"network","message":"The source could not be reached.","field":"url",)"
            R"("retryable":true}])"
            "\n");
  // Nothing else changes.
  discovery::DiscoverySnapshot rest = shown;
  // Only the first provider is put back. The second, left at its default availability, has to
  // equal the original without help, and so does the third source.
  rest.providers[0].availability = github.availability;
  rest.sources[0].source.last_error_message = failed.source.last_error_message;
  rest.sources[1].source.last_error_message = orphan.source.last_error_message;
  rest.operations[0].message = operation.message;
  rest.operations[0].diagnostics = operation.diagnostics;
  EXPECT_EQ(rest.providers, snapshot.providers);
  EXPECT_EQ(rest.sources, snapshot.sources);
  EXPECT_EQ(rest.operations, snapshot.operations);
  EXPECT_EQ(rest.description_translations, snapshot.description_translations);
  EXPECT_EQ(rest.storage_issues, snapshot.storage_issues);
}

}  // namespace publicize_records_test
}  // namespace corvane::bootstrap
