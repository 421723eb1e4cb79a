// The answer of the operations of built-in providers that this build does not have yet.
#pragma once

#include <expected>
#include <string_view>

#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_provider_unavailable_code = "provider_unavailable";
inline constexpr std::string_view k_provider_pending_message =
    "this source provider is not available in this build yet";

// The error is marked as not retryable, because repeating the call within the same build gives the
// same answer.
inline std::unexpected<content_contracts::SourceProviderError> pending_operation() {
  return std::unexpected(content_contracts::SourceProviderError::make(
      k_provider_unavailable_code, k_provider_pending_message, false));
}

// Carries the same code and message as pending_operation, so a descriptor that shows the provider
// as unavailable and an operation that is refused give one consistent reason.
inline extension_runtime::SourceProviderAvailability pending_availability() {
  return {false, std::string(k_provider_unavailable_code), std::string(k_provider_pending_message)};
}

}  // namespace corvane::source_providers
