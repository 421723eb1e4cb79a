/*
 * Finds the entry path through which one agent reaches a given member, or returns a message when
 * that agent has no usable entry. The targets are scanned in order and the first match decides the
 * result.
 */
#include "corvane/persistence/snapshot/subagent_member_entry.hpp"

#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"

namespace corvane::persistence {

base::MessageResult<std::string> resolve_subagent_member_entry(std::string_view member_key,
                                                               std::span<const EntryTarget> targets,
                                                               std::string_view agent_id) {
  for (const EntryTarget& target : targets) {
    if (target.skill_key != member_key || target.entry.agent_id != agent_id ||
        target.change.kind() == EntryChange::Kind::remove) {
      continue;
    }
    // A kept entry is checked on disk, since no change is planned that would create its link.
    // Other kinds that pass the filter skip this check. An unlinked match ends the search, even if
    // a later target would also match.
    if (target.change.kind() == EntryChange::Kind::keep) {
      const bool linked =
          CORVANE_TRY(entry_links_to(target.entry.entry_path, target.entry.target_path));
      if (!linked) return std::unexpected(std::string(k_subagent_dependencies_not_enabled));
    }
    const std::string& path = target.entry.entry_path.native();
    if (!base::is_valid_utf8(path)) {
      return std::unexpected(std::string(content_contracts::k_subagent_member_unavailable));
    }
    return path;
  }
  // Reached when the list is empty, nothing matches, or each match is marked for removal.
  return std::unexpected(std::string(k_subagent_dependencies_not_enabled));
}

}  // namespace corvane::persistence
