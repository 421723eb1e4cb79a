/*
 * Plans what an import does to one installed subagent, without writing files or rows. The outcome
 * is a removal, a replacement, no change, or a device problem, and the first three require that
 * the installed files have not been altered or that the subagent is being dropped. Results are
 * appended to the caller's lists, while a returned failure means that the import can't go on as
 * planned.
 */
#include "corvane/lifecycle/imports/native_import_planning.hpp"

#include <limits>

#include "corvane/content_contracts/names.hpp"
#include "corvane/json/json5.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle {
namespace {

std::unexpected<NativeImportFailure> device_conflict() {
  return std::unexpected(NativeImportFailure{NativeImportFailure::Kind::device_conflict, {}});
}

enum class FileState { intact, missing, conflict };

// An unreadable file is a conflict, but an absent one is merely missing and can be written again.
// For a structured file only the entry under the recorded keys is compared, so edits elsewhere in
// it do not count.
FileState native_file_state(NativeImportServices& services, const std::filesystem::path& home,
                            const content_contracts::NativeConfigFile& file) {
  auto text = services.read_native_file(home, file.path);
  if (!text) return FileState::conflict;
  if (!*text) return FileState::missing;
  if (file.content.kind == content_contracts::NativeConfigContent::Kind::text) {
    return **text == file.content.text ? FileState::intact : FileState::conflict;
  }
  auto found = json::read_json5_entry(**text, file.content.keys);
  if (!found) return FileState::conflict;
  if (!*found) return FileState::missing;
  // The file's reader sorts object keys; a recorded value may hold them in another order.
  json::Value current = std::move(**found);
  // A copy, so that sorting does not reorder the recorded installation.
  json::Value recorded = file.content.value;
  current.sort_keys_recursively();
  recorded.sort_keys_recursively();
  return current == recorded ? FileState::intact : FileState::conflict;
}

}  // namespace

std::expected<void, NativeImportFailure> plan_import_native_installations(
    NativeImportServices& services, const ImportDefinitions& target, const ImportDefinitions& local,
    const LocalSubagent& subagent, const SubagentInstallation& installation,
    std::vector<SubagentInstallationChange>& changes,
    std::vector<persistence::SnapshotDeviceProblem>& problems) {
  const std::filesystem::path home = services.host->home();
  const std::filesystem::path installed_home(installation.home_path);
  // The recorded files are only meaningful under the home they were installed to, so another home
  // is a conflict before any file is read.
  if (!platform::paths_equal(installed_home, home)) return device_conflict();
  const std::string key = content_contracts::name_key(subagent.name);

  auto wanted = target.find(key);
  // The snapshot drops this subagent. Its agent must be active, and the change carries no new
  // installation, which the commit takes as a removal.
  if (wanted == target.end()) {
    if (!services.host->agent_active(installation.agent_id)) {
      return std::unexpected(
          NativeImportFailure{NativeImportFailure::Kind::inactive_agent, {installation.agent_id}});
    }
    changes.push_back(SubagentInstallationChange{installation, std::nullopt});
    return {};
  }
  const ImportSubagentDefinition& definition = wanted->second;
  auto previous = local.find(key);
  const bool changed = previous == local.end() || !(previous->second == definition);

  bool intact = true;
  for (const auto& file : installation.files) {
    switch (native_file_state(services, installed_home, file)) {
      case FileState::conflict:
        // A file of the installed subagent's own changed outside Corvane: named, for the user
        // to move it out of the way. An entry inside a file the agent keeps for itself (its
        // configuration) is not: moving that file would take the agent's whole configuration.
        if (file.content.kind != content_contracts::NativeConfigContent::Kind::text) {
          return device_conflict();
        }
        return std::unexpected(
            NativeImportFailure{NativeImportFailure::Kind::device_conflict,
                                {},
                                {{installation.agent_id, (installed_home / file.path).string()}}});
      case FileState::missing:
        // The loop goes on after a missing file, because a later one may still be in conflict.
        intact = false;
        break;
      case FileState::intact:
        break;
    }
  }
  // Nothing to do only if all three hold. An unchanged definition at revision 3 is still planned
  // again when the installation is at 2 or one of its files is missing.
  if (!changed && installation.revision == subagent.revision && intact) return {};

  // Two codes stop the import as a conflict. Any other is recorded against this agent and
  // subagent, and the function then returns success without adding a change.
  auto problem = [&](std::string code) -> std::expected<void, NativeImportFailure> {
    if (code == "subagent_invalid_plan" || code == "subagent_state_invalid") {
      return device_conflict();
    }
    problems.push_back(persistence::SnapshotDeviceProblem{
        installation.agent_id, persistence::SnapshotObjectKind::subagent, key, std::move(code)});
    return {};
  };

  // Takes the id from the device and the content from the snapshot, so the subagent keeps its
  // identity.
  NativeSubagentDefinition native{
      subagent.id, definition.name, definition.description, definition.role_prompt, {}};
  for (const auto& skill : definition.skills) {
    auto binding = services.bind_skill(skill, installation.agent_id);
    if (!binding) return problem(binding.error());
    native.skills.push_back(std::move(*binding));
  }
  auto plan = services.host->plan(installation.agent_id, native);
  if (!plan) return problem(plan.error());
  if (plan->agent_id != installation.agent_id || !platform::paths_equal(plan->home_path, home)) {
    return problem("subagent_invalid_plan");
  }
  // At the largest 64-bit value the increment below would wrap round to 0.
  if (changed && subagent.revision == std::numeric_limits<std::uint64_t>::max()) {
    return problem("subagent_state_invalid");
  }
  // A changed definition at revision 4 is installed as 5; a mere repair stays at 4.
  SubagentInstallation after{subagent.id, installation.agent_id,
                             subagent.revision + (changed ? 1 : 0), plan->home_path.string(),
                             std::move(plan->files)};
  changes.push_back(SubagentInstallationChange{installation, std::move(after)});
  return {};
}

}  // namespace corvane::lifecycle
