// CatalogPort: the interface through which the Skill action service reads and changes the
// library of managed Skills, and the part of it that the state store answers itself: the
// catalog reads, the artifact paths and hashes, the identity of an agent entry and the deletion
// of an artifact that nothing references any more.
//
// The operations that hand their work to the lifecycle's flows (syncing, restoring versions,
// removing Skills, conflicts and saved originals) join this interface with those flows.
//
// Every database read locks the one connection for one query. Only
// `delete_unreferenced_artifact` changes files, and only under mutation.lock. Failures are
// texts. Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/message_result.hpp"
#include "corvane/persistence/artifacts/unfinished_mutations.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/lifecycle/artifact_store_port.hpp"
#include "corvane/persistence/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/persistence/lifecycle/source_check_store.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"

namespace corvane::persistence {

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

class CatalogPort {
 public:
  virtual ~CatalogPort() = default;

  // The agents that use the center whose agent extension is not active; none when there are
  // none (or no active set is known).
  virtual MessageResult<std::optional<std::vector<std::string>>> inactive_agents_using_center(
      const std::string& center_id) const = 0;
  // Ordered by name key, name and id, each with its smallest origin item.
  virtual MessageResult<std::vector<CenterSnapshot>> list_skill_centers() const = 0;
  virtual MessageResult<std::optional<CenterSnapshot>> load_center(
      const std::string& center_id) const = 0;
  // The first listed center whose name has the same name key.
  virtual MessageResult<std::optional<CenterSnapshot>> find_skill_center_by_name(
      const std::string& name) const = 0;
  virtual MessageResult<std::vector<PendingCandidate>> list_pending_same_name_candidates(
      const CenterSnapshot& center) const = 0;
  // content/sha256/<hash>; a hash of any other form than lowercase "v2-" and 64 hexadecimal
  // digits (or the bare 64 digits) is refused, so no text can name a folder elsewhere.
  virtual MessageResult<std::filesystem::path> artifact_path(
      const std::string& artifact_hash) const = 0;
  // The content hash of the stored artifact as read back; none when it is missing.
  virtual MessageResult<std::optional<std::string>> stored_artifact_content_hash(
      const std::string& artifact_hash) const = 0;
  virtual MessageResult<std::optional<ContentBundle>> read_center_artifact(
      const CenterSnapshot& center) const = 0;
  // An agent's own folder read as a skill; none when nothing is there.
  virtual MessageResult<std::optional<ContentBundle>> read_unmanaged_entry_bundle(
      const std::filesystem::path& folder, const std::string& name) const = 0;
  // The compact JSON of the identity of the entry itself (a link is not followed).
  virtual MessageResult<std::string> entry_identity_json_of_path(
      const std::filesystem::path& path) const = 0;
  // "artifact_still_referenced" while any row names the hash.
  virtual MessageResult<void> delete_unreferenced_artifact(
      const std::string& artifact_hash) const = 0;
  virtual MessageResult<std::vector<UnfinishedMutation>> list_unfinished_mutations() const = 0;
  virtual MessageResult<std::optional<ContentSourceSnapshot>> load_source_check(
      const std::string& center_id) const = 0;
  // Newest first.
  virtual MessageResult<std::vector<PreparedContentVersion>> list_content_versions(
      const std::string& center_id) const = 0;
  // "skill_metadata_unavailable" for a manifest over the size limit, unreadable or not UTF-8.
  virtual MessageResult<CenterMetadata> center_metadata(const CenterSnapshot& center) const = 0;
  // The source and item of the center's first origin; none when it has no origin.
  virtual MessageResult<std::optional<CenterOrigin>> list_center_origin_sources(
      const std::string& center_id) const = 0;
  // Newest first.
  virtual MessageResult<std::vector<originals::AgentOriginalSummary>> list_center_originals(
      const std::string& center_id) const = 0;
};

class StateStoreCatalogPort final : public CatalogPort {
 public:
  StateStoreCatalogPort(StateStore store, LeftoverContext leftovers = {})
      : store_(std::move(store)), leftovers_(std::move(leftovers)) {}

  MessageResult<std::optional<std::vector<std::string>>> inactive_agents_using_center(
      const std::string& center_id) const override;
  MessageResult<std::vector<CenterSnapshot>> list_skill_centers() const override;
  MessageResult<std::optional<CenterSnapshot>> load_center(
      const std::string& center_id) const override;
  MessageResult<std::optional<CenterSnapshot>> find_skill_center_by_name(
      const std::string& name) const override;
  MessageResult<std::vector<PendingCandidate>> list_pending_same_name_candidates(
      const CenterSnapshot& center) const override;
  MessageResult<std::filesystem::path> artifact_path(
      const std::string& artifact_hash) const override;
  MessageResult<std::optional<std::string>> stored_artifact_content_hash(
      const std::string& artifact_hash) const override;
  MessageResult<std::optional<ContentBundle>> read_center_artifact(
      const CenterSnapshot& center) const override;
  MessageResult<std::optional<ContentBundle>> read_unmanaged_entry_bundle(
      const std::filesystem::path& folder, const std::string& name) const override;
  MessageResult<std::string> entry_identity_json_of_path(
      const std::filesystem::path& path) const override;
  MessageResult<void> delete_unreferenced_artifact(const std::string& artifact_hash) const override;
  MessageResult<std::vector<UnfinishedMutation>> list_unfinished_mutations() const override;
  MessageResult<std::optional<ContentSourceSnapshot>> load_source_check(
      const std::string& center_id) const override;
  MessageResult<std::vector<PreparedContentVersion>> list_content_versions(
      const std::string& center_id) const override;
  MessageResult<CenterMetadata> center_metadata(const CenterSnapshot& center) const override;
  MessageResult<std::optional<CenterOrigin>> list_center_origin_sources(
      const std::string& center_id) const override;
  MessageResult<std::vector<originals::AgentOriginalSummary>> list_center_originals(
      const std::string& center_id) const override;

 private:
  StateStore store_;
  LeftoverContext leftovers_;
};

}  // namespace corvane::persistence
