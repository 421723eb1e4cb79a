// Where the discovery service hands the state of its source operations: a record after the
// start, after an accepted cancellation and after the finish, and one preview event per
// accepted progress batch. The desktop's sink turns them into "discovery://progress",
// "discovery://completed" and "discovery://preview" events.
//
// Thread-safety: called from facade threads and from providers' worker threads at once, never
// while the service holds one of its own locks.
#pragma once

#include "corvane/discovery/operations/operation_preview.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"

namespace corvane::discovery {

using persistence::SourceOperationRecord;

class DiscoveryEventSink {
 public:
  virtual ~DiscoveryEventSink() = default;
  virtual void publish_status(const SourceOperationRecord& record) = 0;
  virtual void publish_preview(const PreviewEvent& event) = 0;
};

}  // namespace corvane::discovery
