// The frame every answer body and event payload is written in: compact JSON straight into one
// buffer of 128 bytes that grows as needed, keys in each record's declaration order, through the
// JSON toolkit's `ObjectWriter`. Only a path that is not valid UTF-8 can fail a body; the
// failure replaces the whole body and the call is rejected with a plain JSON string.
//
// Also the small records several result families share (a storage issue, a source provider's
// diagnostic) and the bare answers (a text, null, a boolean). Plain functions; thread-safe.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/journal/unfinished_mutations.hpp"

namespace corvane::shell::wire {

inline constexpr std::string_view k_json_error_prefix = "JSON error: ";
inline constexpr std::string_view k_null_body = "null";

struct WriteFailure {
  // The JSON writer's message ("path contains invalid UTF-8 characters").
  std::string message;
  // The journaled operation of a change that was made before its answer failed to write.
  std::optional<std::string> applied_operation_id;

  // The JSON string the call is rejected with: "JSON error: " and the message; for a change
  // that was made, followed by the operation that made it, so the page knows to reload
  // rather than repeat it.
  std::string rejection() const;

  friend bool operator==(const WriteFailure&, const WriteFailure&) = default;
};

// The body of an answer, or why it could not be written.
using Body = std::expected<std::string, WriteFailure>;

// A body written by `write(std::string&) -> json::Status` into a fresh 128-byte buffer; on
// failure whatever was written is dropped.
template <typename F>
Body write_body(F&& write) {
  std::string out;
  out.reserve(128);
  if (json::Status written = write(out); !written) {
    return std::unexpected(WriteFailure{std::move(written.error().message), {}});
  }
  return out;
}

// The body of a change that was made: a write failure names the operation.
Body applied_change_body(Body body, std::string_view operation_id);

// A value written in place by its own writer, for `ObjectWriter::field`.
template <typename F>
struct Written {
  F write;
};
template <typename F>
Written<F> written(F write) {
  return Written<F>{std::move(write)};
}

// A nested record field written by `write_record(out, record)`.
template <typename T, typename F>
auto record_of(const T& record, F write_record) {
  return written([&record, write_record](std::string& out) { return write_record(out, record); });
}

// An optional nested record: null when absent.
template <typename T, typename F>
auto optional_record_of(const std::optional<T>& record, F write_record) {
  return written([&record, write_record](std::string& out) -> json::Status {
    if (!record) {
      out.append("null");
      return {};
    }
    return write_record(out, *record);
  });
}

// An enumerated value or any other fixed text, written as a JSON string.
json::Status write_text(std::string& out, std::string_view text);

// ---- Shared small records ----

// One unfinished journaled change: `operationId`, `kind`, `state`.
json::Status write_storage_issue(std::string& out, const persistence::UnfinishedMutation& issue);

// One diagnostic of a source provider: `code`, `message`, `field` (null when absent),
// `retryable`, and `warning_only` only when true.
json::Status write_source_provider_error(std::string& out,
                                         const content_contracts::SourceProviderError& error);

// ---- Bare answers ----

// A command's text result as a bare JSON string.
Body string_to_json_response(std::string_view text);
Body bool_to_json_response(bool value);
Body null_response();

}  // namespace corvane::shell::wire

namespace corvane::json {

template <typename F>
struct Encode<shell::wire::Written<F>> {
  static Status write(std::string& out, const shell::wire::Written<F>& value) {
    return value.write(out);
  }
};

}  // namespace corvane::json
