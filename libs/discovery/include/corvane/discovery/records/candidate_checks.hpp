// The checks every candidate a provider reports must pass before it is stored: a supported
// kind, a safe relative path, a usable name, a non-blank description and content hash when
// present, a versioned read token, no repeated path. One failure rejects the whole record.
//
// Pure functions; any thread.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "corvane/discovery/errors/source_lifecycle_error.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"
#include "corvane/persistence/discovery/source_refresh.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::discovery {

// A checked candidate: its candidate id, the name, the normalised relative path, the provider's
// description, content hash and read token unchanged.
using AcceptedCandidate = persistence::RefreshedItem;

inline constexpr std::size_t k_description_max_bytes = 65536;
inline constexpr std::string_view k_invalid_member_message =
    "provider member name and optional description or content hash are invalid";

// The candidates in input order, or ProviderContract with the first failure's message.
std::expected<std::vector<AcceptedCandidate>, SourceLifecycleError> check_provider_candidates(
    const extension_runtime::SourceProviderDescriptor& descriptor, std::string_view source_id,
    const std::vector<source_providers::ProviderCandidate>& candidates);

// Blank: empty after trimming Unicode white space. Text that is not UTF-8 counts as blank, as
// it could be neither shown nor stored.
bool is_blank_text(std::string_view text);

}  // namespace corvane::discovery
