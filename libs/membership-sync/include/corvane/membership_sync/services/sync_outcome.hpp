// How one synchronization pass ends, and the report the caller returns and records from it.
//
// Confirmed: local and cloud agree and the new baseline was stored. InitializationRequired: the
// two sides share no usable base. Conflicts: the three-way merge left conflicts. ApplyRequired:
// the cloud holds a result the local state must import, as long as the local state still has
// the expected digest. ConfirmationPending: a candidate was pushed and the service has not yet
// confirmed it. Plain values.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvane/host_services/account/sync_activity_records.hpp"
#include "corvane/membership_sync/merge/conflict_records.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::membership_sync {

using host_services::SnapshotSyncReport;
using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotSyncBaseline;

struct SyncOutcome {
  struct Confirmed {
    SnapshotSyncBaseline baseline;
    friend bool operator==(const Confirmed&, const Confirmed&) = default;
  };
  struct InitializationRequired {
    std::string local_revision;
    SnapshotAcceptance remote;
    friend bool operator==(const InitializationRequired&, const InitializationRequired&) = default;
  };
  struct Conflicts {
    std::string local_revision;
    SnapshotAcceptance remote;
    std::vector<SnapshotConflict> conflicts;
    friend bool operator==(const Conflicts&, const Conflicts&) = default;
  };
  struct ApplyRequired {
    std::string expected_local_digest;
    SnapshotSyncBaseline cloud_baseline;
    std::optional<SnapshotSyncBaseline> previous;
    snapshot_format::SnapshotFiles files;
    friend bool operator==(const ApplyRequired&, const ApplyRequired&) = default;
  };
  struct ConfirmationPending {
    std::string candidate;
    friend bool operator==(const ConfirmationPending&, const ConfirmationPending&) = default;
  };

  std::variant<Confirmed, InitializationRequired, Conflicts, ApplyRequired, ConfirmationPending>
      outcome;

  friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

// Copies the texts and the conflict list; of a baseline only its accepted pair is kept, and
// ApplyRequired drops the previous baseline and the files.
SnapshotSyncReport sync_report_from_outcome(const SyncOutcome& outcome);

}  // namespace corvane::membership_sync
