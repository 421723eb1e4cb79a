// Planning, for an account snapshot import, what happens to each subagent installation of this
// device: unchanged, rewritten from the target definition, removed, left alone with a device
// problem, or the whole import refused.
//
// The records here are the few fields of the subagent and import records that the planning
// reads; the services it needs (the native subagent host, the skill binder, the native file
// reader) are handed in by the import.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/persistence/records/snapshot_device_problem.hpp"
#include "corvane/sync_contracts/snapshot_import_errors.hpp"

namespace corvane::lifecycle {

// One definition of each record the planning shares with the subagent store and the import
// journal.
using content_contracts::SubagentInstallation;
using content_contracts::SubagentInstallationChange;

struct LocalSubagent {
  std::string id;
  std::string name;
  std::uint64_t revision = 0;
};

struct ImportSubagentDefinition {
  std::string name;
  std::string description;
  std::string role_prompt;
  std::set<std::string> skills;  // name keys

  friend bool operator==(const ImportSubagentDefinition&,
                         const ImportSubagentDefinition&) = default;
};

// Definitions keyed by the name key of the subagent's name.
using ImportDefinitions = std::map<std::string, ImportSubagentDefinition>;

struct NativeSkillBinding {
  std::string name;
  std::filesystem::path path;
};

struct NativeSubagentDefinition {
  std::string id;
  std::string name;
  std::string description;
  std::string role_prompt;
  std::vector<NativeSkillBinding> skills;
};

struct NativeSubagentPlan {
  std::string agent_id;
  std::filesystem::path home_path;
  std::vector<content_contracts::NativeConfigFile> files;  // paths relative to the home
  std::vector<std::string> diagnostics;
};

class NativeSubagentHost {
 public:
  virtual ~NativeSubagentHost() = default;
  virtual std::filesystem::path home() const = 0;
  virtual bool agent_active(const std::string& agent_id) const = 0;
  virtual base::MessageResult<NativeSubagentPlan> plan(
      const std::string& agent_id, const NativeSubagentDefinition& definition) = 0;
};

// The two ways the planning stops the import.
struct NativeImportFailure {
  enum class Kind { device_conflict, inactive_agent };
  Kind kind = Kind::device_conflict;
  std::vector<std::string> agent_ids;  // inactive_agent
  // device_conflict: the installed subagent's file changed outside Corvane that stands in the
  // way, by agent and path, where that is what holds the import back.
  std::vector<sync_contracts::EntryInTheWay> in_the_way{};
};

struct NativeImportServices {
  NativeSubagentHost* host = nullptr;
  // The agent's planned entry for a skill, or a code such as "subagent_dependencies_not_enabled".
  std::function<base::MessageResult<NativeSkillBinding>(const std::string& skill_key,
                                                        const std::string& agent_id)>
      bind_skill;
  // A native file's text below the home, nothing when missing, or a code when unsafe or
  // unreadable.
  std::function<base::MessageResult<std::optional<std::string>>(const std::filesystem::path& home,
                                                                const std::string& path)>
      read_native_file;
};

// Appends at most one change (its `before` always set; no `after`: the installation is removed)
// or one problem, or stops the import.
std::expected<void, NativeImportFailure> plan_import_native_installations(
    NativeImportServices& services, const ImportDefinitions& target, const ImportDefinitions& local,
    const LocalSubagent& subagent, const SubagentInstallation& installation,
    std::vector<SubagentInstallationChange>& changes,
    std::vector<persistence::SnapshotDeviceProblem>& problems);

}  // namespace corvane::lifecycle
