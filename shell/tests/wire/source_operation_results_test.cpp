#include "corvane/shell/wire/source_operation_results.hpp"

#include <gtest/gtest.h>

namespace corvane::shell::wire {
namespace {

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
  operation.diagnostics = {{"scan_failed", "Could not scan", "s2", true, true}};
  operation.processed = 2;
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
  operation.diagnostics = {{"slow", "Slow source", std::nullopt, false, false}};
  EXPECT_EQ(discovery_progress_to_json_payload(operation).value(),
            R"({"operation":{"id":"op-1","kind":"refresh_sources","state":"running",)"
            R"("message":null,"diagnostics":[{"code":"slow","message":"Slow source",)"
            R"("retryable":false}],"targets":["local-directory"],)"
            R"("sourceScope":{"providerId":"local-directory"},"cancellable":true,)"
            R"("cancelRequested":false},"phase":"started"})");
}

TEST(SourceOperationResults, DecisionTexts) {
  EXPECT_EQ(discovery_decisions_to_json_response({}).value(), "[]");
  EXPECT_EQ(discovery_decisions_to_json_response({"i1", "c\"2"}).value(), R"(["i1","c\"2"])");
}

}  // namespace
}  // namespace corvane::shell::wire
