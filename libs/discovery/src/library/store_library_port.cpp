#include <algorithm>

#include "corvane/discovery/library/library_port.hpp"

namespace corvane::discovery {

LibraryResult<persistence::SourceRemovalPlan> StoreLibraryPort::list_item_origins(
    std::string_view item_id) {
  auto origins = CORVANE_TRY(library_->origins_of_items({std::string(item_id)}));
  persistence::SourceRemovalPlan plan;
  plan.reserve(origins.size());
  for (auto& origin : origins)
    plan.emplace_back(std::move(origin.center_id), std::move(origin.item_id));
  std::ranges::sort(plan);
  plan.erase(std::unique(plan.begin(), plan.end()), plan.end());
  return plan;
}

}  // namespace corvane::discovery
