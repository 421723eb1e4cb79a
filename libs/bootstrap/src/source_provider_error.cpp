#include "corvane/bootstrap/source_provider_error.hpp"

namespace corvane::bootstrap {

SourceProviderError SourceProviderError::make(std::string_view code, std::string_view message,
                                              bool retryable) {
  return SourceProviderError{std::string(code), std::string(message), std::nullopt, retryable,
                             false};
}

SourceProviderError SourceProviderError::with_message(std::string_view code, std::string message,
                                                      bool retryable) {
  return SourceProviderError{std::string(code), std::move(message), std::nullopt, retryable, false};
}

std::expected<SourceProviderId, SourceProviderError> SourceProviderId::parse(
    std::string_view text) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool valid = !text.empty() && lower(text.front());
  for (std::size_t i = 1; valid && i < text.size(); ++i) {
    char c = text[i];
    valid = lower(c) || digit(c) || c == '-';
  }
  if (!valid) {
    return std::unexpected(SourceProviderError::with_message(
        "invalid_provider_id", "invalid source provider id: " + std::string(text), false));
  }
  return SourceProviderId(std::string(text));
}

}  // namespace corvane::bootstrap
