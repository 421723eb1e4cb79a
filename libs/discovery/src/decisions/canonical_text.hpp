// The canonical texts of the decision records, from which the decision preview's confirmation
// token is computed: equal records give equal texts and different records different texts.
// A record reads "Type { field: value, ... }" with its fields in their order; texts are quoted
// with the double quote, the backslash and control characters escaped; an optional value reads
// "None" or "Some(...)", an enumeration its variant name, a list "[a, b]".
//
// Pure functions; any thread. Stable within one build only: the token is never stored.
#pragma once

#include <string>

#include "corvane/discovery/decisions/decision_records.hpp"
#include "corvane/json/value.hpp"

namespace corvane::discovery::detail {

std::string canonical_text(const DecisionChange& change);
// The candidate as type "StoredItem", its three computed facts included.
std::string canonical_text(const CandidateItem& candidate);
std::string canonical_text(const DiscoveryConflict& conflict);
std::string canonical_text(const CenterSnapshot& center);
std::string canonical_text(const ContentRemovalImpact& impact);
std::string canonical_text(const json::Value& value);

}  // namespace corvane::discovery::detail
