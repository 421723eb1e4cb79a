// AccountImportJournal: the payload of an "import_account_snapshot" mutation (record name
// "Journal"), the whole plan of an account snapshot import. snake_case keys; every record here
// skips unknown keys (a SnapshotDeviceProblem inside refuses them).
//
// - AccountImportJournal: "target_digest", "artifacts", "hashes" (skill key to content hash,
//   written in ascending key order) required; "entries" absent gives empty Entries and "native"
//   absent gives none, also when the array form ends before them.
// - Entries: "targets", "directories" (OwnedDirectory objects), "problems" required;
//   "forgotten_relations" (pairs [agent id, skill key]) absent gives an empty list.
// - EntryTarget: "skill_key", "entry", "hash", "change" required; "before_target" absent gives
//   none.
// - EntryChange: externally tagged, every variant with a value: {"Keep":identity},
//   {"Create":creation}, {"Replace":replacement}, {"Remove":backup or null}.
//
// No field is ever left out on writing. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"
#include "corvane/persistence/records/entry_backup.hpp"
#include "corvane/persistence/records/entry_creation.hpp"
#include "corvane/persistence/records/entry_identity.hpp"
#include "corvane/persistence/records/import_artifact.hpp"
#include "corvane/persistence/records/native_import.hpp"
#include "corvane/persistence/records/snapshot_device_problem.hpp"
#include "corvane/persistence/records/subagent_config_journal.hpp"

namespace corvane::persistence {

// What the import does to one agent entry on disk.
struct EntryChange {
  enum class Kind : std::uint8_t { keep, create, replace, remove };

  // In the order of Kind: the identity of an entry kept as it is, a planned creation, a
  // replacement, and the backup of a removed entry (none when nothing was on disk).
  std::variant<EntryIdentity, EntryCreation, Replacement, std::optional<EntryBackup>> data;

  static EntryChange keep(EntryIdentity identity);
  static EntryChange create(EntryCreation creation);
  static EntryChange replace(Replacement replacement);
  static EntryChange remove(std::optional<EntryBackup> backup);

  Kind kind() const { return static_cast<Kind>(data.index()); }
  const EntryIdentity* if_keep() const { return std::get_if<0>(&data); }
  const EntryCreation* if_create() const { return std::get_if<1>(&data); }
  const Replacement* if_replace() const { return std::get_if<2>(&data); }
  const std::optional<EntryBackup>* if_remove() const { return std::get_if<3>(&data); }
  EntryIdentity* if_keep() { return std::get_if<0>(&data); }
  EntryCreation* if_create() { return std::get_if<1>(&data); }
  Replacement* if_replace() { return std::get_if<2>(&data); }
  std::optional<EntryBackup>* if_remove() { return std::get_if<3>(&data); }

  friend bool operator==(const EntryChange&, const EntryChange&) = default;
};

struct EntryTarget {
  // The skill's name key; the commit finds the skill's row by it.
  std::string skill_key;
  AgentEntryPlan entry;
  // The content hash the entry is recorded with after the import.
  std::string hash;
  EntryChange change;
  // The target a device entry pointed at before the import; none for a new entry.
  std::optional<std::filesystem::path> before_target;

  friend bool operator==(const EntryTarget&, const EntryTarget&) = default;
};

// An application the device has and the snapshot has not: agent id, then skill key.
using ForgottenRelation = std::pair<std::string, std::string>;

struct Entries {
  std::vector<EntryTarget> targets;
  // Parents before children; created in this order before any entry.
  std::vector<OwnedDirectory> directories;
  std::vector<ForgottenRelation> forgotten_relations;
  std::vector<SnapshotDeviceProblem> problems;

  friend bool operator==(const Entries&, const Entries&) = default;
};

struct AccountImportJournal {
  std::string target_digest;
  std::vector<Artifact> artifacts;
  std::map<std::string, std::string> hashes;
  Entries entries;
  std::optional<NativeImport> native;

  friend bool operator==(const AccountImportJournal&, const AccountImportJournal&) = default;
};

json::Status read_json(json::Reader& reader, EntryChange& out);
json::Status write_json(std::string& out, const EntryChange& change);
json::Status read_json(json::Reader& reader, EntryTarget& out);
json::Status write_json(std::string& out, const EntryTarget& target);
json::Status read_json(json::Reader& reader, Entries& out);
json::Status write_json(std::string& out, const Entries& entries);
json::Status read_json(json::Reader& reader, AccountImportJournal& out);
json::Status write_json(std::string& out, const AccountImportJournal& journal);

}  // namespace corvane::persistence
