// The store's half of applying library Skills to agents: what an agent entry looks like today,
// the rows that say what the store believes, the checks of a planned batch before anything is
// journaled and of each target again just before its disk step, the rows written when the
// change commits, and the coordinator scope of a batch.
//
// Every query takes the connection lock for one statement and releases it before any file-system
// access; `write_application_rows` runs inside its caller's transaction and neither begins nor
// ends it. Callers hold mutation.lock around verification and the disk steps. Failures are
// texts: codes such as "application_state_stale", or the message of the failing layer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"
#include "corvane/persistence/records/application_plan.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::lifecycle {

inline constexpr const char* k_entry_name_invalid = "Agent entry name is invalid";
inline constexpr const char* k_entry_plan_invalid = "Agent entry plan is invalid";

// One row of agent_applications.
struct AgentApplication {
  std::string center_id;
  std::string agent_id;
  std::string applied_artifact_hash;
  friend bool operator==(const AgentApplication&, const AgentApplication&) = default;
};

// What is at an agent entry path, seen from one center.
struct EntryObservation {
  enum class Kind { absent, managed_current, managed_stale, managed_broken, occupied };
  Kind kind = Kind::absent;
  // For `occupied`: "directory", "file" or "link".
  std::string occupied_kind;
  // For an occupied "link" in the place of this center's managed entry: it leads where the
  // managed entry led, but it is another link than the one made (its file identity differs), as
  // after the folders were copied to another computer or user, or the link was made again.
  bool identity_changed = false;

  static EntryObservation absent() { return {}; }
  static EntryObservation managed_current() { return {Kind::managed_current, {}, false}; }
  static EntryObservation managed_stale() { return {Kind::managed_stale, {}, false}; }
  static EntryObservation managed_broken() { return {Kind::managed_broken, {}, false}; }
  static EntryObservation occupied(std::string kind) {
    return {Kind::occupied, std::move(kind), false};
  }
  static EntryObservation occupied_by_other_link() { return {Kind::occupied, "link", true}; }

  friend bool operator==(const EntryObservation&, const EntryObservation&) = default;
};

struct ApplicationTarget {
  persistence::AgentEntryPlan entry;
  // As read when the target was planned.
  std::optional<AgentApplication> application;
  std::optional<persistence::SameContentAdoption> adoption;
  // As observed when the target was planned.
  EntryObservation observed;
  persistence::ApplicationPlan plan;
};

struct ApplicationBatch {
  persistence::CenterSnapshot center;
  std::vector<ApplicationTarget> targets;
  // A UUID; a repeated request carries the same id and fingerprint.
  std::string request_id;
  std::string fingerprint;
};

// The rows of one applied target.
struct ApplicationRows {
  // The entry the mutation created or kept, as recorded by the lifecycle.
  std::optional<persistence::EntryIdentity> created_identity;
  std::string center_id;
  std::string agent_id;
  std::string entry_name;
  std::filesystem::path entry_path;
  std::filesystem::path target_path;
  std::string artifact_hash;
};

// The center with one origin (the smallest item id), none when there is no such center.
base::MessageResult<std::optional<persistence::CenterSnapshot>> load_center_with_origin(
    const persistence::StateStore& store, const std::string& center_id);
base::MessageResult<std::optional<AgentApplication>> load_agent_application(
    const persistence::StateStore& store, const std::string& center_id,
    const std::string& agent_id);
base::MessageResult<EntryObservation> inspect_agent_entry(const persistence::StateStore& store,
                                                          const std::string& center_id,
                                                          const persistence::AgentEntryPlan& plan);

// The last component of the entry path, or "Agent entry name is invalid".
base::MessageResult<std::string> entry_name_of(const persistence::AgentEntryPlan& plan);
base::MessageResult<std::string> entry_name_of_path(const std::filesystem::path& entry_path);
// "link", "directory" or "file", from a status that did not follow a link.
std::string entry_kind_label(const platform::EntryStatus& status);

base::MessageResult<void> validate_entry_plan(const persistence::StateStore& store,
                                              const persistence::CenterSnapshot& center,
                                              const persistence::AgentEntryPlan& plan);
base::MessageResult<void> check_agent_root_writable(const persistence::AgentEntryPlan& plan);
base::MessageResult<void> verify_target_plan(const persistence::StateStore& store,
                                             const persistence::CenterSnapshot& center,
                                             const persistence::AgentEntryPlan& plan,
                                             const persistence::ApplicationPlan& kind);
base::MessageResult<void> verify_application_batch(const persistence::StateStore& store,
                                                   const ApplicationBatch& batch);

// The adoption re-check of one target against the store's content root; `adopted_folder` is
// where the adopted folder is now (the entry path before the swap).
base::MessageResult<void> ensure_target_state_current(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center,
    const persistence::AgentEntryPlan& entry, const persistence::ApplicationPlan& plan,
    const std::optional<persistence::SameContentAdoption>& adoption,
    const std::filesystem::path& adopted_folder);

base::MessageResult<void> write_application_rows(persistence::Connection& connection,
                                                 const ApplicationRows& rows,
                                                 const persistence::ApplicationPlan& plan);

persistence::MutationScope scope_of_application_batch(const std::vector<ApplicationBatch>& batches);

}  // namespace corvane::lifecycle
