// A catalog port that hands every call to the real one, for tests that change one answer of the
// store (for instance a path the store itself would never answer) and keep the rest real.
#pragma once

#include <memory>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/ports/catalog_port.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"

namespace corvane::catalog::testing {

// Forwards each call, arguments unchanged, to the port held in real_ and returns that port's
// result as it comes, errors included. A test derives from it, overrides the method whose answer
// it wants to change and can still get the real answer through real_. An override is seen only by
// callers that hold this wrapper: when the real port uses its own methods internally, it runs its
// own versions. The wrapper adds no caching, locking or checks, so order and timing of calls are
// the same as on the real port.
class DelegatingCatalogPort : public lifecycle::CatalogPort {
 public:
  // Takes a share in the real port's ownership. The pointer must not be null, because the methods
  // below dereference it without a check.
  explicit DelegatingCatalogPort(std::shared_ptr<const lifecycle::CatalogPort> real)
      : real_(std::move(real)) {}

  // Three kinds of answer pass through distinct: a failed result, a success with no vector, and a
  // success with a vector that may be empty. An override has to pick among them deliberately,
  // since a caller can tell them apart.
  base::MessageResult<std::optional<std::vector<std::string>>> inactive_agents_using_center(
      const std::string& center_id) const override {
    return real_->inactive_agents_using_center(center_id);
  }
  base::MessageResult<std::vector<persistence::CenterSnapshot>> list_skill_centers()
      const override {
    return real_->list_skill_centers();
  }
  // An empty optional here is still a success. An override that wants the caller's error path must
  // return a failed result, not nullopt.
  base::MessageResult<std::optional<persistence::CenterSnapshot>> load_center(
      const std::string& center_id) const override {
    return real_->load_center(center_id);
  }
  base::MessageResult<std::optional<persistence::CenterSnapshot>> find_skill_center_by_name(
      const std::string& name) const override {
    return real_->find_skill_center_by_name(name);
  }
  base::MessageResult<std::vector<lifecycle::PendingCandidate>> list_pending_same_name_candidates(
      const persistence::CenterSnapshot& center) const override {
    return real_->list_pending_same_name_candidates(center);
  }
  // Overriding this alone changes the path that callers of the wrapper get. It does not redirect
  // read_center_artifact below, which goes straight to the real port and cannot see the override.
  base::MessageResult<std::filesystem::path> artifact_path(
      const std::string& artifact_hash) const override {
    return real_->artifact_path(artifact_hash);
  }
  base::MessageResult<std::optional<std::string>> stored_artifact_content_hash(
      const std::string& artifact_hash) const override {
    return real_->stored_artifact_content_hash(artifact_hash);
  }
  // The snapshot arrives by const reference, so an override that wants another artifact read has
  // to copy it, change the copy and pass that to real_.
  base::MessageResult<std::optional<persistence::ContentBundle>> read_center_artifact(
      const persistence::CenterSnapshot& center) const override {
    return real_->read_center_artifact(center);
  }
  base::MessageResult<std::optional<persistence::ContentBundle>> read_unmanaged_entry_bundle(
      const std::filesystem::path& folder, const std::string& name) const override {
    return real_->read_unmanaged_entry_bundle(folder, name);
  }
  base::MessageResult<std::string> entry_identity_json_of_path(
      const std::filesystem::path& path) const override {
    return real_->entry_identity_json_of_path(path);
  }
  // Const covers only the wrapper and its pointer. The call still asks the real port to delete, so
  // a test that must keep the artifact has to override this method.
  base::MessageResult<void> delete_unreferenced_artifact(
      const std::string& artifact_hash) const override {
    return real_->delete_unreferenced_artifact(artifact_hash);
  }
  base::MessageResult<std::vector<persistence::UnfinishedMutation>> list_unfinished_mutations()
      const override {
    return real_->list_unfinished_mutations();
  }
  base::MessageResult<std::optional<persistence::ContentSourceSnapshot>> load_source_check(
      const std::string& center_id) const override {
    return real_->load_source_check(center_id);
  }
  base::MessageResult<std::vector<persistence::PreparedContentVersion>> list_content_versions(
      const std::string& center_id) const override {
    return real_->list_content_versions(center_id);
  }
  base::MessageResult<lifecycle::CenterMetadata> center_metadata(
      const persistence::CenterSnapshot& center) const override {
    return real_->center_metadata(center);
  }
  base::MessageResult<std::optional<lifecycle::CenterOrigin>> list_center_origin_sources(
      const std::string& center_id) const override {
    return real_->list_center_origin_sources(center_id);
  }
  base::MessageResult<std::vector<lifecycle::originals::AgentOriginalSummary>>
  list_center_originals(const std::string& center_id) const override {
    return real_->list_center_originals(center_id);
  }
  // Reports through ManagedStateResult rather than the MessageResult of the queries above, so a
  // faked failure has to be built with that type's error. An empty expected is passed on as empty.
  lifecycle::ManagedStateResult<void> commit_source_check(
      const std::string& center_id,
      const std::optional<persistence::ContentSourceSnapshot>& expected,
      const persistence::ContentSourceSnapshot& next) const override {
    return real_->commit_source_check(center_id, expected, next);
  }
  // The reason is a view that need not outlive the call. An override that records it for a later
  // assertion must copy it into a string. Both optionals are handed on even when they are empty.
  lifecycle::LifecycleResult<lifecycle::content::ContentChangeOutcome> sync_skill(
      const persistence::CenterSnapshot& center, const persistence::ContentBundle& bundle,
      std::string_view reason, const std::optional<std::filesystem::path>& git_executable,
      const std::optional<persistence::ContentSourceSnapshot>& source_check) const override {
    return real_->sync_skill(center, bundle, reason, git_executable, source_check);
  }
  // Unlike sync_skill and remove_skill, this takes the git path as a plain value, so there is no
  // empty optional to stand for no git.
  lifecycle::LifecycleResult<lifecycle::content::ContentChangeOutcome> restore_skill_version(
      const persistence::CenterSnapshot& center, const std::string& version_id,
      const std::filesystem::path& git_executable) const override {
    return real_->restore_skill_version(center, version_id, git_executable);
  }
  lifecycle::LifecycleResult<lifecycle::preservation::SourceConflictPreservationOutcome>
  preserve_source_conflict(
      const lifecycle::preservation::SourceConflictPreservationRequest& request) const override {
    return real_->preserve_source_conflict(request);
  }
  base::MessageResult<lifecycle::ContentRemovalImpact> load_managed_skill(
      const std::string& center_id) const override {
    return real_->load_managed_skill(center_id);
  }
  lifecycle::LifecycleResult<lifecycle::SkillRemovalOutcome> remove_skill(
      const lifecycle::SkillRemovalRequest& request,
      const std::optional<std::filesystem::path>& git) const override {
    return real_->remove_skill(request, git);
  }
  base::MessageResult<std::optional<std::string>> find_conflict_candidate(
      const persistence::AgentEntryPlan& entry) const override {
    return real_->find_conflict_candidate(entry);
  }
  base::MessageResult<std::optional<std::string>> load_conflict_candidate_source(
      const std::string& item_id, const persistence::AgentEntryPlan& entry) const override {
    return real_->load_conflict_candidate_source(item_id, entry);
  }
  // Both arguments are strings, so swapping them would still compile. Keep the order request id,
  // then fingerprint, here and in check_original_restore_replay.
  base::MessageResult<std::optional<std::string>> load_agent_conflict_mutation(
      const std::string& request_id, const std::string& fingerprint) const override {
    return real_->load_agent_conflict_mutation(request_id, fingerprint);
  }
  lifecycle::LifecycleResult<std::string> store_resolve_agent_conflict(
      const lifecycle::conflicts::AgentConflictResolution& resolution) const override {
    return real_->store_resolve_agent_conflict(resolution);
  }
  base::MessageResult<std::optional<std::string>> check_original_restore_replay(
      const std::string& request_id, const std::string& fingerprint) const override {
    return real_->check_original_restore_replay(request_id, fingerprint);
  }
  lifecycle::LifecycleResult<std::string> store_restore_agent_original(
      const persistence::AgentOriginalRestoreRequest& request) const override {
    return real_->store_restore_agent_original(request);
  }
  lifecycle::LifecycleResult<std::string> request_agent_original_restore(
      const lifecycle::originals::OriginalExportRequest& request) const override {
    return real_->request_agent_original_restore(request);
  }

 protected:
  // Protected so that a derived port can call the real one before or after its own work, or with
  // changed arguments. A pointer to const is enough because the forwarded methods are all const,
  // the ones that change the store included.
  std::shared_ptr<const lifecycle::CatalogPort> real_;
};

}  // namespace corvane::catalog::testing
