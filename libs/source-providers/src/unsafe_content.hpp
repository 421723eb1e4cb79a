// The refusal of content that is not safe to take in, as a failed result.
//
// Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "corvane/content_contracts/source_observation_error.hpp"

namespace corvane::source_providers {

inline std::unexpected<content_contracts::SourceObservationError> unsafe(std::string_view message) {
  return std::unexpected(
      content_contracts::SourceObservationError::unsafe_content(std::string(message)));
}

}  // namespace corvane::source_providers
