// The discovery snapshot: providers, sources with their candidates compared afresh with the
// library, and the recent operations, in one read that writes nothing.
#include <fmt/format.h>

#include <set>

#include "corvane/discovery/service/discovery_service.hpp"

namespace corvane::discovery {

// Builds the whole snapshot or returns one error: a failure of the source list, the operation log,
// the library or the repository ends the read and drops what was gathered. Only a content read
// failure that content_read_issue_of recognises is kept as data, on the candidate it concerns.
std::expected<DiscoverySnapshot, SourceLifecycleError> DiscoveryService::discovery_snapshot()
    const {
  DiscoverySnapshot snapshot;
  auto sources = CORVANE_TRY(list_sources_with_availability());

  std::set<std::string, std::less<>> registered;
  for (const auto& [id, provider] : lifecycle_->providers->providers()) {
    snapshot.providers.push_back(provider->descriptor());
    registered.insert(id);
  }
  // Provider ids that stored sources still name but that are not registered. As a set it yields
  // one placeholder per id, however many sources share it.
  std::set<std::string, std::less<>> missing;
  for (const StoredSource& source : sources) {
    if (!registered.contains(source.provider_id)) missing.insert(source.provider_id);
  }
  for (const std::string& id : missing) snapshot.providers.push_back(placeholder_descriptor(id));

  auto operations = operation_log_->list_source_operations();
  if (!operations) return std::unexpected(SourceLifecycleError::persistence(operations.error()));
  for (SourceOperationRecord& record : *operations) {
    snapshot.operations.push_back(CORVANE_TRY(reconcile(std::move(record))));
  }

  const DecisionContext& context = *decisions_;
  // A provider found busy once is not waited for again in this snapshot.
  std::set<std::string, std::less<>> busy;
  for (StoredSource& source : sources) {
    SnapshotSource entry;
    // The items leave the source before it moves into the entry, so they appear once, as
    // candidates, and not again inside entry.source.
    std::vector<StoredItem> items = std::move(source.items);
    source.items.clear();
    entry.source = std::move(source);
    for (StoredItem& item : items) {
      CandidateItem candidate{std::move(item), std::nullopt, false, std::nullopt};
      // A managed item skips the name lookup and the content read, and goes out with no conflict
      // and no read issue.
      if (candidate.item.decision != Decision::managed) {
        auto center = context.library->find_center_by_name(candidate.item.name);
        if (!center) return std::unexpected(SourceLifecycleError::library(center.error()));
        // Two layers: the outer result says whether the lookup worked, the inner one whether the
        // library has an entry of that name. No entry means nothing to compare.
        if (*center) {
          candidate.name_conflict = true;
          const std::string& provider_id = candidate.item.source_provider_id;
          auto bundle = [&]() -> std::expected<ContentBundle, ContentReadFailure> {
            if (busy.contains(provider_id)) {
              return std::unexpected(
                  ContentReadFailure{std::string(k_source_busy_code),
                                     fmt::format("source provider {} is busy", provider_id)});
            }
            return context.content->read_candidate_content_within(candidate.item,
                                                                  snapshot_lock_wait_);
          }();
          if (bundle) {
            // Both sides are hashed from current content: the library copy is measured again here
            // and the candidate bundle is hashed below, so equal hashes give "same" and unequal
            // ones "different".
            auto measured = context.library->measure_center_content((*center)->artifact_hash);
            if (!measured) return std::unexpected(SourceLifecycleError::library(measured.error()));
            const std::string hash = content_contracts::content_hash(*bundle);
            candidate.conflict = DiscoveryConflict{
                candidate.item.id, candidate.item.name, hash, **center,
                *measured == hash ? ConflictRelation::same : ConflictRelation::different};
          } else if (auto issue = content_read_issue_of(bundle.error().code)) {
            // The code is read before the issue is moved into the candidate. Later candidates of
            // this provider then get the busy issue without another wait.
            if (issue->code == k_source_busy_code) busy.insert(provider_id);
            candidate.content_read_issue = std::move(*issue);
          } else {
            // An unrecognised read failure fails the snapshot, with the source name and item id
            // put in front of the message.
            return std::unexpected(SourceLifecycleError::provider(SourceProviderError::with_message(
                bundle.error().code,
                fmt::format("{} ({}): {}", entry.source.name, candidate.item.id,
                            bundle.error().message),
                false)));
          }
        }
      }
      entry.candidates.push_back(std::move(candidate));
    }
    // The items it no longer lists that are in the library: a skill applied back to the agent
    // folder it came from stands there as the library's link, which a read does not list.
    auto absent = lifecycle_->repository->count_absent_items_in_library(entry.source.id);
    if (!absent)
      return std::unexpected(SourceLifecycleError::persistence(std::move(absent.error())));
    entry.absent_managed_count = *absent;
    snapshot.sources.push_back(std::move(entry));
  }
  return snapshot;
}

}  // namespace corvane::discovery
