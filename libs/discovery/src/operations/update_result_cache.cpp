/*
 * Keeps the member updates of each operation, where a newer result for a source replaces the older
 * ones under any operation. drop_source takes no lock itself, so its callers must hold the mutex.
 * Once the mutex is poisoned, store and copy fail and forget_source does nothing.
 */
#include "operations/update_result_cache.hpp"

#include <algorithm>

namespace corvane::discovery::detail {

void UpdateResultCache::drop_source(std::string_view source_id) {
  for (auto it = results_.begin(); it != results_.end();) {
    std::erase_if(it->second,
                  [&](const SourceMemberUpdate& update) { return update.source_id == source_id; });
    // erase returns the next valid iterator, so emptied operations can be removed during the walk.
    it = it->second.empty() ? results_.erase(it) : std::next(it);
  }
}

std::expected<void, SourceLifecycleError> UpdateResultCache::store(
    const std::string& operation_id, const std::vector<SourceMemberUpdate>& updates) {
  auto guard = mutex_.lock();
  if (mutex_.poisoned()) {
    return std::unexpected(
        SourceLifecycleError::persistence(std::string(k_update_cache_unavailable)));
  }
  // Must run before the insert, or it would remove the new updates as well.
  for (const SourceMemberUpdate& update : updates) drop_source(update.source_id);
  if (!updates.empty()) results_.insert_or_assign(operation_id, updates);
  return {};
}

std::expected<std::vector<SourceMemberUpdate>, SourceLifecycleError> UpdateResultCache::copy(
    std::string_view operation_id) {
  auto guard = mutex_.lock();
  if (mutex_.poisoned()) {
    return std::unexpected(
        SourceLifecycleError::persistence(std::string(k_update_cache_unavailable)));
  }
  auto it = results_.find(operation_id);
  if (it == results_.end()) return std::vector<SourceMemberUpdate>{};
  return it->second;
}

void UpdateResultCache::forget_source(std::string_view source_id) {
  auto guard = mutex_.lock();
  if (mutex_.poisoned()) return;
  drop_source(source_id);
}

}  // namespace corvane::discovery::detail
