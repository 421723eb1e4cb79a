// Turning what a provider reports into what the store keeps: the checks of a provider's source
// record, the source and candidate ids, and the portable configuration the provider exports for
// it; and the saved source handed back to a provider from a stored one.
//
// Provider code may be an extension, so nothing of a record is trusted before these checks.
// Pure functions over the immutable provider index; any thread.
#pragma once

#include <expected>
#include <string_view>

#include "corvane/discovery/errors/source_lifecycle_error.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"
#include "corvane/persistence/discovery/source_refresh.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::discovery {

// What a refresh writes for one source: status ready, no last error.
using StoredSourceRecord = persistence::RefreshedSource;
using source_providers::ProviderSourceRecord;
using source_providers::SavedSourceRecord;

inline constexpr std::string_view k_identity_required =
    "provider source identity, name, locator, and revision are required";
inline constexpr std::string_view k_configuration_export_not_supported =
    "configuration_export_not_supported";

// The record checked and converted, without portable configuration; every failure is
// ProviderContract.
std::expected<StoredSourceRecord, SourceLifecycleError> validate_provider_record(
    const SourceProviderDescriptor& descriptor, const ProviderSourceRecord& record);

// The record checked, converted and given the provider's portable configuration. A provider
// without portable configuration ("configuration_export_not_supported") leaves it absent; any
// other export failure is the `provider` variant; an exported object the snapshot format
// refuses is ProviderContract with that format's text.
std::expected<StoredSourceRecord, SourceLifecycleError> convert_provider_record(
    const ProviderIndex& index, const SourceProviderDescriptor& descriptor,
    const ProviderSourceRecord& record);

SavedSourceRecord build_saved_source(const StoredSourceRecord& record);
SavedSourceRecord build_saved_source(const persistence::StoredSource& source);

}  // namespace corvane::discovery
