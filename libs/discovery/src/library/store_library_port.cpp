/*
 * Holds the default answers of a library port and the lookups of the store-backed one. A default
 * answer is an error that names the operation, except that ingest_batch works through ingest and
 * remove_managed_items accepts an empty list. The store-backed methods delegate to library_, and
 * add the checks made before an ingest and a sorted origin list without duplicates.
 */
#include <algorithm>

#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/discovery/library/library_port.hpp"

namespace corvane::discovery {
namespace {

std::unexpected<LibraryError> not_served(std::string_view operation) {
  return std::unexpected(
      LibraryError::repository(std::string(operation) + " is not served by this library port"));
}

}  // namespace

// --- what a port that does not serve an operation answers -----------------------------------

LibraryResult<ContentBundle> LibraryPort::read_center_content(const CenterSnapshot&) {
  return not_served("read_center_content");
}
LibraryResult<std::optional<CenterSnapshot>> LibraryPort::find_item_center(std::string_view) {
  return not_served("find_item_center");
}
LibraryResult<void> LibraryPort::check_ingest(const ContentBundle&) {
  return not_served("check_ingest");
}
LibraryResult<std::optional<CenterSnapshot>> LibraryPort::find_center_by_name(std::string_view) {
  return not_served("find_center_by_name");
}
LibraryResult<ContentHash> LibraryPort::measure_center_content(std::string_view) {
  return not_served("measure_center_content");
}
LibraryResult<CenterSnapshot> LibraryPort::ingest(const ContentBundle&) {
  return not_served("ingest");
}
// Ingests in order and stops at the first failure, keeping what was done so far. With A, B and C
// and a failure on B, ingested holds A's center, failure holds B's error and C is not tried.
IngestBatchResult LibraryPort::ingest_batch(const std::vector<ContentBundle>& bundles) {
  IngestBatchResult result;
  for (const ContentBundle& bundle : bundles) {
    auto center = ingest(bundle);
    if (!center) {
      result.failure = std::move(center).error();
      break;
    }
    result.ingested.push_back(std::move(*center));
  }
  return result;
}
LibraryResult<CenterSnapshot> LibraryPort::adopt_item(std::string_view, std::string_view) {
  return not_served("adopt_item");
}
LibraryResult<void> LibraryPort::replace_center_content(std::string_view, const ContentBundle&) {
  return not_served("replace_center_content");
}
LibraryResult<std::uint64_t> LibraryPort::count_center_origins(std::string_view) {
  return not_served("count_center_origins");
}
LibraryResult<void> LibraryPort::remove_managed_item(std::string_view, UnmanagedDecision) {
  return not_served("remove_managed_item");
}
std::expected<void, RemovalBatchFailure> LibraryPort::remove_managed_items(
    const std::vector<RemovalRequest>& requests) {
  // An empty list has nothing to refuse, and front() below needs at least one element.
  if (requests.empty()) return {};
  RemovalBatchFailure failure{
      not_served("remove_managed_items").error(), requests.front().item_id, {}, {}};
  // Starts at 1 because the first request is already named as the failed one: A, B and C give A as
  // failed, B and C as pending, and nothing as removed.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    failure.pending_item_ids.push_back(requests[i].item_id);
  }
  return std::unexpected(std::move(failure));
}

// --- the store's lookups ----------------------------------------------------------------------

std::string StoreLibraryPort::new_id() const { return base::Uuid::new_v7(*clock_).to_string(); }

LibraryResult<std::optional<CenterSnapshot>> StoreLibraryPort::find_item_center(
    std::string_view item_id) {
  return library_->center_of_item(item_id);
}

LibraryResult<std::optional<CenterSnapshot>> StoreLibraryPort::find_center_by_name(
    std::string_view name) {
  return library_->center_by_name(name);
}

LibraryResult<CenterSnapshot> StoreLibraryPort::adopt_item(std::string_view center_id,
                                                           std::string_view item_id) {
  return library_->adopt_item(center_id, item_id);
}

LibraryResult<std::uint64_t> StoreLibraryPort::count_center_origins(std::string_view center_id) {
  return library_->count_origins(center_id);
}

LibraryResult<void> StoreLibraryPort::check_ingest(const ContentBundle& bundle) {
  CORVANE_TRY(content_contracts::validate_content_bundle(bundle));
  // The origin is tested before the name, so an item that is already managed is reported as such
  // even when its name and content also match a center.
  if (auto existing = CORVANE_TRY(library_->center_of_item(bundle.origin))) {
    return std::unexpected(LibraryError::already_managed(bundle.origin, existing->id));
  }
  // The lookup uses the normalized name, so the bundle's raw name must not be used in its place.
  const std::string name = content_contracts::normalize_bundle_name(bundle);
  const auto same_name = CORVANE_TRY(library_->center_by_name(name));
  if (!same_name) return {};
  // The same name with the same content hash is accepted; only different content under that name
  // is a conflict.
  if (content_contracts::content_hash(bundle) == same_name->artifact_hash) return {};
  return std::unexpected(LibraryError::name_conflict(same_name->id, same_name->name));
}

LibraryResult<persistence::SourceRemovalPlan> StoreLibraryPort::list_item_origins(
    std::string_view item_id) {
  auto origins = CORVANE_TRY(library_->origins_of_items({std::string(item_id)}));
  persistence::SourceRemovalPlan plan;
  plan.reserve(origins.size());
  for (auto& origin : origins)
    plan.emplace_back(std::move(origin.center_id), std::move(origin.item_id));
  // std::unique drops only neighbouring duplicates, so the sort has to come first. Pairs (c2, x),
  // (c1, y), (c2, x) become (c1, y), (c2, x), (c2, x) and end as (c1, y), (c2, x).
  std::ranges::sort(plan);
  plan.erase(std::unique(plan.begin(), plan.end()), plan.end());
  return plan;
}

}  // namespace corvane::discovery
