// Member version changes of a refresh: for the sources of providers that can list their
// members with versions, one listing before the provider is called and one after, compared.
// Nothing here fails a refresh: errors, absent listings and listings of another revision only
// leave the counts out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/discovery/operations/source_operation_results.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/discovery/records/stored_source_record.hpp"

namespace corvane::discovery::detail {

using MemberListings = std::map<std::string, source_providers::SavedContentListing, std::less<>>;

// The listings of the given (provider id, saved source) pairs kept at their saved revision.
MemberListings capture_member_versions(
    const ProviderIndex& index,
    const std::vector<std::pair<std::string, SavedSourceRecord>>& sources,
    const content_contracts::CancellationFlag& cancellation);

// None when the record's provider is not registered or cannot list members.
std::optional<SourceMemberUpdate> member_version_update(
    const StoredSourceRecord& record, const ProviderIndex& index, const MemberListings& before,
    const content_contracts::CancellationFlag& cancellation);

}  // namespace corvane::discovery::detail
