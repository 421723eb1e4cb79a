// The store's library repository and artifact store with a hook before every call: the hook
// sees the call's name and may fail it (a repository or artifact failure with its text), or
// stop the process there, so that tests can interrupt an ingest or a removal at each of its
// journaled steps. Everything else is the real store's.
#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"

namespace corvane::discovery::testing {

// Answers a failure text to fail the named call, none to let it run.
using CallHook = std::function<std::optional<std::string>(std::string_view call)>;
// Answers an errno (ENOSPC, say) to fail the named call as the file system would, none to let
// it run.
using IoHook = std::function<std::optional<int>(std::string_view call)>;

// Derives from the real interface, so code under test takes it in place of the repository it wraps
// and needs no change of its own.
class ObservedLibraryRepository final : public persistence::LibraryRepository {
 public:
  // The wrapped repository is shared, so a test can keep its own pointer and look at the stored
  // state without passing the hook. It must not be null, as the methods use it without a check. An
  // empty hook lets the calls through.
  ObservedLibraryRepository(std::shared_ptr<persistence::LibraryRepository> inner, CallHook hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}

  using Center = persistence::LibraryResult<std::optional<persistence::CenterSnapshot>>;
  template <typename T>
  using Result = persistence::LibraryResult<T>;

  // Finding no center is a success that holds an empty optional, and a failure is the error side
  // of the result. The hook can bring about only the second.
  Center center_of_item(std::string_view item_id) override;
  Center center_by_name(std::string_view name) override;
  Result<persistence::CenterSnapshot> adopt_item(std::string_view center_id,
                                                 std::string_view item_id) override;
  Result<std::uint64_t> count_origins(std::string_view center_id) override;
  Result<void> prepare_ingest(const persistence::PreparedIngest& ingest) override;
  Result<void> record_ingest_baseline(std::string_view operation_id) override;
  Result<void> publish_ingest_version(std::string_view operation_id) override;
  Result<persistence::CenterSnapshot> commit_prepared_ingest(
      std::string_view operation_id) override;
  Result<void> roll_back_ingest(std::string_view operation_id) override;
  Result<std::vector<persistence::PreparedIngest>> list_prepared_ingests() override;
  Result<std::optional<std::string>> exclusive_artifact_of_item(std::string_view item_id) override;
  Result<void> prepare_managed_removal(const persistence::PreparedRemoval& removal) override;
  Result<void> commit_prepared_removal(std::string_view operation_id) override;
  Result<void> roll_back_removal(std::string_view operation_id) override;
  Result<void> complete_removal(std::string_view operation_id) override;
  Result<std::vector<persistence::PendingRemoval>> list_pending_removals() override;
  Result<std::vector<persistence::OriginPair>> origins_of_items(
      const std::vector<std::string>& item_ids) override;
  Result<void> prepare_ingests(const std::vector<persistence::PreparedIngest>& ingests) override;
  Result<void> record_ingest_versions(const std::vector<std::string>& operation_ids) override;
  persistence::IngestCommits commit_prepared_ingests(
      const std::vector<std::string>& operation_ids) override;

 private:
  // Answers the error to return instead of calling inner_, or none to go on.
  std::optional<content_contracts::LibraryError> before(std::string_view call) const;

  std::shared_ptr<persistence::LibraryRepository> inner_;
  // Called without any locking here, so a hook used from several threads has to guard its own
  // state.
  CallHook hook_;
};

// Works like the repository wrapper but takes a second hook, so that a test can choose between an
// artifact error with a text and an I/O error with an errno.
class ObservedArtifactStore final : public persistence::ArtifactStore {
 public:
  ObservedArtifactStore(std::shared_ptr<persistence::ArtifactStore> inner, CallHook hook,
                        IoHook io_hook = {})
      : inner_(std::move(inner)), hook_(std::move(hook)), io_hook_(std::move(io_hook)) {}

  template <typename T>
  using Result = persistence::LibraryResult<T>;
  using Staged = persistence::StagedArtifact;

  Result<Staged> stage_artifact(std::string_view operation_id,
                                const persistence::ContentBundle& bundle) override;
  Result<void> publish_staged_artifact(const Staged& record) override;
  Result<void> discard_staged_artifact(const Staged& record) override;
  Result<void> release_staged_artifact(const Staged& record) override;
  Result<persistence::StagedArtifactLocation> locate_staged_artifact(const Staged& record) override;
  Result<void> release_stored_artifact_if_unreferenced(std::string_view artifact_hash) override;
  Result<Staged> new_artifact_removal(std::string_view operation_id,
                                      std::string_view artifact_hash) override;
  Result<void> move_artifact_to_removal(const Staged& removal) override;
  Result<void> restore_artifact_from_removal(const Staged& removal) override;
  Result<void> purge_artifact_removal(const Staged& removal) override;
  // The unflushed variants and the flush pass the hooks under their own names, so a test can stop
  // a batch between its writes and the flush.
  Result<Staged> stage_artifact_unflushed(std::string_view operation_id,
                                          const persistence::ContentBundle& bundle) override;
  Result<void> publish_staged_artifact_unflushed(const Staged& record) override;
  Result<void> flush_artifact_writes() override;
  // A hook's text here is a full disk.
  Result<void> check_space_for_intake(const persistence::IntakeExtent& extent) override {
    // Asks hook_ directly instead of going through before(), which would turn the text into an
    // artifact error. A text of "no room" becomes an IoError with ENOSPC and "no room", and
    // io_hook_ is not consulted for this call.
    if (auto full = hook_("check_space_for_intake")) {
      return std::unexpected(
          content_contracts::LibraryError::io(content_contracts::IoError{ENOSPC, *full}));
    }
    return inner_->check_space_for_intake(extent);
  }
  // Goes straight to inner_, as a plain number leaves no place for an error. Hooks do not see this
  // name.
  std::uint64_t intake_space_needed(const persistence::IntakeExtent& extent) override {
    return inner_->intake_space_needed(extent);
  }
  // Not hooked either: the optional is part of the store's answer and not a failure.
  std::optional<std::uint64_t> intake_files_short(
      const persistence::IntakeExtent& extent) override {
    return inner_->intake_files_short(extent);
  }

 private:
  std::optional<content_contracts::LibraryError> before(std::string_view call) const;

  std::shared_ptr<persistence::ArtifactStore> inner_;
  CallHook hook_;
  // Empty unless the test passes one, in which case before() asks it ahead of hook_.
  IoHook io_hook_;
};

}  // namespace corvane::discovery::testing
