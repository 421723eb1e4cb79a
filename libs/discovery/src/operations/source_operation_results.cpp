/*
 * Counts the diagnostics that are real errors, leaving out those marked warning_only; an empty
 * list gives 0.
 */
#include "corvane/discovery/operations/source_operation_results.hpp"

#include <algorithm>

namespace corvane::discovery {

std::uint64_t count_errors(const std::vector<SourceProviderError>& diagnostics) {
  return static_cast<std::uint64_t>(std::ranges::count_if(
      diagnostics, [](const SourceProviderError& error) { return !error.warning_only; }));
}

}  // namespace corvane::discovery
