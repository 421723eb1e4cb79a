// The process runner as the host services hand it to the rest of the system: commands, owners,
// retained children and `run_owned_process`. The mechanism lives in the platform layer (the only
// place that calls the system for processes); this header gives it its service-level names.
#pragma once

#include "corvane/platform/process/process_command.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/platform/process/run_owned_process.hpp"

namespace corvane::host_services {

using platform::CancelFlag;
using platform::create_process_host;
using platform::has_retained_children;
using platform::host_has_retained_children;
using platform::OwnedChild;
using platform::OwnerEntry;
using platform::ProcessCommand;
using platform::ProcessHost;
using platform::ProcessOutput;
using platform::ProcessOwner;
using platform::prune_owner_entries;
using platform::prune_owner_entries_and_report;
using platform::reap_retained_children;
using platform::register_process_owner;
using platform::run_owned_process;
using platform::run_probe;

}  // namespace corvane::host_services
