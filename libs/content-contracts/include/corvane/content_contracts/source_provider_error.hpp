// The error value of the skill-source layer, and the pieces of the provider contract that every
// provider shares: the cancelled error and a progress sink that drops its batches.
//
// Plain values; thread-safe to copy.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::content_contracts {

struct SourceProviderError {
  std::string code;
  std::string message;
  std::optional<std::string> field;
  bool retryable = false;
  bool warning_only = false;

  // Field absent, not a warning.
  static SourceProviderError make(std::string_view code, std::string_view message, bool retryable);
  static SourceProviderError with_message(std::string_view code, std::string message,
                                          bool retryable);

  friend bool operator==(const SourceProviderError&, const SourceProviderError&) = default;
};

inline constexpr std::string_view k_cancelled_code = "cancelled";
inline constexpr std::string_view k_cancelled_message = "source operation cancelled";

// What every provider operation returns once its cancellation flag is set (retryable).
SourceProviderError cancelled_provider_error();

// The sink of provider operations that run without progress reporting: any batch is dropped
// unread and the operation goes on.
template <typename Batch>
std::expected<void, SourceProviderError> discard_progress(const Batch& /*batch*/) {
  return {};
}

}  // namespace corvane::content_contracts
