// The built-in skills source: the one source of the provider "bundled-skills", which the
// application alone manages. Its candidates are the application's own: no decision, translation
// or draft of the user's may name one, and a source operation on the source itself is refused
// with the same error.
//
// Thread-safety: any thread; the guard reads the store once per item.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/discovery/errors/source_lifecycle_error.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"

namespace corvane::discovery {

inline constexpr std::string_view k_bundled_skills_provider = "bundled-skills";
inline constexpr std::string_view k_builtin_operation_not_supported = "operation_not_supported";
inline constexpr std::string_view k_builtin_skills_managed_message =
    "Built-in Skills are managed in Skills";

// "operation_not_supported" / "Built-in Skills are managed in Skills".
SourceLifecycleError builtin_skills_managed_error();

// Refuses the first present candidate of the built-in source, in order; an item the store does
// not hold passes, so that the operation reports it itself. "state_failed" with the store's text
// when the store cannot be read.
std::expected<void, SourceLifecycleError> ensure_not_builtin_candidates(
    const persistence::DecisionStore& candidates, const std::vector<std::string>& item_ids);

}  // namespace corvane::discovery
