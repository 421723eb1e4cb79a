/*
 * Creates provider errors: make() copies its message and passes it to with_message(), which fills
 * the fields, and cancellation uses the same route with fixed texts.
 */
#include "corvane/content_contracts/source_provider_error.hpp"

namespace corvane::content_contracts {

SourceProviderError SourceProviderError::make(std::string_view code, std::string_view message,
                                              bool retryable) {
  return with_message(code, std::string(message), retryable);
}

SourceProviderError SourceProviderError::with_message(std::string_view code, std::string message,
                                                      bool retryable) {
  // Other fields keep their defaults; map_source_io_error() sets `field` afterwards.
  SourceProviderError error;
  error.code = std::string(code);
  error.message = std::move(message);
  error.retryable = retryable;
  return error;
}

SourceProviderError cancelled_provider_error() {
  return SourceProviderError::make(k_cancelled_code, k_cancelled_message, true);
}

}  // namespace corvane::content_contracts
