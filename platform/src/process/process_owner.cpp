/*
 * Holds children whose end is not yet confirmed in one entry per owner, listed in a shared host,
 * and reaps them whenever an owner or the whole host is asked about leftovers. Owners share their
 * entry with the host's list, so the use count tells whether an entry still has a holder besides
 * that list. Where both locks are needed, the host's mutex is taken before an entry's.
 */
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::platform {
namespace {

// Reaps under the entry's own lock; true when a child is still retained.
bool reap_entry(OwnerEntry& entry) {
  std::lock_guard lock(entry.mutex);
  reap_retained_children(entry.retained);
  return !entry.retained.empty();
}

}  // namespace

void reap_retained_children(std::vector<std::unique_ptr<OwnedChild>>& retained) {
  std::erase_if(retained, [](const std::unique_ptr<OwnedChild>& child) {
    // A failed try_wait keeps the child just as a running one does: only a confirmed end drops it.
    auto state = child->try_wait();
    return state.has_value() && state->has_value();
  });
}

void prune_owner_entries(std::vector<std::shared_ptr<OwnerEntry>>& entries) {
  std::erase_if(entries, [](const std::shared_ptr<OwnerEntry>& existing) {
    // A holder may still retain a child here later, so even an empty entry stays.
    if (existing.use_count() > 1) return false;
    return !reap_entry(*existing);
  });
}

bool prune_owner_entries_and_report(std::vector<std::shared_ptr<OwnerEntry>>& entries) {
  bool any = false;
  std::erase_if(entries, [&any](const std::shared_ptr<OwnerEntry>& entry) {
    // Reaping comes before the use count is looked at, so entries still held count towards the
    // answer too.
    bool retained = reap_entry(*entry);
    any = any || retained;
    return !retained && entry.use_count() == 1;
  });
  return any;
}

void ProcessOwner::retain(std::unique_ptr<OwnedChild> child) const {
  std::lock_guard lock(entry_->mutex);
  entry_->retained.push_back(std::move(child));
}

ProcessOwner create_process_host() {
  ensure_child_subreaper();
  auto host = std::make_shared<ProcessHost>();
  auto entry = std::make_shared<OwnerEntry>();
  host->entries.push_back(entry);
  return ProcessOwner(std::move(entry), std::move(host));
}

ProcessOwner register_process_owner(const ProcessOwner& owner) {
  auto entry = std::make_shared<OwnerEntry>();
  auto& host = *owner.host();
  std::lock_guard lock(host.mutex);
  prune_owner_entries(host.entries);
  host.entries.push_back(entry);
  return ProcessOwner(std::move(entry), owner.host());
}

bool has_retained_children(const ProcessOwner& owner) { return reap_entry(*owner.entry()); }

bool host_has_retained_children(const ProcessOwner& owner) {
  auto& host = *owner.host();
  std::lock_guard lock(host.mutex);
  return prune_owner_entries_and_report(host.entries);
}

}  // namespace corvane::platform
