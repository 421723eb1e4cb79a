// ContentSourceSnapshot: the state of a library skill's source check as it stood when a
// content change was prepared, the "source_check" of a content mutation. camelCase keys; only
// "state" is required, every other field is null when absent (and the array form needs all
// nine elements); unknown keys skipped. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::persistence {

struct ContentSourceSnapshot {
  SourceCheckState state = SourceCheckState::unchecked;
  std::optional<std::string> source_id;
  std::optional<std::string> source_name;
  std::optional<std::string> source_revision;
  std::optional<std::string> checked_artifact_hash;
  std::optional<std::string> observed_content_hash;
  std::optional<std::string> confirmation;
  std::optional<std::string> reason_code;
  std::optional<std::int64_t> checked_at;

  friend bool operator==(const ContentSourceSnapshot&, const ContentSourceSnapshot&) = default;
};

json::Status read_json(json::Reader& reader, ContentSourceSnapshot& out);
json::Status write_json(std::string& out, const ContentSourceSnapshot& snapshot);

json::Result<std::optional<ContentSourceSnapshot>> deserialize_optional_content_source_snapshot(
    json::Reader& reader);

}  // namespace corvane::persistence
