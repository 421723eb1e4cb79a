// Source operations in their wire forms: the operation as the status commands answer it, its
// event form for "discovery://progress" and "discovery://completed" (a plain kind, no message,
// diagnostics as error values), the live preview of what an operation has found (the answer of
// `source_operation_preview` and the payload of "discovery://preview"), and the answer of
// `set_discovery_decisions`. Messages are written as handed over: the caller has already put the
// public ones in place. Nothing here can fail to write. Plain functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/discovery/operations/operation_preview.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::wire {

inline constexpr std::string_view k_progress_phase_started = "started";

json::Status write_source_check_result(std::string& out,
                                       const persistence::SourceCheckResult& result);
json::Status write_source_operation(std::string& out,
                                    const persistence::SourceOperationRecord& operation);
// The event form of an operation.
json::Status write_operation_progress(std::string& out,
                                      const persistence::SourceOperationRecord& operation);

json::Status write_preview_item(std::string& out, const discovery::PreviewItem& item);
// `SourcePreview`: one source as the operation has found it so far.
json::Status write_source_preview(std::string& out, const discovery::PreviewSource& source);

// `cancel_source_operation`.
Body source_operation_to_json_response(const persistence::SourceOperationRecord& operation);
// `source_operation_status`: null when there is no such operation.
Body optional_source_operation_to_json_response(
    const std::optional<persistence::SourceOperationRecord>& operation);
// The payload of "discovery://progress" for a running operation: `operation`, `phase`.
Body discovery_progress_to_json_payload(const persistence::SourceOperationRecord& operation);
// The payload of "discovery://completed": the event form alone.
Body operation_progress_to_json_payload(const persistence::SourceOperationRecord& operation);
// `source_operation_preview`: null when the operation has no preview.
Body source_operation_preview_to_json_response(
    const std::optional<discovery::OperationPreview>& preview);
// The payload of "discovery://preview": one preview step.
Body source_preview_event_to_json_payload(const discovery::PreviewEvent& event);
// `source_operation_preview`: null when the operation has no preview.
Body source_operation_preview_to_json_response(
    const std::optional<discovery::OperationPreview>& preview);
// The payload of "discovery://preview": one preview step.
Body source_preview_event_to_json_payload(const discovery::PreviewEvent& event);
// `set_discovery_decisions`: the texts the decision service returns, in order.
Body discovery_decisions_to_json_response(const std::vector<std::string>& texts);

}  // namespace corvane::shell::wire
