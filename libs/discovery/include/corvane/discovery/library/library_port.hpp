// The discovery service's only way to reach the library: the lookups and changes that candidate
// decisions and source removal make, served by the state store's library repository.
//
// Thread-safety: any thread; the implementations serialise on the store.
#pragma once

#include <memory>
#include <string_view>

#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/discovery/discovery_rows.hpp"

namespace corvane::discovery {

using persistence::LibraryResult;

class LibraryPort {
 public:
  virtual ~LibraryPort() = default;
  // Every (library skill id, item id) origin pair of the item, sorted and without repeats.
  virtual LibraryResult<persistence::SourceRemovalPlan> list_item_origins(
      std::string_view item_id) = 0;
};

// The port over the store's library repository.
class StoreLibraryPort final : public LibraryPort {
 public:
  explicit StoreLibraryPort(std::shared_ptr<persistence::LibraryRepository> library)
      : library_(std::move(library)) {}

  LibraryResult<persistence::SourceRemovalPlan> list_item_origins(
      std::string_view item_id) override;

 private:
  std::shared_ptr<persistence::LibraryRepository> library_;
};

}  // namespace corvane::discovery
