// Readers of the discovery page's decision arguments: the `changes` of a decision batch (each an
// object with `item_id` and `decision`, or an array of those two) and the `resolution` of a
// same-name conflict. Unknown keys of a change are ignored; a key given twice is refused.
// Plain functions; thread-safe.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "corvane/discovery/decisions/decision_records.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/value.hpp"

namespace corvane::shell::wire {

// "pending", "managed", "ignored".
inline constexpr std::array<std::string_view, 3> k_decisions = {"pending", "managed", "ignored"};

json::Status read_decision_change(json::Reader& reader, discovery::DecisionChange& out);

// The `changes` of `preview_discovery_decisions` and `set_discovery_decisions`, in order.
json::Result<std::vector<discovery::DecisionChange>> decision_changes_from_value(
    const json::Value& value);
// The `resolution` of `resolve_discovery_conflict`.
json::Result<discovery::ConflictResolution> conflict_resolution_from_value(
    const json::Value& value);

}  // namespace corvane::shell::wire
