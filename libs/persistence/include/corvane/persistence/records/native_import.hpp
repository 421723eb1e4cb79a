// NativeImport: the native subagent part of an account import journal ("native"). Keys
// "publication" (the native file edits, a whole subagent configuration journal whose
// fingerprint is empty and whose mutation has four empty collections), "expected" (the stored
// subagent state when the import was planned), "installations" (the installation changes the
// import stores at commit) and "problems" (the agents' refusals), all four required, unknown
// keys skipped. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/snapshot_device_problem.hpp"
#include "corvane/persistence/records/subagent_config_journal.hpp"
#include "corvane/persistence/records/subagent_installation.hpp"

namespace corvane::persistence {

struct NativeImport {
  SubagentConfigJournal publication;
  SubagentsState expected;
  // Each `before` is the stored installation; one without it fails the import's commit.
  std::vector<content_contracts::SubagentInstallationChange> installations;
  // In the order the stored installations were planned.
  std::vector<SnapshotDeviceProblem> problems;

  friend bool operator==(const NativeImport&, const NativeImport&) = default;
};

json::Status read_json(json::Reader& reader, NativeImport& out);
json::Status write_json(std::string& out, const NativeImport& native);

json::Result<std::optional<NativeImport>> deserialize_optional_native_import(json::Reader& reader);

}  // namespace corvane::persistence
