// The update check: whether a newer version of the application has been published. The running
// version is compared with the latest version of the update manifest, which the caller's source
// fetches once; any failure (a version that does not parse, no manifest) is the one error
// "update_check_failed".
//
// Pure apart from the source; any thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::settings {

inline constexpr std::string_view k_update_check_failed = "update_check_failed";

enum class UpdateStatus { update_available, up_to_date };
// "updateAvailable", "upToDate".
std::string_view update_status_text(UpdateStatus status);

struct UpdateCheckResult {
  UpdateStatus status = UpdateStatus::up_to_date;
  // Both as parsed and written again in canonical form.
  std::string current_version;
  std::string latest_version;

  friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

struct UpdateCheckError {
  std::string_view code() const { return k_update_check_failed; }
  friend bool operator==(const UpdateCheckError&, const UpdateCheckError&) = default;
};

// Called once; none when the latest version could not be had.
using LatestVersionSource = std::function<std::optional<std::string>()>;

// "updateAvailable" exactly when the latest version is greater than the running one; an older
// manifest is up to date, not an error.
std::expected<UpdateCheckResult, UpdateCheckError> check_for_update(
    std::string_view running_version, const LatestVersionSource& latest_version);

}  // namespace corvane::settings
