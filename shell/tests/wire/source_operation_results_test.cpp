/*
 * Compares the JSON written for source operations, check results, discovery decisions and previews
 * with expected text, mostly character for character, so key order and the choice between `null`
 * and a missing key are part of what is tested. `provider_refresh` and `scanned_source` build
 * small records, which the tests then change field by field. The same operation record goes
 * through a response writer and through progress writers, whose outputs differ in the message, the
 * diagnostics and the check result.
 */
#include "corvane/shell/wire/source_operation_results.hpp"

#include <gtest/gtest.h>

namespace corvane::shell::wire {
namespace source_operation_results_test {

// Leaves `source_id`, `message`, `processed` and `check_result` unset, so a test that needs one of
// them has to set it. The expected texts of three tests depend on these values and have to change
// with them.
persistence::SourceOperationRecord provider_refresh() {
  persistence::SourceOperationRecord operation;
  operation.id = "op-1";
  operation.kind = persistence::SourceOperationKind::refresh_sources;
  operation.state = persistence::SourceOperationState::running;
  operation.provider_id = "local-directory";
  operation.targets = {"local-directory"};
  operation.cancellable = true;
  return operation;
}

// Two kinds of absence meet here: `message` is written as `null`, while `sourceId`,
// `refreshResult` and `checkResult` lose their keys altogether.
TEST(SourceOperationResults, AnOperationWithoutResultsGoesFromScopeToCancellable) {
  EXPECT_EQ(source_operation_to_json_response(provider_refresh()).value(),
            R"({"id":"op-1","kind":"refresh_sources","state":"running","message":null,)"
            R"("diagnostics":[],"targets":["local-directory"],)"
            R"("sourceScope":{"providerId":"local-directory"},"cancellable":true,)"
            R"("cancelRequested":false})");
  EXPECT_EQ(optional_source_operation_to_json_response(std::nullopt).value(), "null");
}

TEST(SourceOperationResults, AFinishedOperationWithBothResults) {
  persistence::SourceOperationRecord operation = provider_refresh();
  operation.kind = persistence::SourceOperationKind::check_content;
  operation.state = persistence::SourceOperationState::partial;
  operation.source_id = "s1";
  operation.message = "one source failed";
  // The last two flags are `retryable` and `warning_only`; with both true, the response shows the
  // warning flag and the event further down can be seen to drop it.
  operation.diagnostics = {{"scan_failed", "Could not scan", "s2", true, true}};
  // `refreshResult` follows from `processed` being set, not from the kind: this is a
  // `check_content` operation and still gets a count of 2.
  operation.processed = 2;
  // With no revision, `sourceRevision` is left out. The time of -5 requires `checkedAt` to be
  // written as a signed number.
  operation.check_result = persistence::SourceCheckResult{
      "c1", "o1", persistence::SourceCheckOutcome::update_available, std::nullopt, -5};
  operation.cancellable = false;
  operation.cancel_requested = true;
  EXPECT_EQ(optional_source_operation_to_json_response(operation).value(),
            R"({"id":"op-1","kind":"check_content","state":"partial",)"
            R"("message":"one source failed","diagnostics":[{"code":"scan_failed",)"
            R"("message":"Could not scan","field":"s2","retryable":true,"warning_only":true}],)"
            R"("targets":["local-directory"],"sourceScope":{"providerId":"local-directory",)"
            R"("sourceId":"s1"},"refreshResult":{"processed":2},"checkResult":{"contentId":"c1",)"
            R"("originId":"o1","outcome":"update_available","checkedAt":-5},"cancellable":false,)"
            R"("cancelRequested":true})");
  // The event form: no message, diagnostics as error values without the warning flag, no
  // check result.
  EXPECT_EQ(operation_progress_to_json_payload(operation).value(),
            R"({"id":"op-1","kind":"check_content","state":"partial","message":null,)"
            R"("diagnostics":[{"code":"scan_failed","message":"Could not scan","field":"s2",)"
            R"("retryable":true}],"targets":["local-directory"],)"
            R"("sourceScope":{"providerId":"local-directory","sourceId":"s1"},)"
            R"("refreshResult":{"processed":2},"cancellable":false,"cancelRequested":true})");
}

TEST(SourceOperationResults, CheckResultWritesItsRevisionOnlyWhenSeen) {
  std::string out;
  ASSERT_TRUE(write_source_check_result(
      out, {"c1", "o1", persistence::SourceCheckOutcome::unchanged, "rev-9", 1700000000}));
  EXPECT_EQ(out,
            R"({"contentId":"c1","originId":"o1","outcome":"unchanged","sourceRevision":"rev-9",)"
            R"("checkedAt":1700000000})");
}

TEST(SourceOperationResults, ProgressEventOfARunningOperation) {
  persistence::SourceOperationRecord operation = provider_refresh();
  // Without a field, this error form has no `field` key at all; the preview test further down
  // expects `"field":null` for the same absence.
  operation.diagnostics = {{"slow", "Slow source", std::nullopt, false, false}};
  // The event nests the whole operation under `operation` and adds a phase, which is `started` for
  // a running one.
  EXPECT_EQ(discovery_progress_to_json_payload(operation).value(),
            R"({"operation":{"id":"op-1","kind":"refresh_sources","state":"running",)"
            R"("message":null,"diagnostics":[{"code":"slow","message":"Slow source",)"
            R"("retryable":false}],"targets":["local-directory"],)"
            R"("sourceScope":{"providerId":"local-directory"},"cancellable":true,)"
            R"("cancelRequested":false},"phase":"started"})");
}

TEST(SourceOperationResults, DecisionTexts) {
  EXPECT_EQ(discovery_decisions_to_json_response({}).value(), "[]");
  // The quote inside the second id has to be escaped, or the text would end early and the array
  // would no longer parse.
  EXPECT_EQ(discovery_decisions_to_json_response({"i1", "c\"2"}).value(), R"(["i1","c\"2"])");
}

// `phase` is not set, and the expected text has `scanning`, so the tests rely on that default.
// `discovered` is a number of its own and has to be kept in step with `items` by hand.
discovery::PreviewSource scanned_source() {
  discovery::PreviewSource source;
  source.source_id = "src-1";
  source.provider_key = "/srv/skills";
  source.name = "Team skills";
  source.locator = "/srv/skills";
  source.discovered = 2;
  source.items = {{"item-1", "Demo", "skill", "demo", "Writes demos"},
                  {"item-2", "Other", "skill", "nested/other", std::nullopt}};
  return source;
}

// Belongs to `scanned_source`, and the two must change together. The second item has no
// description and therefore no `description` key.
constexpr const char* k_scanned_source_json =
    R"({"sourceId":"src-1","providerKey":"/srv/skills","name":"Team skills",)"
    R"("locator":"/srv/skills","phase":"scanning","discovered":2,"items":[{"id":"item-1",)"
    R"("name":"Demo","kind":"skill","relativePath":"demo","description":"Writes demos"},)"
    R"({"id":"item-2","name":"Other","kind":"skill","relativePath":"nested/other"}],)"
    R"("diagnostics":[]})";

TEST(SourceOperationResults, PreviewEventCarriesOneSourceOfOneStep) {
  discovery::PreviewEvent event{"op-1", 3, "local-directory", scanned_source()};
  EXPECT_EQ(source_preview_event_to_json_payload(event).value(),
            std::string(R"({"operationId":"op-1","sequence":3,"providerId":"local-directory",)"
                        R"("source":)") +
                k_scanned_source_json + "}");
}

TEST(SourceOperationResults, OperationPreviewIsNullWithoutAPreview) {
  EXPECT_EQ(source_operation_preview_to_json_response(std::nullopt).value(), "null");

  discovery::PreviewSource failed = scanned_source();
  failed.phase = discovery::PreviewPhase::failed;
  // The count and the items are reset separately, since clearing one does not change the other.
  // The empty list is still written, as `[]`.
  failed.discovered = 0;
  failed.items.clear();
  failed.diagnostics = {{"source_unreadable", "Unreadable", std::nullopt, false, false}};
  discovery::OperationPreview preview{"op-1", 7, "local-directory", {scanned_source(), failed}};
  EXPECT_EQ(source_operation_preview_to_json_response(preview).value(),
            std::string(R"({"operationId":"op-1","sequence":7,"providerId":"local-directory",)"
                        R"("sources":[)") +
                k_scanned_source_json +
                R"(,{"sourceId":"src-1","providerKey":"/srv/skills","name":"Team skills",)"
                R"("locator":"/srv/skills","phase":"failed","discovered":0,"items":[],)"
                R"("diagnostics":[{"code":"source_unreadable","message":"Unreadable",)"
                R"("field":null,"retryable":false}]}]})");

  // The exact texts above cover `scanning` and `failed`. Here only the phase is searched for, so
  // the rest of the object is not compared.
  for (auto [phase, text] : {std::pair{discovery::PreviewPhase::completed, "completed"},
                             std::pair{discovery::PreviewPhase::cancelled, "cancelled"}}) {
    discovery::PreviewSource source = scanned_source();
    source.phase = phase;
    std::string json;
    ASSERT_TRUE(write_source_preview(json, source).has_value());
    EXPECT_NE(json.find(std::string(R"("phase":")") + text + "\""), std::string::npos) << json;
  }
}

}  // namespace source_operation_results_test
}  // namespace corvane::shell::wire
