// The user's decisions on candidates and the plan-checked removal of a source, with the small
// listings the discovery service uses. Failures are message texts.
//
// Thread-safety: any thread; the store serializes on its connection lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::persistence {

enum class Decision { pending, managed, ignored };
std::string_view decision_text(Decision decision);

// The (center id, item id) pairs of `origins` for the items of a source, ordered by center id
// then item id, as the caller saw them before asking to remove the source.
using SourceRemovalPlan = std::vector<std::pair<std::string, std::string>>;

// Sets the decision of an item that is present in a present source; otherwise "candidate was
// not found: {id}" and nothing changes.
base::MessageResult<void> set_candidate_decision(const StateStore& store, std::string_view item_id,
                                                 Decision decision);

// Deletes the plan's origins and the source (its items and decisions go with it), provided the
// source's associations are still exactly the plan: otherwise "source removal plan is stale for
// source: {id}" and nothing is deleted.
base::MessageResult<void> remove_source_rows(const StateStore& store, std::string_view source_id,
                                             const SourceRemovalPlan& plan);

// Every item id of a source, present or not, in id order.
base::MessageResult<std::vector<std::string>> list_source_item_ids(const StateStore& store,
                                                                   std::string_view source_id);

// How many of a source's items are not present but are a library skill's origin.
base::MessageResult<std::uint64_t> count_absent_items_in_library(const StateStore& store,
                                                                 std::string_view source_id);

// The providers that have present sources, in order; an invalid stored id fails the listing.
base::MessageResult<std::vector<std::string>> list_present_provider_ids(const StateStore& store);

}  // namespace corvane::persistence
