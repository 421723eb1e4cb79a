// CatalogPort: the interface through which the Skill action service reads and changes the
// library of managed Skills, and the part of it that the state store answers itself: the
// catalog reads, the artifact paths and hashes, the identity of an agent entry and the deletion
// of an artifact that nothing references any more.
//
// The operations that hand their work to the lifecycle's flows (syncing, restoring versions,
// preserving edited content, removing Skills, agent conflicts and saved originals) forward to
// those flows, which journal every change and take mutation.lock themselves. Their failures are
// a `LifecycleFailure`: a text, or the agents whose inactive extension blocks the change.
//
// `SourceCheckCommitPort` is the store's side of ending a source check: it opens the commit
// under mutation.lock and records the check and its operation row in one transaction.
//
// Every database read locks the one connection for one query. Failures are texts unless said
// otherwise. Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_resolution.hpp"
#include "corvane/lifecycle/content/skill_content_changes.hpp"
#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/lifecycle/originals/original_restore.hpp"
#include "corvane/lifecycle/preservation/source_conflict_preservation.hpp"
#include "corvane/lifecycle/source_checks/source_check_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"
#include "corvane/persistence/journal/unfinished_mutations.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"
#include "corvane/persistence/records/agent_original_restore_request.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"

namespace corvane::lifecycle {

inline constexpr const char* k_unmanaged_agent_entry_origin = "unmanaged-agent-entry";
inline constexpr const char* k_skill_metadata_unavailable = "skill_metadata_unavailable";
// The largest stored SKILL.md whose description a skill's detail reads.
inline constexpr std::uint64_t k_center_manifest_max_bytes = 1048576;

// What a skill's detail shows of its stored manifest.
struct CenterMetadata {
  // The confirmed translation, else the front matter's description with every run of white
  // space made one blank; none when empty.
  std::optional<std::string> description;
  // "center_content_missing" when the stored SKILL.md is missing, a folder or a link.
  std::optional<std::string> reason_code;
  friend bool operator==(const CenterMetadata&, const CenterMetadata&) = default;
};

// A pending candidate that could update a center.
struct PendingCandidate {
  std::string item_id;
  std::string item_name;
  std::string content_hash;
  std::string source_name;
  std::string relative_path;
  friend bool operator==(const PendingCandidate&, const PendingCandidate&) = default;
};

// The removal records (lifecycle/removal/skill_removal.hpp) are only named here, so that this
// header stays apart from the subagent records they carry.
struct ContentRemovalImpact;
struct SkillRemovalRequest;
struct SkillRemovalOutcome;

// A lifecycle change that was refused or failed: its text, or (non-empty ids) the agents whose
// inactive extension blocks it, with the library's display text naming them.
using LifecycleFailure = content::SyncFailure;
template <typename T>
using LifecycleResult = std::expected<T, LifecycleFailure>;

class CatalogPort {
 public:
  virtual ~CatalogPort() = default;

  // The agents that use the center whose agent extension is not active; none when there are
  // none (or no active set is known).
  virtual base::MessageResult<std::optional<std::vector<std::string>>> inactive_agents_using_center(
      const std::string& center_id) const = 0;
  // Ordered by name key, name and id, each with its smallest origin item.
  virtual base::MessageResult<std::vector<persistence::CenterSnapshot>> list_skill_centers()
      const = 0;
  virtual base::MessageResult<std::optional<persistence::CenterSnapshot>> load_center(
      const std::string& center_id) const = 0;
  // The first listed center whose name has the same name key.
  virtual base::MessageResult<std::optional<persistence::CenterSnapshot>> find_skill_center_by_name(
      const std::string& name) const = 0;
  virtual base::MessageResult<std::vector<PendingCandidate>> list_pending_same_name_candidates(
      const persistence::CenterSnapshot& center) const = 0;
  // content/sha256/<hash>; a hash of any other form than lowercase "v2-" and 64 hexadecimal
  // digits (or the bare 64 digits) is refused, so no text can name a folder elsewhere.
  virtual base::MessageResult<std::filesystem::path> artifact_path(
      const std::string& artifact_hash) const = 0;
  // The content hash of the stored artifact as read back; none when it is missing.
  virtual base::MessageResult<std::optional<std::string>> stored_artifact_content_hash(
      const std::string& artifact_hash) const = 0;
  virtual base::MessageResult<std::optional<persistence::ContentBundle>> read_center_artifact(
      const persistence::CenterSnapshot& center) const = 0;
  // An agent's own folder read as a skill; none when nothing is there.
  virtual base::MessageResult<std::optional<persistence::ContentBundle>>
  read_unmanaged_entry_bundle(const std::filesystem::path& folder,
                              const std::string& name) const = 0;
  // The content hash of that bundle, under the same refusals; none when nothing is there. A
  // store reads the folder through one buffer instead of holding it.
  virtual base::MessageResult<std::optional<std::string>> unmanaged_entry_content_hash(
      const std::filesystem::path& folder, const std::string& name) const {
    auto bundle = read_unmanaged_entry_bundle(folder, name);
    if (!bundle) return std::unexpected(std::move(bundle).error());
    if (!*bundle) return std::optional<std::string>();
    return std::optional<std::string>(content_contracts::content_hash(**bundle));
  }
  // The compact JSON of the identity of the entry itself (a link is not followed).
  virtual base::MessageResult<std::string> entry_identity_json_of_path(
      const std::filesystem::path& path) const = 0;
  // "artifact_still_referenced" while any row names the hash.
  virtual base::MessageResult<void> delete_unreferenced_artifact(
      const std::string& artifact_hash) const = 0;
  virtual base::MessageResult<std::vector<persistence::UnfinishedMutation>>
  list_unfinished_mutations() const = 0;
  virtual base::MessageResult<std::optional<persistence::ContentSourceSnapshot>> load_source_check(
      const std::string& center_id) const = 0;
  // Newest first.
  virtual base::MessageResult<std::vector<persistence::PreparedContentVersion>>
  list_content_versions(const std::string& center_id) const = 0;
  // A manifest that is not a plain file gives "center_content_missing" as the reason and no
  // description; one over the size limit gives neither; "skill_metadata_unavailable" for one
  // that is unreadable or not UTF-8.
  virtual base::MessageResult<CenterMetadata> center_metadata(
      const persistence::CenterSnapshot& center) const = 0;
  // The source and item of the center's first origin; none when it has no origin.
  virtual base::MessageResult<std::optional<CenterOrigin>> list_center_origin_sources(
      const std::string& center_id) const = 0;
  // Newest first.
  virtual base::MessageResult<std::vector<originals::AgentOriginalSummary>> list_center_originals(
      const std::string& center_id) const = 0;

  // --- source checks and content changes ---------------------------------------------------

  // Stores `next` as the center's check under mutation.lock while its stored check is still
  // `expected` and its origin unchanged (Stale otherwise).
  virtual ManagedStateResult<void> commit_source_check(
      const std::string& center_id,
      const std::optional<persistence::ContentSourceSnapshot>& expected,
      const persistence::ContentSourceSnapshot& next) const = 0;
  // One journaled content change of the center to the bundle; `source_check` is stored with it.
  virtual LifecycleResult<content::ContentChangeOutcome> sync_skill(
      const persistence::CenterSnapshot& center, const persistence::ContentBundle& bundle,
      std::string_view reason, const std::optional<std::filesystem::path>& git_executable,
      const std::optional<persistence::ContentSourceSnapshot>& source_check) const = 0;
  virtual LifecycleResult<content::ContentChangeOutcome> restore_skill_version(
      const persistence::CenterSnapshot& center, const std::string& version_id,
      const std::filesystem::path& git_executable) const = 0;
  // Keeps the edited stored content for every skill that shares it.
  virtual LifecycleResult<preservation::SourceConflictPreservationOutcome> preserve_source_conflict(
      const preservation::SourceConflictPreservationRequest& request) const = 0;

  // --- removal -----------------------------------------------------------------------------

  // What removing the skill takes with it; "skill_not_found" when there is no such skill.
  virtual base::MessageResult<ContentRemovalImpact> load_managed_skill(
      const std::string& center_id) const = 0;
  // `git` deletes the skill's version ref; without one the ref is left to recovery.
  virtual LifecycleResult<SkillRemovalOutcome> remove_skill(
      const SkillRemovalRequest& request,
      const std::optional<std::filesystem::path>& git) const = 0;

  // --- agent conflicts and saved originals -------------------------------------------------

  virtual base::MessageResult<std::optional<std::string>> find_conflict_candidate(
      const persistence::AgentEntryPlan& entry) const = 0;
  virtual base::MessageResult<std::optional<std::string>> load_conflict_candidate_source(
      const std::string& item_id, const persistence::AgentEntryPlan& entry) const = 0;
  virtual base::MessageResult<std::optional<std::string>> load_agent_conflict_mutation(
      const std::string& request_id, const std::string& fingerprint) const = 0;
  // The operation id (the request id).
  virtual LifecycleResult<std::string> store_resolve_agent_conflict(
      const conflicts::AgentConflictResolution& resolution) const = 0;
  virtual base::MessageResult<std::optional<std::string>> check_original_restore_replay(
      const std::string& request_id, const std::string& fingerprint) const = 0;
  // The operation id (the request id).
  virtual LifecycleResult<std::string> store_restore_agent_original(
      const persistence::AgentOriginalRestoreRequest& request) const = 0;
  // The export of a saved original to a new folder; the operation id (the request id).
  virtual LifecycleResult<std::string> request_agent_original_restore(
      const originals::OriginalExportRequest& request) const = 0;
};

class StateStoreCatalogPort final : public CatalogPort {
 public:
  StateStoreCatalogPort(persistence::StateStore store, persistence::LeftoverContext leftovers = {})
      : store_(std::move(store)), leftovers_(std::move(leftovers)) {}

  base::MessageResult<std::optional<std::vector<std::string>>> inactive_agents_using_center(
      const std::string& center_id) const override;
  base::MessageResult<std::vector<persistence::CenterSnapshot>> list_skill_centers() const override;
  base::MessageResult<std::optional<persistence::CenterSnapshot>> load_center(
      const std::string& center_id) const override;
  base::MessageResult<std::optional<persistence::CenterSnapshot>> find_skill_center_by_name(
      const std::string& name) const override;
  base::MessageResult<std::vector<PendingCandidate>> list_pending_same_name_candidates(
      const persistence::CenterSnapshot& center) const override;
  base::MessageResult<std::filesystem::path> artifact_path(
      const std::string& artifact_hash) const override;
  base::MessageResult<std::optional<std::string>> stored_artifact_content_hash(
      const std::string& artifact_hash) const override;
  base::MessageResult<std::optional<persistence::ContentBundle>> read_center_artifact(
      const persistence::CenterSnapshot& center) const override;
  base::MessageResult<std::optional<persistence::ContentBundle>> read_unmanaged_entry_bundle(
      const std::filesystem::path& folder, const std::string& name) const override;
  base::MessageResult<std::optional<std::string>> unmanaged_entry_content_hash(
      const std::filesystem::path& folder, const std::string& name) const override;
  base::MessageResult<std::string> entry_identity_json_of_path(
      const std::filesystem::path& path) const override;
  base::MessageResult<void> delete_unreferenced_artifact(
      const std::string& artifact_hash) const override;
  base::MessageResult<std::vector<persistence::UnfinishedMutation>> list_unfinished_mutations()
      const override;
  base::MessageResult<std::optional<persistence::ContentSourceSnapshot>> load_source_check(
      const std::string& center_id) const override;
  base::MessageResult<std::vector<persistence::PreparedContentVersion>> list_content_versions(
      const std::string& center_id) const override;
  base::MessageResult<CenterMetadata> center_metadata(
      const persistence::CenterSnapshot& center) const override;
  base::MessageResult<std::optional<CenterOrigin>> list_center_origin_sources(
      const std::string& center_id) const override;
  base::MessageResult<std::vector<originals::AgentOriginalSummary>> list_center_originals(
      const std::string& center_id) const override;
  ManagedStateResult<void> commit_source_check(
      const std::string& center_id,
      const std::optional<persistence::ContentSourceSnapshot>& expected,
      const persistence::ContentSourceSnapshot& next) const override;
  LifecycleResult<content::ContentChangeOutcome> sync_skill(
      const persistence::CenterSnapshot& center, const persistence::ContentBundle& bundle,
      std::string_view reason, const std::optional<std::filesystem::path>& git_executable,
      const std::optional<persistence::ContentSourceSnapshot>& source_check) const override;
  LifecycleResult<content::ContentChangeOutcome> restore_skill_version(
      const persistence::CenterSnapshot& center, const std::string& version_id,
      const std::filesystem::path& git_executable) const override;
  LifecycleResult<preservation::SourceConflictPreservationOutcome> preserve_source_conflict(
      const preservation::SourceConflictPreservationRequest& request) const override;
  base::MessageResult<ContentRemovalImpact> load_managed_skill(
      const std::string& center_id) const override;
  LifecycleResult<SkillRemovalOutcome> remove_skill(
      const SkillRemovalRequest& request,
      const std::optional<std::filesystem::path>& git) const override;
  base::MessageResult<std::optional<std::string>> find_conflict_candidate(
      const persistence::AgentEntryPlan& entry) const override;
  base::MessageResult<std::optional<std::string>> load_conflict_candidate_source(
      const std::string& item_id, const persistence::AgentEntryPlan& entry) const override;
  base::MessageResult<std::optional<std::string>> load_agent_conflict_mutation(
      const std::string& request_id, const std::string& fingerprint) const override;
  LifecycleResult<std::string> store_resolve_agent_conflict(
      const conflicts::AgentConflictResolution& resolution) const override;
  base::MessageResult<std::optional<std::string>> check_original_restore_replay(
      const std::string& request_id, const std::string& fingerprint) const override;
  LifecycleResult<std::string> store_restore_agent_original(
      const persistence::AgentOriginalRestoreRequest& request) const override;
  LifecycleResult<std::string> request_agent_original_restore(
      const originals::OriginalExportRequest& request) const override;

 private:
  // The restore's view of the store: the center, the plan check, the managed link test.
  originals::OriginalRestoreContext original_restore_context() const;

  persistence::StateStore store_;
  persistence::LeftoverContext leftovers_;
};

// An open commit of a source check: it holds mutation.lock until it is dropped.
class SourceCheckCommitHandle {
 public:
  virtual ~SourceCheckCommitHandle() = default;
  // In one transaction: the operation row (which must still be the running check of the
  // facts) and, when given, the snapshot as the center's check while the facts still hold.
  virtual ManagedStateResult<void> commit(
      const std::optional<persistence::ContentSourceSnapshot>& snapshot,
      const persistence::SourceOperationRecord& record) = 0;
};

class SourceCheckCommitPort {
 public:
  virtual ~SourceCheckCommitPort() = default;
  // Takes mutation.lock while nothing unfinished concerns the origin item and checks that the
  // center, its origin and its stored check are still those of `facts` (Stale otherwise).
  virtual ManagedStateResult<std::unique_ptr<SourceCheckCommitHandle>> begin_source_check_commit(
      const SourceCheckFacts& facts) const = 0;
  // Ends a check whose commit was refused: the running "check_content" row `record.id` takes the
  // record's final state and message. False when no such running row was there, so a row that
  // something else already ended is left as it is.
  virtual ManagedStateResult<bool> end_running_check(
      const persistence::SourceOperationRecord& record) const = 0;
  // Returns once no change of the library holds mutation.lock (an apply or a put-back may be
  // moving folders in an agent's skills folder), or once the store's lock wait has passed.
  virtual void wait_for_running_change() const {}
};

class StateStoreSourceCheckCommitPort final : public SourceCheckCommitPort {
 public:
  explicit StateStoreSourceCheckCommitPort(persistence::StateStore store)
      : store_(std::move(store)) {}
  ManagedStateResult<std::unique_ptr<SourceCheckCommitHandle>> begin_source_check_commit(
      const SourceCheckFacts& facts) const override;
  ManagedStateResult<bool> end_running_check(
      const persistence::SourceOperationRecord& record) const override;
  void wait_for_running_change() const override;

 private:
  persistence::StateStore store_;
};

}  // namespace corvane::lifecycle
