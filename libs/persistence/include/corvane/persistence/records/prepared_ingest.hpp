// PreparedIngest: the payload of an "ingest" mutation, everything the later steps, the commit, a
// rollback and the recovery of an ingest need. snake_case keys (the embedded center keeps its own
// camelCase keys); unknown keys skipped. The three trailing fields are optional with the default
// none in both forms, so the array form takes four to seven values. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/prepared_ingest_version.hpp"
#include "corvane/persistence/records/staged_artifact.hpp"

namespace corvane::persistence {

struct PreparedIngest {
  std::string operation_id;
  CenterSnapshot center;
  std::string origin_item_id;
  StagedArtifact artifact;
  // None when no Git program was found as the ingest began; then no version is ever recorded.
  std::optional<std::filesystem::path> git_executable;
  // The commit the skill's version ref named before the ingest's version commit.
  std::optional<std::string> previous_version_ref;
  std::optional<PreparedIngestVersion> version;

  friend bool operator==(const PreparedIngest&, const PreparedIngest&) = default;
};

json::Status read_json(json::Reader& reader, PreparedIngest& out);
// Fails only on a path that is not valid UTF-8.
json::Status write_json(std::string& out, const PreparedIngest& ingest);

}  // namespace corvane::persistence
