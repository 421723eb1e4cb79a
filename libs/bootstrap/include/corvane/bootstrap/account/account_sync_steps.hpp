// The sync engine's steps that the account operations run inside their frame: each receives
// the runtime's shared parts and the frame's binding, session, services and time, and turns the
// engine's failure into the runtime's.
//
// Each runs on the thread of the operation that opened the frame.
#pragma once

#include <expected>

#include "corvane/bootstrap/account/account_sync_frame.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/host_services/account/sync_activity_records.hpp"

namespace corvane::bootstrap {

class DesktopRuntime;

// One synchronisation of the library with the account's cloud, as its report.
std::expected<host_services::SnapshotSyncReport, ServiceError> synchronize_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame);

}  // namespace corvane::bootstrap
