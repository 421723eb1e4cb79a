// The shell's side of the update check: the source of the latest published version, fetched
// once per check from the product web site's manifest, and the check's one failure
// "update_check_failed".
//
// The web site is the product configuration's: its build setting, which the account
// configuration's environment override replaces for a test server, whose certificate the
// configured trust certificate then vouches for. Thread-safety: plain functions; a check blocks
// (at most about five seconds) and caches nothing.
#pragma once

#include <expected>
#include <string_view>

#include "corvane/bootstrap/environment.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/settings/updates/update_check.hpp"
#include "corvane/shell/api_error.hpp"

namespace corvane::shell {

// The version of the running application, in its semantic-version text form.
std::string_view package_version();

// Code and message "update_check_failed", not retryable.
ApiError update_check_failure();

// Reads the configuration when called: a source with no manifest when it cannot be read.
// `environment` must outlive the source.
settings::LatestVersionSource update_manifest_source(
    const bootstrap::EnvironmentView& environment = bootstrap::ProcessEnvironment::instance());

// Whether `source` names a newer version than `running_version`, as the runtime compares them.
std::expected<settings::UpdateCheckResult, ApiError> check_for_updates(
    const bootstrap::DesktopRuntime& runtime, std::string_view running_version,
    const settings::LatestVersionSource& source);

}  // namespace corvane::shell
