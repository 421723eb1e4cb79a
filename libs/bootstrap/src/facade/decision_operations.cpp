// The discovery page's decisions on candidates: their preview, the batch itself, a same-name
// conflict resolved, and a candidate compared with the library skill of its name. Candidates of
// the built-in source are the application's own: a batch naming one is refused whole, before
// any lease and before the service sees it.
#include "corvane/base/try.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/platform/process/allocator.hpp"
#include "facade/passed_on.hpp"

namespace corvane::bootstrap {
namespace {

template <typename T>
std::expected<T, ServiceError> from_decisions(std::expected<T, discovery::DiscoveryError> result) {
  return passed_on<ServiceError::Discovery>(std::move(result));
}

// The discovery service's refusal of built-in candidates, before anything else.
std::expected<void, ServiceError> refuse_builtin_changes(
    const discovery::DiscoveryService& discovery,
    const std::vector<discovery::DecisionChange>& changes) {
  std::vector<std::string> item_ids;
  item_ids.reserve(changes.size());
  for (const auto& change : changes) item_ids.push_back(change.item_id);
  return passed_on<ServiceError::Source>(discovery.refuse_builtin_candidates(item_ids));
}

}  // namespace

std::expected<discovery::DecisionPreview, ServiceError> DesktopRuntime::preview_discovery_decisions(
    const std::vector<discovery::DecisionChange>& changes) const {
  CORVANE_TRY(refuse_builtin_changes(*members_.discovery, changes));
  return from_decisions(members_.discovery->preview_discovery_decisions(changes));
}

std::expected<std::vector<std::string>, ServiceError> DesktopRuntime::set_discovery_decisions(
    const std::vector<discovery::DecisionChange>& changes,
    const std::optional<std::string>& confirmation) const {
  CORVANE_TRY(refuse_builtin_changes(*members_.discovery, changes));
  // A take-in reads every skill it takes whole; what it frees goes back to the system at its end.
  platform::FreeHeapPagesRelease release_free_pages;
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return from_decisions(members_.discovery->set_discovery_decisions(changes, confirmation));
}

std::expected<std::string, ServiceError> DesktopRuntime::resolve_discovery_conflict(
    const std::string& item_id, discovery::ConflictResolution resolution,
    const std::optional<std::string>& new_name) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return from_decisions(
      members_.discovery->resolve_discovery_conflict(item_id, resolution, new_name));
}

std::expected<content_contracts::ContentComparison, ServiceError>
DesktopRuntime::compare_discovery_content(const std::string& item_id) const {
  platform::FreeHeapPagesRelease release_free_pages;
  return from_decisions(members_.discovery->compare_with_library_skill(item_id));
}

}  // namespace corvane::bootstrap
