/*
 * Writes source operations, their previews and discovery decisions as JSON. The functions
 * returning Body are the entry points: they hand a lambda to write_body, and nested records are
 * reached through record_of and list. An operation has two forms, the full one of
 * write_source_operation and the event form of write_operation_progress; both begin with
 * write_head and put the keys they share in the same order. An operation or preview that may be
 * missing is answered with null_response when it is empty.
 */
#include "corvane/shell/wire/source_operation_results.hpp"

#include <array>
#include <string_view>

#include "corvane/persistence/records/stored_enums.hpp"
#include "corvane/shell/api_error.hpp"

namespace corvane::shell::wire {
namespace {

// Takes the whole operation although it writes just two of its fields, so that record_of can be
// given the operation itself for the nested sourceScope object.
json::Status write_source_scope(std::string& out,
                                const persistence::SourceOperationRecord& operation) {
  return json::ObjectWriter(out)
      .field("providerId", operation.provider_id)
      .field_if_present("sourceId", operation.source_id)
      .finish();
}

// Puts the bare count into an object of its own: a count of 12 becomes an object whose processed
// key is 12.
json::Status write_refresh_result(std::string& out, std::uint64_t processed) {
  return json::ObjectWriter(out).field("processed", processed).finish();
}

// A diagnostic as an error value in declaration order; a warning has no place in it.
json::Status write_diagnostic_error(std::string& out,
                                    const content_contracts::SourceProviderError& diagnostic) {
  // from_strings receives only the code and the message, so field and retryable have to be copied
  // over afterwards; without these two lines the event would lose them.
  ApiError error = ApiError::from_strings(diagnostic.code, diagnostic.message);
  error.field = diagnostic.field;
  error.retryable = diagnostic.retryable;
  // write_json reports failure through its own result type; json::fail turns that error into the
  // json::Status which the list of diagnostics expects from its element writer.
  if (auto written = error.write_json(out); !written) return json::fail(written.error());
  return {};
}

// What the operation and its event form share up to the scope, and after it.
json::ObjectWriter& write_head(json::ObjectWriter& object,
                               const persistence::SourceOperationRecord& operation) {
  // Hands the writer back so that the caller can go on chaining. The object is still open at this
  // point, and the caller has to finish it.
  return object.field("id", operation.id)
      .field("kind", persistence::source_operation_kind_text(operation.kind))
      .field("state", persistence::source_operation_state_text(operation.state));
}

// The phases in the order of their enumerators.
constexpr std::array<std::string_view, 4> k_preview_phase_texts = {"scanning", "completed",
                                                                   "failed", "cancelled"};

}  // namespace

json::Status write_preview_item(std::string& out, const discovery::PreviewItem& item) {
  return json::ObjectWriter(out)
      .field("id", item.id)
      .field("name", item.name)
      .field("kind", item.kind)
      .field("relativePath", item.relative_path)
      .field_if_present("description", item.description)
      .finish();
}

// The phase is written by position: its numeric value is the index into k_preview_phase_texts, so
// value 1 gives "completed". A phase added to the enumeration needs its text at the same index of
// that array, and reordering one means reordering the other.
json::Status write_source_preview(std::string& out, const discovery::PreviewSource& source) {
  return json::ObjectWriter(out)
      .field("sourceId", source.source_id)
      .field("providerKey", source.provider_key)
      .field("name", source.name)
      .field("locator", source.locator)
      .field("phase", k_preview_phase_texts[static_cast<std::size_t>(source.phase)])
      .field("discovered", source.discovered)
      .list("items", source.items, write_preview_item)
      .list("diagnostics", source.diagnostics, write_source_provider_error)
      .finish();
}

// The outcome goes out under its stored name, so a change to the stored names of this enumeration
// changes this output as well.
json::Status write_source_check_result(std::string& out,
                                       const persistence::SourceCheckResult& result) {
  return json::ObjectWriter(out)
      .field("contentId", result.content_id)
      .field("originId", result.origin_id)
      .field("outcome", persistence::stored_name(result.outcome))
      .field_if_present("sourceRevision", result.source_revision)
      .field("checkedAt", result.checked_at)
      .finish();
}

json::Status write_source_operation(std::string& out,
                                    const persistence::SourceOperationRecord& operation) {
  // The writer is a named object because some keys below are conditional. Keys come out in the
  // order of the calls, so the two conditions have to stay between sourceScope and cancellable to
  // keep the layout.
  json::ObjectWriter object(out);
  write_head(object, operation)
      .field("message", operation.message)
      .list("diagnostics", operation.diagnostics, write_source_provider_error)
      .field("targets", operation.targets)
      .field("sourceScope", record_of(operation, write_source_scope));
  // Tests whether a count is there, not its value: a refresh that processed 0 sources still gets a
  // refreshResult with processed 0, while an operation without a count has no such key.
  if (operation.processed) {
    object.field("refreshResult", record_of(*operation.processed, write_refresh_result));
  }
  // Depends on its own field alone, so an operation can show a refreshResult, a checkResult, both
  // or neither.
  if (operation.check_result) {
    object.field("checkResult", record_of(*operation.check_result, write_source_check_result));
  }
  return object.field("cancellable", operation.cancellable)
      .field("cancelRequested", operation.cancel_requested)
      .finish();
}

// The event form differs from the full one in three places: message is null whatever the operation
// holds, diagnostics are written as error values by write_diagnostic_error, and there is no
// checkResult, even when the operation has one.
json::Status write_operation_progress(std::string& out,
                                      const persistence::SourceOperationRecord& operation) {
  json::ObjectWriter object(out);
  // The event never carries the operation's message.
  write_head(object, operation)
      .null("message")
      .list("diagnostics", operation.diagnostics, write_diagnostic_error)
      .field("targets", operation.targets)
      .field("sourceScope", record_of(operation, write_source_scope));
  if (operation.processed) {
    object.field("refreshResult", record_of(*operation.processed, write_refresh_result));
  }
  return object.field("cancellable", operation.cancellable)
      .field("cancelRequested", operation.cancel_requested)
      .finish();
}

Body source_operation_to_json_response(const persistence::SourceOperationRecord& operation) {
  return write_body(
      [&operation](std::string& out) { return write_source_operation(out, operation); });
}

Body optional_source_operation_to_json_response(
    const std::optional<persistence::SourceOperationRecord>& operation) {
  if (!operation) return null_response();
  return source_operation_to_json_response(*operation);
}

// Nests the event form under operation and adds a phase beside it. That phase is the constant
// k_progress_phase_started whatever state the operation is in; the actual state is the one inside
// operation.
Body discovery_progress_to_json_payload(const persistence::SourceOperationRecord& operation) {
  return write_body([&operation](std::string& out) {
    return json::ObjectWriter(out)
        .field("operation", record_of(operation, write_operation_progress))
        .field("phase", k_progress_phase_started)
        .finish();
  });
}

// The same event form as in the discovery payload, but at the top level, without the operation key
// and the phase around it.
Body operation_progress_to_json_payload(const persistence::SourceOperationRecord& operation) {
  return write_body(
      [&operation](std::string& out) { return write_operation_progress(out, operation); });
}

Body source_operation_preview_to_json_response(
    const std::optional<discovery::OperationPreview>& preview) {
  // Has to come before the lambda, which dereferences the optional without testing it again.
  if (!preview) return null_response();
  return write_body([&preview](std::string& out) {
    return json::ObjectWriter(out)
        .field("operationId", preview->operation_id)
        .field("sequence", preview->sequence)
        .field("providerId", preview->provider_id)
        .list("sources", preview->sources, write_source_preview)
        .finish();
  });
}

// Carries a single source where the preview response carries a list. Both use write_source_preview
// and the same three leading keys, so an event's source has the shape of one element of sources.
Body source_preview_event_to_json_payload(const discovery::PreviewEvent& event) {
  return write_body([&event](std::string& out) {
    return json::ObjectWriter(out)
        .field("operationId", event.operation_id)
        .field("sequence", event.sequence)
        .field("providerId", event.provider_id)
        .field("source", record_of(event.source, write_source_preview))
        .finish();
  });
}

// The answer is a bare array of strings, not an object. The texts keep their order, and repeated
// ones are written again.
Body discovery_decisions_to_json_response(const std::vector<std::string>& texts) {
  return write_body([&texts](std::string& out) {
    return json::write_list(out, texts, [](std::string& inner, const std::string& text) {
      return write_text(inner, text);
    });
  });
}

}  // namespace corvane::shell::wire
