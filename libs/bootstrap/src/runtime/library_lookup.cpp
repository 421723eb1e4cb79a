#include "corvane/bootstrap/runtime/library_lookup.hpp"

namespace corvane::bootstrap {

RuntimeLibraryPort::RuntimeLibraryPort(std::shared_ptr<persistence::LibraryRepository> library,
                                       std::shared_ptr<const CatalogAdapters> catalog)
    : library_(library), catalog_(std::move(catalog)), origins_(std::move(library)) {}

LibraryResult<persistence::SourceRemovalPlan> RuntimeLibraryPort::list_item_origins(
    std::string_view item_id) {
  return origins_.list_item_origins(item_id);
}

LibraryResult<std::optional<persistence::CenterSnapshot>> RuntimeLibraryPort::center_by_origin_item(
    std::string_view item_id) {
  return library_->center_of_item(item_id);
}

LibraryResult<std::uint64_t> RuntimeLibraryPort::origin_count(std::string_view center_id) {
  return library_->count_origins(center_id);
}

LibraryResult<void> RuntimeLibraryPort::remove_shared_origin(
    std::string_view /*item_id*/, persistence::UnmanagedDecision /*decision*/) {
  return std::unexpected(
      LibraryError::repository(std::string(k_shared_origin_release_unavailable)));
}

LibraryResult<std::optional<persistence::CenterSnapshot>> RuntimeLibraryPort::skill_center_by_name(
    std::string_view name) {
  return library_->center_by_name(name);
}

std::optional<RemovalReport> RuntimeLibraryPort::remove_managed_items(
    const std::vector<RemovalEntry>& entries) {
  return catalog_->remove_managed_items(*this, entries);
}

}  // namespace corvane::bootstrap
