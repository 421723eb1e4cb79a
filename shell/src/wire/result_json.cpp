/*
 * Holds the shared pieces of response writing: plain text, boolean and null bodies, two error
 * records and the handling of results that could not be written. For an applied change,
 * applied_change_body stores the operation id in the failure, and rejection later builds the
 * message from it.
 */
#include "corvane/shell/wire/result_json.hpp"

#include "corvane/json/write.hpp"

namespace corvane::shell::wire {

std::string WriteFailure::rejection() const {
  std::string text(k_json_error_prefix);
  text.append(message);
  // With the message "bad value" and the operation op-7, the text after the prefix reads "bad
  // value; the change was made as operation op-7, but its result cannot be shown".
  if (applied_operation_id) {
    text.append("; the change was made as operation ")
        .append(*applied_operation_id)
        .append(", but its result cannot be shown");
  }
  // Returned as a JSON string with quotes and escapes, so that a rejection is valid JSON just like
  // a body.
  std::string out;
  json::write_string(out, text);
  return out;
}

Body applied_change_body(Body body, std::string_view operation_id) {
  // A successful body passes through unchanged. The id is copied because the view may not live as
  // long as the error.
  if (!body) body.error().applied_operation_id = std::string(operation_id);
  return body;
}

json::Status write_text(std::string& out, std::string_view text) {
  json::write_string(out, text);
  return {};
}

// Sends kind and state as they are, where write_discovery_storage_issue sends the recovery status
// derived from them.
json::Status write_storage_issue(std::string& out, const persistence::UnfinishedMutation& issue) {
  return json::ObjectWriter(out)
      .field("operationId", issue.id)
      .field("kind", issue.kind)
      .field("state", issue.state)
      .finish();
}

json::Status write_source_provider_error(std::string& out,
                                         const content_contracts::SourceProviderError& error) {
  json::ObjectWriter object(out);
  object.field("code", error.code)
      .field("message", error.message)
      .field("field", error.field)
      .field("retryable", error.retryable);
  // The key appears only when the flag is set, so a missing key means false.
  if (error.warning_only) object.field("warning_only", true);
  return object.finish();
}

Body string_to_json_response(std::string_view text) {
  return write_body([text](std::string& out) { return write_text(out, text); });
}

Body bool_to_json_response(bool value) { return std::string(value ? "true" : "false"); }

Body null_response() { return std::string(k_null_body); }

}  // namespace corvane::shell::wire
