/*
 * Counts how the members of a source changed across a refresh, by listing them before the provider
 * runs and again from the converted records afterwards. The first function returns the early
 * listings keyed by source id, and the second looks up its record there and compares fingerprints.
 * A listing counts only if its revision equals that of the saved source or record it was asked
 * for, so both sides describe known states.
 */
#include "service/member_versions.hpp"

#include "corvane/content_contracts/identifiers.hpp"
#include "service/service_internals.hpp"

namespace corvane::discovery::detail {
namespace {

const SourceProvider* member_listing_provider(const ProviderIndex& index,
                                              std::string_view provider_id) {
  const SourceProvider* provider = index.find(provider_id);
  if (provider == nullptr ||
      !has_capability(provider->descriptor(),
                      extension_runtime::SourceManagementCapability::member_versions)) {
    return nullptr;
  }
  return provider;
}

}  // namespace

MemberListings capture_member_versions(
    const ProviderIndex& index,
    const std::vector<std::pair<std::string, SavedSourceRecord>>& sources,
    const CancellationFlag& cancellation) {
  MemberListings listings;
  for (const auto& [provider_id, source] : sources) {
    const SourceProvider* provider = member_listing_provider(index, provider_id);
    if (provider == nullptr) continue;
    auto listing = provider->saved_content_listing(source, cancellation);
    // Three conditions in order: the call succeeded, it returned a listing, and that listing is of
    // the saved revision. Otherwise the source has no entry, which later means no counts.
    if (listing && *listing && (*listing)->revision == source.revision) {
      listings.insert_or_assign(source.source_id, std::move(**listing));
    }
  }
  return listings;
}

std::optional<SourceMemberUpdate> member_version_update(const StoredSourceRecord& record,
                                                        const ProviderIndex& index,
                                                        const MemberListings& before,
                                                        const CancellationFlag& cancellation) {
  const SourceProvider* provider = member_listing_provider(index, record.provider_id);
  if (provider == nullptr) return std::nullopt;
  SourceMemberUpdate update{record.id, record.revision, std::nullopt};
  auto old_listing = before.find(record.id);
  // Without an earlier listing there is no base to compare with, as for a source first seen in
  // this refresh. The update still goes out with id and revision, but no counts.
  if (old_listing == before.end()) return update;
  auto listing = provider->saved_content_listing(build_saved_source(record), cancellation);
  if (listing && *listing && (*listing)->revision == record.revision) {
    // The old fingerprints go first, the new ones second; the order decides what is added and what
    // is removed.
    const auto changes = content_contracts::count_map_changes(old_listing->second.fingerprints,
                                                              (*listing)->fingerprints);
    update.counts = MemberVersionCounts{changes.added, changes.changed, changes.removed};
  }
  return update;
}

}  // namespace corvane::discovery::detail
