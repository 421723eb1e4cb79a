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

// A new host with its root owner.
ProcessOwner create_process_host();
// A new owner with an empty entry on the owner's host; prunes entries nobody needs any more.
ProcessOwner register_process_owner(const ProcessOwner& owner);
// Reaps the owner's retained children; true when any is still there.
bool has_retained_children(const ProcessOwner& owner);
// The same for every owner of the host.
bool host_has_retained_children(const ProcessOwner& owner);

}  // namespace corvane::platform
