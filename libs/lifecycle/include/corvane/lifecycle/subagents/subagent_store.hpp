// The subagent tables of the state database: `subagents`, their members in `subagent_skills`
// and one installation per subagent and agent in `subagent_installations`. Loading the whole
// state, checking a proposed change against it, storing a change together with its
// "configure_subagents" journal entry, and finding the subagents that use a library skill.
//
// Failures are texts: the codes below, or the display text of the connection lock's error.
// A member names a library skill by kind and name key, so the foreign keys of the schema keep
// members pointing at existing skills and keep a subagent with installations from deletion.
//
// Thread-safety: any thread; every operation runs under the connection lock. Consistency
// between a check and the later commit comes from mutation.lock, which the caller holds.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/subagent_config_journal.hpp"
#include "corvane/persistence/records/subagent_installation.hpp"
#include "corvane/persistence/subagents/subagent_rows.hpp"

namespace corvane::lifecycle {

using persistence::subagent_state_invalid_text;
inline constexpr std::string_view subagent_state_stale_text = "subagent_state_stale";
inline constexpr std::string_view subagent_name_conflict_text = "subagent_name_conflict";

// A subagent that names a library skill, as a removal preview lists it.
struct RemovalSubagentReference {
  std::string subagent_id;
  std::string name;
  std::uint64_t revision = 0;
  std::vector<std::string> agent_ids;

  friend bool operator==(const RemovalSubagentReference&,
                         const RemovalSubagentReference&) = default;
};

// camelCase keys "subagentId", "name", "revision", "agentIds"; unknown keys skipped.
json::Status read_json(json::Reader& reader, RemovalSubagentReference& out);
json::Status write_json(std::string& out, const RemovalSubagentReference& reference);

using persistence::load_subagents_state;
// The whole state (load_subagents_state) under the store's connection lock; a poisoned lock gives
// "library repository failed: database lock is poisoned".
base::MessageResult<persistence::SubagentsState> load_subagents(
    const persistence::StateStore& store);

// Writes the rows of a change inside the caller's transaction: subagents first, then the
// installations, then the deletions of subagents, so the installation rows a deleted subagent
// had are gone before it goes.
base::MessageResult<void> save_subagent_rows(persistence::Connection& connection,
                                             const persistence::SubagentMutation& mutation);

// In one transaction: the rows of the change, and its still "prepared" "configure_subagents"
// entry marked "committed". An entry that is missing or in another state fails with
// "subagent_state_invalid" and nothing is stored.
base::MessageResult<void> commit_subagent_configuration(
    const persistence::StateStore& store, const persistence::SubagentMutation& mutation,
    std::string_view journal_entry_id);

// Checks a change against the stored state before it is journaled; writes nothing.
base::MessageResult<void> check_subagent_configuration(
    const persistence::StateStore& store, const persistence::SubagentMutation& mutation);

// The subagents with a member whose key is the name key of the skill's name, each with the
// agents it is installed in; empty for an unknown skill.
base::MessageResult<std::vector<RemovalSubagentReference>> list_subagents_using_center(
    const persistence::StateStore& store, std::string_view center_id);

// Byte-for-byte equal fields and members in the same order.
bool subagent_eq(const content_contracts::Subagent& a, const content_contracts::Subagent& b);
// Fields equal, the home path and file paths compared as paths (component by component), file
// contents equal as texts or as equivalent JSON values at the same key path.
bool installation_eq(const content_contracts::SubagentInstallation& a,
                     const content_contracts::SubagentInstallation& b);
// Same length and installation_eq position by position.
bool installation_lists_eq(std::span<const content_contracts::SubagentInstallation> a,
                           std::span<const content_contracts::SubagentInstallation> b);

}  // namespace corvane::lifecycle
