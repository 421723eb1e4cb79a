// The library port the running discovery service uses: StoreLibraryPort for the lookups, the
// admission check, the ingest and the one-item release, and the managed skill lifecycle of the
// state store for the rest: reading and measuring a skill's stored content, replacing it with a
// candidate's (a journaled content change that also moves the agents' managed entries), and
// releasing a batch of candidates, where a skill that loses its only origin is removed whole
// with its managed entries.
//
// The lifecycle's steps here are the ones for a caller that already holds mutation.lock, as the
// decision operations do. Also the managed-skill query of the decision preview: what removing a
// library skill would take with it.
//
// Thread-safety: any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/discovery/library/library_port.hpp"
#include "corvane/discovery/service/source_lifecycle.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::discovery {

// The removal failure text of the lifecycle as a LibraryError: "skill_removal_failed".
LibraryError removal_failure_of(std::string message);
// A blocked removal (non-empty agent list) keeps its agents, any other its text.
LibraryError removal_failure_of(std::string message, std::vector<std::string> inactive_agent_ids);

class ManagedLibraryPort final : public LibraryPort {
 public:
  ManagedLibraryPort(std::shared_ptr<LibraryPort> store_port, persistence::StateStore store,
                     GitLocator git = {})
      : store_port_(std::move(store_port)), store_(std::move(store)), git_(std::move(git)) {}

  // Reads the artifact back through the health scan ("center_content_missing" when absent).
  LibraryResult<ContentBundle> read_center_content(const CenterSnapshot& center) override;
  LibraryResult<std::optional<CenterSnapshot>> find_item_center(std::string_view item_id) override;
  LibraryResult<void> check_ingest(const ContentBundle& bundle) override;
  LibraryResult<std::optional<CenterSnapshot>> find_center_by_name(std::string_view name) override;
  LibraryResult<ContentHash> measure_center_content(std::string_view artifact_hash) override;
  LibraryResult<CenterSnapshot> ingest(const ContentBundle& bundle) override;
  IngestBatchResult ingest_batch(const std::vector<ContentBundle>& bundles) override;
  LibraryResult<CenterSnapshot> adopt_item(std::string_view center_id,
                                           std::string_view item_id) override;
  // A "conflict_resolution" content change of the skill to the bundle; agents with inactive
  // extensions refuse it with their ids.
  LibraryResult<void> replace_center_content(std::string_view center_id,
                                             const ContentBundle& content) override;
  LibraryResult<std::uint64_t> count_center_origins(std::string_view center_id) override;
  LibraryResult<void> remove_managed_item(std::string_view item_id,
                                          UnmanagedDecision decision) override;
  // A check pass over every request before anything is removed (a skill with at most one
  // origin must not reach an agent whose extension is inactive), then the removals in order.
  // An item without a skill fails the removal pass with "skill_not_found".
  std::expected<void, RemovalBatchFailure> remove_managed_items(
      const std::vector<RemovalRequest>& requests) override;
  LibraryResult<persistence::SourceRemovalPlan> list_item_origins(
      std::string_view item_id) override;

 private:
  std::shared_ptr<LibraryPort> store_port_;
  persistence::StateStore store_;
  GitLocator git_;
};

// The removal impact of a library skill as the state store computes it.
class StoreManagedSkillQuery final : public ManagedSkillQuery {
 public:
  explicit StoreManagedSkillQuery(persistence::StateStore store) : store_(std::move(store)) {}
  base::MessageResult<lifecycle::ContentRemovalImpact> load_managed_skill(
      std::string_view center_id) const override;

 private:
  persistence::StateStore store_;
};

}  // namespace corvane::discovery
