// Planning a snapshot import, before anything is journaled: which skill contents are staged and
// published as artifacts, what happens to each agent's skill entry (kept, created, replaced or
// removed, and the agent folders to create), which of this device's applications are forgotten,
// and how each installed subagent's native configuration files change. The plan is journaled
// unchanged, so an interrupted import is finished or undone from the journal alone.
//
// Planning reads the state database (one statement at a time) and the disk and changes neither.
// Native configuration paths come from agent extensions: a path with a "." or ".." component,
// outside the agents' home, or below a link is refused as a device conflict before it is read.
//
// Callers hold mutation.lock; any worker thread.
#pragma once

#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/imports/account_import_error.hpp"
#include "corvane/lifecycle/imports/account_import_request.hpp"
#include "corvane/lifecycle/imports/agent_set.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"
#include "corvane/persistence/snapshot/snapshot_capture.hpp"

namespace corvane::lifecycle {

// The whole plan. Failures: a format failure (the target), DeviceConflict (an entry or native
// file that changed, is occupied or unsafe), AgentExtensionsInactive, busy or a state failure.
AccountImportResult<persistence::AccountImportJournal> prepare_account_import(
    const persistence::StateStore& store, std::string_view operation_id,
    const AccountImportRequest& request, const persistence::SnapshotCapture& local,
    const AgentSet& agents);

// As prepare_account_import, for a request whose target has passed validate_snapshot and has not
// changed since: one import validates it once.
AccountImportResult<persistence::AccountImportJournal> prepare_validated_account_import(
    const persistence::StateStore& store, std::string_view operation_id,
    const AccountImportRequest& request, const persistence::SnapshotCapture& local,
    const AgentSet& agents);

// The native part of the plan, over the planned entries (a subagent's member skills are reached
// through them).
AccountImportResult<persistence::NativeImport> plan_import_native_files(
    const persistence::StateStore& store, std::string_view operation_id,
    const snapshot_format::AccountSnapshot& local, const snapshot_format::AccountSnapshot& target,
    const persistence::Entries& entries, const AgentSet& agents);

// A native path as an extension gave it: absolute, strictly below `home`, no "." or ".."
// component anywhere, and no link from the home down to the file's folder.
base::MessageResult<void> check_native_import_path(const std::filesystem::path& home,
                                                   const std::filesystem::path& path);

}  // namespace corvane::lifecycle
