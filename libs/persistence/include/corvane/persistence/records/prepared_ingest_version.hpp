// PreparedIngestVersion: the first content version of a skill being taken into the library,
// the "version" of an ingest journal payload; its six fields are the six columns of a
// `content_versions` row, in the same order. snake_case keys, all required; unknown keys
// skipped. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::persistence {

struct PreparedIngestVersion {
  std::string id;
  std::string center_id;
  std::string artifact_hash;
  std::string git_revision;
  std::string reason;
  std::int64_t created_at = 0;

  friend bool operator==(const PreparedIngestVersion&, const PreparedIngestVersion&) = default;
};

json::Status read_json(json::Reader& reader, PreparedIngestVersion& out);
json::Status write_json(std::string& out, const PreparedIngestVersion& version);

json::Result<std::optional<PreparedIngestVersion>> deserialize_optional_prepared_ingest_version(
    json::Reader& reader);

}  // namespace corvane::persistence
