// SubagentConfigJournal: the payload of a "configure_subagents" mutation (record name
// "Journal"), also the native file part ("publication") of an account import. snake_case keys
// "fingerprint", "mutation", "files", "directories", all required; every record here skips
// unknown keys.
//
// - SubagentMutation: "subagents" (definition changes), "installations" (installation changes),
//   "observed_subagents" and "installation_sets" (subagent id to its stored installations, written
//   in ascending key order, a repeated key keeping its last list), all required.
// - FileTarget: one native file the change writes, replaces or removes; "home", "path" and
//   "staging" required, "before", "after", "backup" and "staged" null or absent for none; the
//   array form needs all seven elements.
// - OwnedDirectory: a folder the operation creates and, once created, its identity. In this
//   journal it is stored as a two-element array [path, identity or null] ("a tuple of size 2";
//   an object there is refused); the account import journal stores it as an object with the keys
//   "path" and "identity".
//
// The position of a target in `files` is part of its staging and backup names, so the list is
// kept exactly as journaled. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/entry_backup.hpp"
#include "corvane/persistence/records/entry_identity.hpp"
#include "corvane/persistence/records/subagent.hpp"
#include "corvane/persistence/records/subagent_installation.hpp"

namespace corvane::persistence {

struct SubagentMutation {
  std::vector<SubagentChange> subagents;
  std::vector<content_contracts::SubagentInstallationChange> installations;
  // Preconditions only: the definitions and installation lists the plan was computed from.
  std::vector<Subagent> observed_subagents;
  std::map<std::string, std::vector<content_contracts::SubagentInstallation>> installation_sets;

  friend bool operator==(const SubagentMutation&, const SubagentMutation&) = default;
};

struct FileTarget {
  std::filesystem::path home;
  std::filesystem::path path;
  // Whole file texts; none: the file did not exist, or is removed.
  std::optional<std::string> before;
  std::optional<std::string> after;
  // Present exactly when `before` is.
  std::optional<EntryBackup> backup;
  // Always set, also when nothing is staged (`after` none).
  std::filesystem::path staging;
  // None until `after` has been written to `staging` and flushed.
  std::optional<EntryIdentity> staged;

  friend bool operator==(const FileTarget&, const FileTarget&) = default;
};

struct OwnedDirectory {
  std::filesystem::path path;
  // None until the operation has created the folder.
  std::optional<EntryIdentity> identity;

  friend bool operator==(const OwnedDirectory&, const OwnedDirectory&) = default;
};

struct SubagentConfigJournal {
  // Compared byte for byte on a replay; empty only in an account import's publication.
  std::string fingerprint;
  SubagentMutation mutation;
  std::vector<FileTarget> files;
  // Shallowest first, so a parent is always created before its children.
  std::vector<OwnedDirectory> directories;

  friend bool operator==(const SubagentConfigJournal&, const SubagentConfigJournal&) = default;
};

json::Status read_json(json::Reader& reader, SubagentMutation& out);
json::Status write_json(std::string& out, const SubagentMutation& mutation);
json::Status read_json(json::Reader& reader, FileTarget& out);
json::Status write_json(std::string& out, const FileTarget& target);
// The object form, as the account import journal keeps it.
json::Status read_json(json::Reader& reader, OwnedDirectory& out);
json::Status write_json(std::string& out, const OwnedDirectory& directory);
json::Status read_json(json::Reader& reader, SubagentConfigJournal& out);
json::Status write_json(std::string& out, const SubagentConfigJournal& journal);

// The pair form of a created folder, as this journal keeps it.
json::Status read_directory_pair(json::Reader& reader, OwnedDirectory& out);
json::Status write_directory_pair(std::string& out, const OwnedDirectory& directory);

}  // namespace corvane::persistence
