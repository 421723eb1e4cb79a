/*
 * Checks the records that tie an account, a service and a Git repository together for sync. The
 * checks build on each other: a pending sync validates its binding, then its optional previous
 * baseline, which validates its own binding before the two are compared. A failed check gives
 * SnapshotBaselineError::Invalid without saying which rule was broken.
 */
#include "corvane/sync_contracts/sync_identity.hpp"

#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"

namespace corvane::sync_contracts {
namespace {

constexpr std::string_view k_https = "https://";
// A slash is allowed here because the Git address has a path; the owner set below adds it, since
// an owner's origin is a bare host.
constexpr std::string_view k_binding_forbidden = "#?@\\";
constexpr std::string_view k_owner_forbidden = "/?#@\\";
constexpr std::uint8_t k_plain_pending_version = 1;
constexpr std::uint8_t k_reviewed_pending_version = 2;

std::unexpected<SnapshotBaselineError> invalid() {
  return std::unexpected(SnapshotBaselineError::Invalid);
}

// Decoded character by character; text that is not UTF-8 counts as holding white space, so it
// never passes.
bool has_white_space(std::string_view text) {
  // The loop has no step of its own and relies on decode_utf8_at to move position forward.
  std::size_t position = 0;
  while (position < text.size()) {
    auto c = base::decode_utf8_at(text, position);
    if (!c || base::is_unicode_white_space(*c)) return true;
  }
  return false;
}

bool is_clean(std::string_view text, std::string_view forbidden) {
  return text.find_first_of(forbidden) == std::string_view::npos && !has_white_space(text);
}

// The length limit counts the scheme as well as the rest of the address.
bool is_https_address(std::string_view text) {
  return text.size() >= k_https.size() && text.starts_with(k_https) &&
         text.size() <= k_origin_limit && is_clean(text, k_binding_forbidden);
}

}  // namespace

BaselineCheck<void> SnapshotSyncBinding::validate() const {
  if (!is_lower_hex(account_id, k_account_id_digits) || generation == 0) return invalid();
  if (!is_https_address(service_origin) || !is_https_address(git_uri)) return invalid();
  // An origin is a host with no path, not even a trailing slash.
  std::string_view host = std::string_view(service_origin).substr(k_https.size());
  // Taking the substring above is in range only because is_https_address has already confirmed the
  // prefix.
  if (host.empty() || host.find('/') != std::string_view::npos) return invalid();
  std::string suffix(k_repository_namespace);
  // The repository path holds just the first half of the account id, so the address must end with
  // namespace, half id and repository name in that order.
  suffix.append(account_id, 0, k_account_id_digits / 2).append(k_repository_name);
  if (!std::string_view(git_uri).ends_with(suffix)) return invalid();
  return {};
}

// Generation is left out on purpose of comparison: bindings of generations 3 and 5 can share a
// target.
bool SnapshotSyncBinding::has_same_target(const SnapshotSyncBinding& other) const {
  return account_id == other.account_id && service_origin == other.service_origin &&
         git_uri == other.git_uri;
}

BaselineCheck<SnapshotSyncBinding> SnapshotSyncBinding::from_provisioned(
    std::string_view service_origin, const ProvisionedRepository& repository) {
  // The binding has no branch field, so the branch is checked here or not at all.
  if (repository.branch != k_main_branch) return invalid();
  SnapshotSyncBinding binding{repository.account_id, std::string(service_origin),
                              repository.git_uri, repository.generation};
  CORVANE_TRY(binding.validate());
  return binding;
}

BaselineCheck<void> SnapshotSyncBaseline::validate() const {
  CORVANE_TRY(binding.validate());
  if (!is_lower_hex(accepted.snapshot_digest, k_digest_digits) ||
      !is_lower_hex(local_projection_digest, k_digest_digits) ||
      !GitRevision::parse(accepted.revision)) {
    return invalid();
  }
  return {};
}

BaselineCheck<void> SnapshotSyncOwner::validate() const {
  if (!is_lower_hex(account_id, k_account_id_digits) ||
      !is_lower_hex(device_id, k_device_id_digits)) {
    return invalid();
  }
  if (!service_origin.starts_with(k_https)) return invalid();
  std::string_view rest = std::string_view(service_origin).substr(k_https.size());
  // Here the limit applies to the text after the scheme.
  if (rest.empty() || rest.size() > k_origin_limit || !is_clean(rest, k_owner_forbidden)) {
    return invalid();
  }
  return {};
}

BaselineCheck<void> validate_previous_baseline(const SnapshotSyncBaseline& previous,
                                               const SnapshotSyncBinding& binding) {
  CORVANE_TRY(previous.validate());
  // The generation may stay or grow but not go back: a previous 3 fits a current 3 or 5, while 6
  // against 5 is invalid.
  if (!previous.binding.has_same_target(binding) ||
      previous.binding.generation > binding.generation) {
    return invalid();
  }
  return {};
}

BaselineCheck<void> SnapshotPendingSync::validate() const {
  CORVANE_TRY(binding.validate());
  // The version and the presence of a review must agree: version 1 requires none and version 2
  // requires one. Any other version fails both halves.
  const bool version_fits = (format_version == k_plain_pending_version && !reviewed) ||
                            (format_version == k_reviewed_pending_version && reviewed);
  if (!version_fits) return invalid();
  if (!is_lower_hex(device_id, k_device_id_digits)) return invalid();
  // A missing previous baseline is valid; the checks above have already run by then.
  if (!previous) return {};
  return validate_previous_baseline(*previous, binding);
}

}  // namespace corvane::sync_contracts
