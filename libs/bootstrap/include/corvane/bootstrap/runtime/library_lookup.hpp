// RuntimeLibraryPort: the runtime's one view of the library, handed to the discovery service as
// its library port and kept by the runtime for the skills view's lookups. The lookups and the
// item origins are the store's library repository's answers; reading, measuring and replacing a
// skill's content and the batch removal of managed items are the catalog adapters', which the
// port hands itself as the library resolver.
//
// Thread-safety: any thread; the port keeps no state.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "corvane/bootstrap/runtime/catalog_adapters.hpp"
#include "corvane/discovery/library/library_port.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"

namespace corvane::bootstrap {

// What releasing one origin of a skill that keeps its others answers until the discovery
// service's own release is there.
inline constexpr std::string_view k_shared_origin_release_unavailable =
    "shared origin release is unavailable";

class RuntimeLibraryPort final : public discovery::LibraryPort, public LibraryResolver {
 public:
  RuntimeLibraryPort(std::shared_ptr<persistence::LibraryRepository> library,
                     std::shared_ptr<const CatalogAdapters> catalog);

  LibraryResult<persistence::SourceRemovalPlan> list_item_origins(
      std::string_view item_id) override;

  // The library skill whose origin is the item.
  LibraryResult<std::optional<persistence::CenterSnapshot>> center_by_origin_item(
      std::string_view item_id) override;
  LibraryResult<std::uint64_t> origin_count(std::string_view center_id) override;
  LibraryResult<void> remove_shared_origin(std::string_view item_id,
                                           persistence::UnmanagedDecision decision) override;
  // The first skill in library order whose name has the name key of `name`.
  LibraryResult<std::optional<persistence::CenterSnapshot>> skill_center_by_name(
      std::string_view name);

  const CatalogAdapters& catalog() const { return *catalog_; }
  std::optional<RemovalReport> remove_managed_items(const std::vector<RemovalEntry>& entries);

 private:
  std::shared_ptr<persistence::LibraryRepository> library_;
  std::shared_ptr<const CatalogAdapters> catalog_;
  discovery::StoreLibraryPort origins_;
};

}  // namespace corvane::bootstrap
