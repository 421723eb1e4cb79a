/*
 * Decides whether a journaled change that is not yet completed stands in the way of new work. Each
 * pending row's kind and payload are turned into a scope of ids, keys and paths, which is compared
 * with the scope of the new work. Whatever cannot be turned into a scope counts as blocking, so
 * doubt ends in the recovery-required error rather than in an overlap.
 */
#include "corvane/persistence/journal/mutation_scope.hpp"

#include <algorithm>

#include "corvane/persistence/journal/journal_listings.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::persistence {
namespace {

template <typename T>
bool share_member(const std::set<T>& a, const std::set<T>& b) {
  // Both sets are sorted, so one pass suffices: the side with the smaller value advances. For {1,
  // 4} and {2, 4}, left moves to 4, then right does, and the match returns true.
  auto left = a.begin();
  auto right = b.begin();
  while (left != a.end() && right != b.end()) {
    if (*left < *right) {
      ++left;
    } else if (*right < *left) {
      ++right;
    } else {
      return true;
    }
  }
  return false;
}

// Lexical components without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::unexpected<std::string> recovery_required() {
  return std::unexpected(std::string(application_recovery_required_text));
}

}  // namespace

void merge_mutation_scope(MutationScope& target, MutationScope source) {
  // Values already in the target stay behind in source, which is a by-value parameter and ends
  // with the call.
  target.subagent_ids.merge(source.subagent_ids);
  target.subagent_name_keys.merge(source.subagent_name_keys);
  target.skill_name_keys.merge(source.skill_name_keys);
  target.agent_ids.merge(source.agent_ids);
  target.center_ids.merge(source.center_ids);
  target.item_ids.merge(source.item_ids);
  target.paths.merge(source.paths);
}

bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto left = components(a);
  const auto right = components(b);
  const std::size_t shared = std::min(left.size(), right.size());
  // Whole components are compared, so "/a/b" overlaps "/a/b/c" but not "/a/bc". A path without
  // components overlaps every path, as the shared length is then 0.
  return std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(shared),
                    right.begin());
}

bool entry_scope_blocks(const MutationScope& entry, const MutationScope& given) {
  // An entry naming no subagent, agent or center blocks every scope, even when it lists skills,
  // items or paths.
  if (entry.subagent_ids.empty() && entry.agent_ids.empty() && entry.center_ids.empty()) {
    return true;
  }
  if (share_member(entry.subagent_ids, given.subagent_ids) ||
      share_member(entry.subagent_name_keys, given.subagent_name_keys) ||
      share_member(entry.skill_name_keys, given.skill_name_keys) ||
      share_member(entry.agent_ids, given.agent_ids) ||
      share_member(entry.center_ids, given.center_ids) ||
      share_member(entry.item_ids, given.item_ids)) {
    return true;
  }
  for (const auto& mine : given.paths) {
    for (const auto& theirs : entry.paths) {
      if (paths_overlap(mine, theirs)) return true;
    }
  }
  return false;
}

EntryScopeBuilder entry_scope_builder(PendingScopeBuilders builders) {
  return [builders = std::move(builders)](
             std::string_view kind,
             std::string_view payload) -> base::MessageResult<std::optional<MutationScope>> {
    const auto found = builders.find(kind);
    // No builder for the kind is a success without a scope, which the overlap check treats as
    // blocking.
    if (found == builders.end() || !found->second) return std::optional<MutationScope>();
    auto scope = found->second(payload);
    if (!scope) return std::unexpected(std::move(scope.error()));
    return std::optional(std::move(*scope));
  };
}

base::MessageResult<void> check_pending_mutation_overlap(const StateStore& store,
                                                         const MutationScope& given,
                                                         const EntryScopeBuilder& build_scope) {
  // Only rows not yet completed can block: a completed row's leftovers are recovery's to clean
  // and never meet new work, so no disk is looked at here.
  auto entries = list_pending_mutations(store);
  if (!entries) return std::unexpected(entries.error().text());
  for (const JournalRow& entry : *entries) {
    // Tested inside the loop, so a journal without pending rows passes even without a builder.
    if (!build_scope) return recovery_required();
    auto scope = build_scope(entry.kind, entry.payload);
    if (!scope || !*scope) return recovery_required();
    if (entry_scope_blocks(**scope, given)) return recovery_required();
  }
  return {};
}

}  // namespace corvane::persistence
