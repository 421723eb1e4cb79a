// Artifact: one artifact of an account import journal: "key" (text), "descriptor" (the staged
// artifact) and "existed" (whether it was already in the store before the import); unknown keys
// skipped. Pure functions; any thread.
#pragma once

#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/staged_artifact.hpp"

namespace corvane::persistence {

struct Artifact {
  std::string key;
  StagedArtifact descriptor;
  bool existed = false;

  friend bool operator==(const Artifact&, const Artifact&) = default;
};

json::Status read_json(json::Reader& reader, Artifact& out);
json::Status write_json(std::string& out, const Artifact& artifact);

}  // namespace corvane::persistence
