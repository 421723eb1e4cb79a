/*
 * Compares the running version with the one a caller-supplied source returns, and reports both as
 * text rebuilt from the parsed values. An unreadable running version ends the check before the
 * source is called.
 */
#include "corvane/settings/updates/update_check.hpp"

#include "corvane/settings/updates/semantic_version.hpp"

namespace corvane::settings {

std::string_view update_status_text(UpdateStatus status) {
  return status == UpdateStatus::update_available ? "updateAvailable" : "upToDate";
}

std::expected<UpdateCheckResult, UpdateCheckError> check_for_update(
    std::string_view running_version, const LatestVersionSource& latest_version) {
  const auto running = SemanticVersion::parse(running_version);
  if (!running) return std::unexpected(UpdateCheckError{});
  const auto latest_text = latest_version();
  if (!latest_text) return std::unexpected(UpdateCheckError{});
  const auto latest = SemanticVersion::parse(*latest_text);
  if (!latest) return std::unexpected(UpdateCheckError{});
  UpdateCheckResult result;
  // Only a strictly greater version is an update: running 1.3.0 against a latest 1.2.9 is up to
  // date.
  result.status = *latest > *running ? UpdateStatus::update_available : UpdateStatus::up_to_date;
  result.current_version = running->to_string();
  result.latest_version = latest->to_string();
  return result;
}

}  // namespace corvane::settings
