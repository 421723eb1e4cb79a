/*
 * Supplies the running version and checks it against a manifest fetched from the configured
 * website. The source is a callable handed to `check_for_updates`, so the lookup is separate from
 * the comparison.
 */
#include "corvane/shell/system/update_check.hpp"

#include "corvane/bootstrap/configuration.hpp"
#include "corvane/settings/updates/update_manifest.hpp"

namespace corvane::shell {

std::string_view package_version() { return CORVANE_VERSION; }

ApiError update_check_failure() {
  return ApiError::from_strings(std::string(settings::k_update_check_failed),
                                std::string(settings::k_update_check_failed));
}

settings::LatestVersionSource update_manifest_source(
    const bootstrap::EnvironmentView& environment) {
  // The environment is captured by reference and must outlive the returned source. The
  // configuration is loaded anew on each call; if that fails, there is no manifest.
  return [&environment]() -> std::optional<std::string> {
    auto configuration = bootstrap::load_account_service_configuration(environment);
    if (!configuration) return std::nullopt;
    settings::ManifestFetchOptions options;
    options.trust_certificate = configuration->trust_certificate;
    return settings::fetch_update_manifest(
        settings::update_manifest_address(configuration->website_origin), options);
  };
}

std::expected<settings::UpdateCheckResult, ApiError> check_for_updates(
    const bootstrap::DesktopRuntime& runtime, std::string_view running_version,
    const settings::LatestVersionSource& source) {
  auto checked = runtime.check_updates(running_version, source);
  // The cause is dropped here: whatever went wrong, the caller gets the same error.
  if (!checked) return std::unexpected(update_check_failure());
  return *checked;
}

}  // namespace corvane::shell
