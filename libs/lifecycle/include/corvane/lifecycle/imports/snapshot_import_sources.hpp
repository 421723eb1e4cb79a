// The step of a snapshot import's commit that replaces every saved source and every candidate
// of this device with the snapshot's. A restored source takes the id its provider's refresh
// derives from the provider and key, and its candidates the ids that refresh derives for them,
// so that scanning it again updates these rows; a source added or refreshed here had that id
// already. A deferred source keeps its local id when the local state had one with the same
// source key, and a candidate of it its item id when it has the same kind and relative path.
// The revision of a kept candidate's description translation is raised (also where a restored
// candidate takes the id of a row that was here), so translation work begun on the old row is
// recognised as outdated.
//
// A restored source is stored as "failed" with "source_restore_scan_required" (it has to be
// scanned again), a deferred one as "provider_unavailable" with its deferral code under
// "portable:" and its source key; every candidate starts absent.
//
// Runs inside the commit's transaction on the connection it holds; no lock of its own.
#pragma once

#include <map>
#include <string>

#include "corvane/base/clock.hpp"
#include "corvane/lifecycle/imports/account_import_request.hpp"
#include "corvane/lifecycle/imports/account_import_rows.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store_error.hpp"

namespace corvane::lifecycle {

inline constexpr std::string_view k_source_restore_scan_required = "source_restore_scan_required";

// (source key, candidate key) to the item id written. `local_source_keys` maps the local
// source ids to their source keys (the local capture's). A missing resolution, a value that
// cannot be written as JSON or a revision at its maximum is Unreadable "invalid account import
// state"; a SQLite failure is the store's error (busy stays busy).
persistence::StoreResult<ImportedItemIds> import_sources_and_items(
    persistence::Connection& connection,
    const std::map<std::string, std::string>& local_source_keys,
    const AccountImportRequest& request, const base::Clock& clock);

}  // namespace corvane::lifecycle
