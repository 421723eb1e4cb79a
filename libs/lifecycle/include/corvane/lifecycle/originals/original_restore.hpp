// Handing a saved agent original over, exactly once: a restore puts it back as an ordinary
// folder at the agent's entry (the managed entry moved aside and the center no longer applied
// to that agent); an export writes it to a new folder the user chose. Both run as one journaled
// "restore_agent_original" mutation under mutation.lock: the copy is staged in a hidden folder
// beside the target, published onto the target by a rename that never replaces, the original's
// row is deleted in the commit, and the stored copy is discarded afterwards.
//
// Failures are texts: the codes below, or the display text of the failing part. Runs on the
// caller's blocking worker.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/agent_original_restore_journal.hpp"

namespace corvane::lifecycle::originals {

inline constexpr std::string_view k_application_request_conflict = "application_request_conflict";
inline constexpr std::string_view k_application_request_rolled_back =
    "application_request_rolled_back";
inline constexpr std::string_view k_application_committed_cleanup_pending =
    "application_committed_cleanup_pending";
inline constexpr std::string_view k_skill_not_found = "skill_not_found";
inline constexpr std::string_view k_export_destination_invalid =
    "original_export_destination_invalid";
inline constexpr std::string_view k_export_destination_exists =
    "original_export_destination_exists";
inline constexpr std::string_view k_agent_entry_name_invalid = "Agent entry name is invalid";

struct OriginalExportRequest {
  std::string center_id;
  std::string original_id;
  std::filesystem::path destination;
  std::string request_id;
  std::string fingerprint;
};

// What a restore or export gives: done (the request id), or the agents whose inactive
// extensions block a restore, sorted.
struct RestoreDone {
  std::string request_id;
  friend bool operator==(const RestoreDone&, const RestoreDone&) = default;
};
struct RestoreBlocked {
  std::vector<std::string> agent_ids;
  friend bool operator==(const RestoreBlocked&, const RestoreBlocked&) = default;
};
using RestoreOutcome = std::variant<RestoreDone, RestoreBlocked>;

// What the restore asks of the rest of the store: the center as stored now (none when it is
// gone), whether the agent's entry plan is sound for the center, whether the entry is the
// center's managed link, and the scope of every other unfinished mutation.
struct OriginalRestoreContext {
  std::function<base::MessageResult<std::optional<persistence::CenterSnapshot>>(
      std::string_view center_id)>
      load_center_with_origin;
  std::function<base::MessageResult<void>(const persistence::CenterSnapshot&,
                                          const persistence::AgentEntryPlan&)>
      validate_agent_entry_plan;
  std::function<base::MessageResult<bool>(const persistence::CenterSnapshot&,
                                          const persistence::AgentEntryPlan&)>
      entry_is_managed_link;
  persistence::EntryScopeBuilder pending_scope;
};

struct ResolvedExportDestination {
  std::filesystem::path destination;
  std::filesystem::path canonical_parent;
};

// None for a new request, the request id for one completed before, or an error code.
base::MessageResult<std::optional<std::string>> check_original_restore_replay(
    const persistence::StateStore& store, std::string_view request_id,
    std::string_view fingerprint);

base::MessageResult<RestoreOutcome> store_restore_agent_original(
    const persistence::StateStore& store, const OriginalRestoreContext& context,
    const persistence::AgentOriginalRestoreRequest& request);
base::MessageResult<RestoreOutcome> store_export_agent_original(
    const persistence::StateStore& store, const OriginalRestoreContext& context,
    const OriginalExportRequest& request);

base::MessageResult<ResolvedExportDestination> resolve_export_destination(
    const std::filesystem::path& content_root, const std::filesystem::path& destination);
base::MessageResult<void> check_original_export_destination(
    const persistence::AgentOriginalRestoreRequest& request);

base::MessageResult<void> verify_original_publication(const persistence::StateStore& store,
                                                      const persistence::Restore& restore);
base::MessageResult<void> finish_original_restore(const persistence::StateStore& store,
                                                  const persistence::Restore& restore);
base::MessageResult<void> rollback_original_restore(const persistence::StateStore& store,
                                                    const persistence::Restore& restore);
base::MessageResult<void> remove_restore_staging(const persistence::Restore& restore);

// Recovery of one listed row: "prepared" is rolled back, "committed" finished, "completed"
// cleaned again.
base::MessageResult<void> recover_original_restore(const persistence::StateStore& store,
                                                   std::string_view mutation_id,
                                                   std::string_view state,
                                                   std::string_view payload);

persistence::MutationScope original_restore_scope(const persistence::Restore& restore);
base::MessageResult<persistence::MutationScope> pending_original_restore_scope(
    std::string_view payload);

}  // namespace corvane::lifecycle::originals
