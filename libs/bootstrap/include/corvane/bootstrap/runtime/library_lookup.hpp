// RuntimeLibraryPort: the runtime's one view of the library, handed to the discovery service as
// its library port (for source management and the candidate decisions) and kept by the runtime
// for the skills view's lookups. The lookups, the admission check, the ingests, adopting an item
// and releasing one item from a skill that keeps its other origins are the discovery service's
// own store port's; reading, measuring and replacing a skill's content and the batch release of
// managed items are the catalog adapters'.
//
// Thread-safety: any thread; the port keeps no state. The caller holds mutation.lock around the
// changes, as the discovery service's decisions do.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "corvane/bootstrap/runtime/catalog_adapters.hpp"
#include "corvane/discovery/library/library_port.hpp"

namespace corvane::bootstrap {

class RuntimeLibraryPort final : public discovery::LibraryPort {
 public:
  // `store` is the store's port (discovery::StoreLibraryPort with its artifact store).
  RuntimeLibraryPort(std::shared_ptr<discovery::LibraryPort> store,
                     std::shared_ptr<const CatalogAdapters> catalog)
      : store_(std::move(store)), catalog_(std::move(catalog)) {}

  LibraryResult<persistence::ContentBundle> read_center_content(
      const persistence::CenterSnapshot& center) override;
  // The library skill whose origin is the item.
  LibraryResult<std::optional<persistence::CenterSnapshot>> find_item_center(
      std::string_view item_id) override;
  LibraryResult<void> check_ingest(const persistence::ContentBundle& bundle) override;
  // The first skill in library order whose name has the name key of `name`.
  LibraryResult<std::optional<persistence::CenterSnapshot>> find_center_by_name(
      std::string_view name) override;
  LibraryResult<content_contracts::ContentHash> measure_center_content(
      std::string_view artifact_hash) override;
  LibraryResult<persistence::CenterSnapshot> ingest(
      const persistence::ContentBundle& bundle) override;
  discovery::IngestBatchResult ingest_batch(
      const std::vector<persistence::ContentBundle>& bundles) override;
  LibraryResult<persistence::CenterSnapshot> adopt_item(std::string_view center_id,
                                                        std::string_view item_id) override;
  LibraryResult<void> replace_center_content(std::string_view center_id,
                                             const persistence::ContentBundle& content) override;
  LibraryResult<std::uint64_t> count_center_origins(std::string_view center_id) override;
  LibraryResult<void> remove_managed_item(std::string_view item_id,
                                          persistence::UnmanagedDecision decision) override;
  std::expected<void, discovery::RemovalBatchFailure> remove_managed_items(
      const std::vector<discovery::RemovalRequest>& requests) override;
  LibraryResult<persistence::SourceRemovalPlan> list_item_origins(
      std::string_view item_id) override;

  const CatalogAdapters& catalog() const { return *catalog_; }

 private:
  std::shared_ptr<discovery::LibraryPort> store_;
  std::shared_ptr<const CatalogAdapters> catalog_;
};

}  // namespace corvane::bootstrap
