#include "corvane/source_providers/wasm_source/access_plan.hpp"

#include <array>

#include "corvane/source_providers/git/git_source_operations.hpp"

namespace corvane::source_providers {

SourceProviderError map_extension_failure(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kept = {
      "cancelled", "invalid_input", "unsafe_content", "operation_not_supported"};
  for (std::string_view code : kept) {
    if (text == code) return SourceProviderError::make(code, code, code == "cancelled");
  }
  return SourceProviderError::make(k_provider_contract_code, text, false);
}

bool is_versioned_state(const json::Value& state) {
  const json::Value* version = state.is_object() ? state.find("version") : nullptr;
  // Readers hold every non-negative integer as unsigned, and 1.0 as a double.
  return version != nullptr && version->is_unsigned();
}

ProviderResult<void> check_access_plan_identity(const SourceAccessPlan& plan) {
  if (plan.provider_key.empty() || plan.name.empty() || plan.locator.empty()) {
    return std::unexpected(
        SourceProviderError::make(k_provider_contract_code, k_empty_source_identity, false));
  }
  if (!is_versioned_state(plan.provider_state)) {
    return std::unexpected(
        SourceProviderError::make(k_provider_contract_code, k_state_without_version, false));
  }
  return {};
}

std::optional<snapshot_format::NormalizedGitRemote> normalize_source_remote(
    std::string_view remote) {
  return snapshot_format::normalize_git_remote(remote, k_github_host);
}

}  // namespace corvane::source_providers
