// The member updates of finished operations, kept in memory: for every source only the newest
// update from a completed or partial operation, listed under that operation's id.
//
// A poisoned mutex is not repaired: the cache stays unavailable for the rest of the process.
// Thread-safety: any thread; the mutex is held for one change or copy only.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/discovery/errors/source_lifecycle_error.hpp"
#include "corvane/discovery/operations/source_operation_results.hpp"
#include "corvane/discovery/sync/poisonable_mutex.hpp"

namespace corvane::discovery::detail {

inline constexpr std::string_view k_update_cache_unavailable = "update result cache unavailable";

class UpdateResultCache {
 public:
  // Drops every stored update of the sources these update, then keeps these under the id.
  std::expected<void, SourceLifecycleError> store(const std::string& operation_id,
                                                  const std::vector<SourceMemberUpdate>& updates);
  std::expected<std::vector<SourceMemberUpdate>, SourceLifecycleError> copy(
      std::string_view operation_id);
  // Drops the updates of a removed source; a poisoned cache is left alone.
  void forget_source(std::string_view source_id);

 private:
  void drop_source(std::string_view source_id);

  PoisonableMutex mutex_;
  std::map<std::string, std::vector<SourceMemberUpdate>, std::less<>> results_;
};

}  // namespace corvane::discovery::detail
