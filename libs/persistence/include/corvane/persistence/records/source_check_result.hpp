// SourceCheckResult: the result of checking a library skill's source, kept compact in
// `check_result_json` of `source_operations`. camelCase keys "contentId", "originId",
// "outcome", "sourceRevision" (left out when absent) and "checkedAt" (i64); unknown keys
// skipped. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::persistence {

struct SourceCheckResult {
  std::string content_id;
  std::string origin_id;
  SourceCheckOutcome outcome = SourceCheckOutcome::unchanged;
  std::optional<std::string> source_revision;
  std::int64_t checked_at = 0;

  static std::optional<std::size_t> field_id(std::string_view key);

  friend bool operator==(const SourceCheckResult&, const SourceCheckResult&) = default;
};

// The "outcome" member: a bare name or a one-key object whose value is null.
json::Result<SourceCheckOutcome> read_check_outcome(json::Reader& reader);

json::Status read_json(json::Reader& reader, SourceCheckResult& out);
json::Status write_json(std::string& out, const SourceCheckResult& result);

}  // namespace corvane::persistence
