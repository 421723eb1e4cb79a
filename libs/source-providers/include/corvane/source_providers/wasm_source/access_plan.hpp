// The host's side of the access-plan contract: how an extension call's failure text becomes a
// provider error, the identity every plan must carry, and the form in which two Git remotes are
// compared (on GitHub, repository paths compare without letter case).
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "corvane/snapshot_format/git_remote.hpp"
#include "corvane/source_providers/source_provider.hpp"
#include "corvane/source_providers/wasm_source/extension_records.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_provider_contract_code = "provider_contract";
inline constexpr std::string_view k_empty_source_identity = "empty source identity";
inline constexpr std::string_view k_state_without_version = "source state has no version";

// "cancelled" (retryable), "invalid_input", "unsafe_content" and "operation_not_supported" stay
// the code; any other text is "provider_contract" with the text as message.
SourceProviderError map_extension_failure(std::string_view text);

// A JSON object whose "version" is a non-negative integer.
bool is_versioned_state(const json::Value& state);

// Non-empty key, name and locator; a versioned provider state.
ProviderResult<void> check_access_plan_identity(const SourceAccessPlan& plan);

// The remote in its compared form; none when the host would not hand it to Git.
std::optional<snapshot_format::NormalizedGitRemote> normalize_source_remote(
    std::string_view remote);

}  // namespace corvane::source_providers
