// SourceProviderError: the one error value of the skill-source layer, and the provider-id check.
//
// It serves both as the failure of one provider operation and as one entry of a list of
// problems that accompanies a result (where `warning_only` marks an entry that does not fail
// the operation). Plain value, safe to copy and move between threads.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::bootstrap {

struct SourceProviderError {
  std::string code;
  // Written by whoever raised the error; the front end is shown the public message of `code`.
  std::string message;
  // What the problem concerns (in refresh failures, the source id); absent for the whole
  // operation.
  std::optional<std::string> field{};
  bool retryable = false;
  bool warning_only = false;

  // `field` absent, not a warning.
  static SourceProviderError make(std::string_view code, std::string_view message, bool retryable);
  static SourceProviderError with_message(std::string_view code, std::string message,
                                          bool retryable);

  friend bool operator==(const SourceProviderError&, const SourceProviderError&) = default;
};

// A checked provider id: one or more characters, the first in a-z, each further one in a-z,
// 0-9 or "-".
class SourceProviderId {
 public:
  // Fails with "invalid_provider_id" / "invalid source provider id: " followed by the text.
  static std::expected<SourceProviderId, SourceProviderError> parse(std::string_view text);

  const std::string& as_string() const { return id_; }

  friend auto operator<=>(const SourceProviderId&, const SourceProviderId&) = default;

 private:
  explicit SourceProviderId(std::string id) : id_(std::move(id)) {}
  std::string id_;
};

}  // namespace corvane::bootstrap
