// What a change touches, and whether it meets what an unfinished journal entry touches.
//
// New work is kept away from the leftovers of half-finished changes without making the user
// recover first: before a change starts, its scope is compared with the scope of every
// unfinished journal entry, and any shared member, or a path inside the other, refuses it with
// "application_recovery_required". Paths compare component by component, so "/a/skill" meets
// "/a/skill/x" and "/a" but not "/a/skill-old".
//
// The caller holds mutation.lock across the check and its change. Pure values otherwise.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::persistence {

struct MutationScope {
  std::set<std::string> subagent_ids;
  std::set<std::string> subagent_name_keys;
  std::set<std::string> skill_name_keys;
  std::set<std::string> agent_ids;
  std::set<std::string> center_ids;
  std::set<std::string> item_ids;
  std::set<std::filesystem::path> paths;

  friend bool operator==(const MutationScope&, const MutationScope&) = default;
};

// Set-by-set union into `target`; duplicates collapse.
void merge_mutation_scope(MutationScope& target, MutationScope source);

// Whether one path equals the other or lies inside it, compared component by component
// (lexically normalised, so "a/./b" and "a/b/" are "a/b").
bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether an unfinished entry's scope blocks `given`: an entry scope that names no subagent,
// agent or center cannot be told apart from anything and always blocks.
bool entry_scope_blocks(const MutationScope& entry, const MutationScope& given);

// Builds the scope of one journal entry from its kind and payload; an error text, or none
// (nullopt) for a kind that cannot be scoped.
using EntryScopeBuilder = std::function<base::MessageResult<std::optional<MutationScope>>(
    std::string_view kind, std::string_view payload)>;

// The scope of one kind's pending entry, read from its payload: the `pending_<kind>_scope` of
// the flow that journals the kind.
using PendingScopeBuilder =
    std::function<base::MessageResult<MutationScope>(std::string_view payload)>;
using PendingScopeBuilders = std::map<std::string, PendingScopeBuilder, std::less<>>;

// The overlap check's builder over every kind: a kind in `builders` is scoped by its builder
// (its failure is the builder's text); any other kind cannot be scoped and so blocks every
// change until recovery has settled it.
EntryScopeBuilder entry_scope_builder(PendingScopeBuilders builders);

// Compares `given` with every unfinished entry still "prepared" or "committed" ("completed"
// entries never block); an entry whose kind cannot be scoped, whose builder fails, or whose
// scope overlaps gives "application_recovery_required". A failed journal read gives its text.
base::MessageResult<void> check_pending_mutation_overlap(const StateStore& store,
                                                         const MutationScope& given,
                                                         const EntryScopeBuilder& build_scope);

}  // namespace corvane::persistence
