/*
 * Reads and writes the result of a source check, using one key array for lookup, reading and
 * writing. The source revision is the one field that may be absent, and the writer then leaves its
 * key out.
 */
#include "corvane/persistence/records/source_check_result.hpp"

#include <array>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {
namespace {

// The index is each field's number: field_id returns it, and read_json and write_json both select
// keys by it. For example, "outcome" gives 2.
constexpr std::array<std::string_view, 5> k_check_keys = {"contentId", "originId", "outcome",
                                                          "sourceRevision", "checkedAt"};

}  // namespace

std::optional<std::size_t> SourceCheckResult::field_id(std::string_view key) {
  for (std::size_t i = 0; i < k_check_keys.size(); ++i) {
    if (k_check_keys[i] == key) return i;
  }
  // An unknown key gives an empty result, not an error, so the caller decides what to do with it.
  return std::nullopt;
}

json::Result<SourceCheckOutcome> read_check_outcome(json::Reader& reader) {
  // Value-initialised so that it holds a defined value before the read; it is returned only if the
  // read succeeds.
  SourceCheckOutcome outcome{};
  CORVANE_TRY(json::read(reader, outcome));
  return outcome;
}

json::Status read_json(json::Reader& reader, SourceCheckResult& out) {
  return json::RecordReader("SourceCheckResult")
      .required(k_check_keys[0], out.content_id)
      .required(k_check_keys[1], out.origin_id)
      .required(k_check_keys[2], out.outcome)
      .optional(k_check_keys[3], out.source_revision)
      .required(k_check_keys[4], out.checked_at)
      .read(reader);
}

// Here an unset revision drops its key, which the reader accepts because it declares that field
// optional.
json::Status write_json(std::string& out, const SourceCheckResult& result) {
  return json::ObjectWriter(out)
      .field(k_check_keys[0], result.content_id)
      .field(k_check_keys[1], result.origin_id)
      .field(k_check_keys[2], result.outcome)
      .field_if_present(k_check_keys[3], result.source_revision)
      .field(k_check_keys[4], result.checked_at)
      .finish();
}

}  // namespace corvane::persistence
