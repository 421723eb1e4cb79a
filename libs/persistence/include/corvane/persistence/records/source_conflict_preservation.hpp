// SourceConflictPreservationMutation: the payload of a "preserve_source_conflict" mutation, which
// keeps a center's local changes as a new artifact before its source's content replaces them.
// snake_case keys "saved_artifact_hash", "new_artifact_hash", "artifact_created" and "mutations"
// (one content change per center that moves, ordered by center id), all four required in both
// forms; unknown keys skipped. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/content_mutation.hpp"

namespace corvane::persistence {

struct SourceConflictPreservationMutation {
  // The artifact the centers use before the preservation.
  std::string saved_artifact_hash;
  // The current content, published under this mutation's id; every member moves to it.
  std::string new_artifact_hash;
  // True when the store had no such artifact, so that a rollback releases it.
  bool artifact_created = false;
  // Members are told apart by their center's id.
  std::vector<ContentMutation> mutations;

  friend bool operator==(const SourceConflictPreservationMutation&,
                         const SourceConflictPreservationMutation&) = default;
};

json::Status read_json(json::Reader& reader, SourceConflictPreservationMutation& out);
json::Status write_json(std::string& out, const SourceConflictPreservationMutation& mutation);

}  // namespace corvane::persistence
