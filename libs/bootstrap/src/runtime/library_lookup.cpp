/*
 * Forwards library requests to one of two collaborators and hands their results back. The catalog
 * reads, measures and replaces center content, while the store answers lookups and origin queries
 * and carries out ingest, adoption and single removals. Batch removal needs both, so the catalog
 * runs it against the store passed in from here. The methods add no checks, locks or caching, so
 * any such guarantee has to come from the collaborators.
 */
#include "corvane/bootstrap/runtime/library_lookup.hpp"

#include "corvane/base/try.hpp"

namespace corvane::bootstrap {

LibraryResult<persistence::ContentBundle> RuntimeLibraryPort::read_center_content(
    const persistence::CenterSnapshot& center) {
  return catalog_->read_center_content(center);
}

LibraryResult<std::optional<persistence::CenterSnapshot>> RuntimeLibraryPort::find_item_center(
    std::string_view item_id) {
  return store_->find_item_center(item_id);
}

LibraryResult<void> RuntimeLibraryPort::check_ingest(const persistence::ContentBundle& bundle) {
  return store_->check_ingest(bundle);
}

LibraryResult<std::optional<persistence::CenterSnapshot>> RuntimeLibraryPort::find_center_by_name(
    std::string_view name) {
  return store_->find_center_by_name(name);
}

LibraryResult<content_contracts::ContentHash> RuntimeLibraryPort::measure_center_content(
    std::string_view artifact_hash) {
  return catalog_->measure_center_content(artifact_hash);
}

LibraryResult<persistence::CenterSnapshot> RuntimeLibraryPort::ingest(
    const persistence::ContentBundle& bundle) {
  return store_->ingest(bundle);
}

discovery::IngestBatchResult RuntimeLibraryPort::ingest_batch(
    const std::vector<persistence::ContentBundle>& bundles) {
  // The outcome comes back in the batch's own result type, not as a LibraryResult, so a caller has
  // to look inside it for failures.
  return store_->ingest_batch(bundles);
}

LibraryResult<persistence::CenterSnapshot> RuntimeLibraryPort::adopt_item(
    std::string_view center_id, std::string_view item_id) {
  return store_->adopt_item(center_id, item_id);
}

LibraryResult<void> RuntimeLibraryPort::replace_center_content(
    std::string_view center_id, const persistence::ContentBundle& content) {
  // A failure returns from here with the catalog's error. On success nothing but the success
  // itself is passed on.
  CORVANE_TRY(catalog_->replace_center_content(center_id, content));
  return {};
}

LibraryResult<std::uint64_t> RuntimeLibraryPort::count_center_origins(std::string_view center_id) {
  return store_->count_center_origins(center_id);
}

LibraryResult<void> RuntimeLibraryPort::remove_managed_item(
    std::string_view item_id, persistence::UnmanagedDecision decision) {
  return store_->remove_managed_item(item_id, decision);
}

std::expected<void, discovery::RemovalBatchFailure> RuntimeLibraryPort::remove_managed_items(
    const std::vector<discovery::RemovalRequest>& requests) {
  // The failure type belongs to the batch, unlike the library error that the single removal above
  // returns.
  return catalog_->remove_managed_items(*store_, requests);
}

LibraryResult<persistence::SourceRemovalPlan> RuntimeLibraryPort::list_item_origins(
    std::string_view item_id) {
  return store_->list_item_origins(item_id);
}

}  // namespace corvane::bootstrap
