// How the account service's error replies become errors of the client: the body's `Problem`
// code, looked up in the table of the device-authorization endpoints or, together with the HTTP
// status, in the table of the sync endpoints. A code the client does not know, or a body that is
// no `Problem`, degrades to "account_service_unavailable" or "snapshot_remote_unavailable"; the
// service's own code never leaves the client. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "corvane/host_services/account/account_error.hpp"

namespace corvane::host_services {

// The error of a device-authorization reply whose status lies outside 200 to 299 (the status
// itself is not consulted).
AccountError account_problem_error(std::string_view body);

// The error of a sync endpoint reply that the client did not accept.
SnapshotRemoteError sync_problem_error(std::uint16_t status, std::string_view body);

}  // namespace corvane::host_services
