// Owners of child processes and the children they retain.
//
// Every run happens under a `ProcessOwner`. A child whose end could not be confirmed stays in
// its owner's retained list, and that owner refuses to start anything until the child has gone;
// other owners are unaffected. All owners of one runtime share a `ProcessHost`.
//
// Owners are shared across threads: copies of one owner share one entry. The host lock is taken
// before an entry lock, never the other way round.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "corvane/platform/process/owned_child.hpp"

namespace corvane::platform {

struct OwnerEntry {
  std::mutex mutex;
  std::vector<std::unique_ptr<OwnedChild>> retained;
};

struct ProcessHost {
  std::mutex mutex;
  std::vector<std::shared_ptr<OwnerEntry>> entries;
};

class ProcessOwner {
 public:
  ProcessOwner(std::shared_ptr<OwnerEntry> entry, std::shared_ptr<ProcessHost> host)
      : entry_(std::move(entry)), host_(std::move(host)) {}

  const std::shared_ptr<OwnerEntry>& entry() const { return entry_; }
  const std::shared_ptr<ProcessHost>& host() const { return host_; }

  // Appends a child whose termination was not confirmed.
  void retain(std::unique_ptr<OwnedChild> child) const;

 private:
  std::shared_ptr<OwnerEntry> entry_;
  std::shared_ptr<ProcessHost> host_;
};

// A new host with its root owner: one entry, held by the host's list and by the owner.
ProcessOwner create_process_host();
// A new owner with an empty entry on the owner's host; prunes entries nobody needs any more.
ProcessOwner register_process_owner(const ProcessOwner& owner);
// Reaps the owner's retained children; true when any is still there.
bool has_retained_children(const ProcessOwner& owner);
// The same for every owner of the host.
bool host_has_retained_children(const ProcessOwner& owner);

// The bookkeeping behind the calls above, each run by a caller that holds the lock of the list
// it prunes (the entry's lock, or the host's lock); they take no lock of that list themselves.
//
// Removes, in order, every child that answers an exit status; a running child and one whose
// query fails stay, in their order.
void reap_retained_children(std::vector<std::unique_ptr<OwnedChild>>& retained);
// Removes every entry that only the list still holds and that retains no child (each entry's
// lock is taken in turn while its children are reaped).
void prune_owner_entries(std::vector<std::shared_ptr<OwnerEntry>>& entries);
// The same pruning; true when an entry that stays retains a child.
bool prune_owner_entries_and_report(std::vector<std::shared_ptr<OwnerEntry>>& entries);

}  // namespace corvane::platform
