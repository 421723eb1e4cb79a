#include "corvane/platform/process/process_owner.hpp"

namespace corvane::platform {
namespace {

bool reap_entry(OwnerEntry& entry) {
  std::lock_guard lock(entry.mutex);
  std::erase_if(entry.retained, [](const std::unique_ptr<OwnedChild>& child) {
    auto state = child->try_wait();
    return state.has_value() && state->has_value();
  });
  return !entry.retained.empty();
}

}  // namespace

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
  std::erase_if(host.entries, [](const std::shared_ptr<OwnerEntry>& existing) {
    if (existing.use_count() > 1) return false;
    return !reap_entry(*existing);
  });
  host.entries.push_back(entry);
  return ProcessOwner(std::move(entry), owner.host());
}

bool has_retained_children(const ProcessOwner& owner) { return reap_entry(*owner.entry()); }

bool host_has_retained_children(const ProcessOwner& owner) {
  auto& host = *owner.host();
  std::lock_guard lock(host.mutex);
  bool any = false;
  std::erase_if(host.entries, [&any](const std::shared_ptr<OwnerEntry>& entry) {
    bool retained = reap_entry(*entry);
    any = any || retained;
    return !retained && entry.use_count() == 1;
  });
  return any;
}

}  // namespace corvane::platform
