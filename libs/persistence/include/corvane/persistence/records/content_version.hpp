// PreparedContentVersion: a recorded version of a library skill's content, the six columns of a
// `content_versions` row; as a stored record (the "versions" of a content change, the "version"
// of an ingest) snake_case keys "id", "center_id", "artifact_hash", "git_revision", "reason" and
// "created_at", all required, unknown keys skipped, every field always written.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::persistence {

struct PreparedContentVersion {
  std::string id;  // version 7 UUID, hyphenated lowercase
  std::string center_id;
  std::string artifact_hash;
  std::string git_revision;
  std::string reason;
  std::int64_t created_at = 0;

  friend bool operator==(const PreparedContentVersion&, const PreparedContentVersion&) = default;
};

json::Status read_json(json::Reader& reader, PreparedContentVersion& out);
json::Status write_json(std::string& out, const PreparedContentVersion& version);
// The compact text of the record, the keys in the order above.
std::string serialize_prepared_content_version(const PreparedContentVersion& version);

}  // namespace corvane::persistence
