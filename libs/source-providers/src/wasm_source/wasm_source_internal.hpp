// Texts and small helpers the extension providers' files share.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers::wasm_source {

inline constexpr std::string_view k_provider_unavailable = "provider_unavailable";
inline constexpr std::string_view k_source_extension_inactive = "Source extension is inactive";
inline constexpr std::string_view k_permission_not_granted =
    "Source extension permission is not granted";
inline constexpr std::string_view k_url_field = "url";
inline constexpr std::string_view k_default_git_reference = "HEAD";

inline constexpr std::string_view k_add_not_supported = "source add is not supported";
inline constexpr std::string_view k_normalized_remote_differs =
    "normalized Git remote differs from user input";
inline constexpr std::string_view k_invalid_normalized_identity =
    "invalid normalized source identity";
inline constexpr std::string_view k_add_plan_key_differs =
    "add plan differs from normalized source key";
inline constexpr std::string_view k_git_remote_differs = "Git remote differs from user input";
inline constexpr std::string_view k_local_root_differs = "local root differs from user input";

inline constexpr std::string_view k_git_access_not_granted = "Git access is not granted";
inline constexpr std::string_view k_missing_git_remote = "missing Git remote";
inline constexpr std::string_view k_invalid_git_remote = "invalid Git remote";
inline constexpr std::string_view k_file_access_not_granted = "File access is not granted";
inline constexpr std::string_view k_missing_local_root = "missing local root";
inline constexpr std::string_view k_root_outside_grant = "local root is outside the file grant";
inline constexpr std::string_view k_locator_differs_from_root = "local locator differs from root";
inline constexpr std::string_view k_unknown_backend = "unknown access backend";
inline constexpr std::string_view k_management_plan_changed =
    "management plan changed saved source identity";

inline constexpr std::string_view k_source_was_not_found = "source was not found";
inline constexpr std::string_view k_refresh_changed_identity = "refresh changed source identity";
inline constexpr std::string_view k_discovery_not_supported = "source discovery is not supported";
inline constexpr std::string_view k_read_plan_changed_identity =
    "read plan changed candidate identity";
inline constexpr std::string_view k_source_access_not_granted = "source access is not granted";
inline constexpr std::string_view k_saved_commit_not_readable = "saved Commit is not readable";

std::unexpected<SourceProviderError> contract_failure(std::string_view message);
std::unexpected<SourceProviderError> failure(std::string_view code, std::string_view message,
                                             bool retryable);
const std::string* input_value(const SourceInput& input, std::string_view key);

// The canonical "url" designates the repository the user typed (or there is none to compare).
bool canonical_remote_matches(const SourceInput& user,
                              const std::map<std::string, std::string>& canonical);

}  // namespace corvane::source_providers::wasm_source
