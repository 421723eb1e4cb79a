// A validated Git object id: 40 (SHA-1) or 64 (SHA-256) lower-case hexadecimal digits, not all
// "0". It is only built by the two parse operations, so a GitRevision in memory is always
// valid. Plain value; any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "corvane/base/hex.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::sync_contracts {

// True when the text is exactly `length` bytes of 0-9 and a-f (all zeros pass).
using base::is_lower_hex;

inline constexpr std::size_t k_account_id_digits = 64;
inline constexpr std::size_t k_digest_digits = 64;
inline constexpr std::size_t k_device_id_digits = 32;

// The rule of a GitRevision, for texts that stay texts.
bool is_git_revision(std::string_view text);

class GitRevision {
 public:
  // RevisionInvalid ("snapshot_git_revision_invalid") for any other text.
  static std::expected<GitRevision, SnapshotGitError> parse(std::string_view text);
  // The same check; the text is consumed in both outcomes (for record readers).
  static std::expected<GitRevision, SnapshotGitError> from_string(std::string&& text);

  const std::string& text() const { return text_; }

  friend bool operator==(const GitRevision&, const GitRevision&) = default;
  friend auto operator<=>(const GitRevision&, const GitRevision&) = default;

 private:
  explicit GitRevision(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace corvane::sync_contracts
