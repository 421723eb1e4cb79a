// Agent skill roots and entry links: the file-system primitives behind managed entries.
//
// A managed entry is a link inside an agent's skill root that points at a published artifact
// folder. These operations check and create skill roots without passing through links, create,
// read and remove entry links without ever following them into the store, re-check a planned
// adoption of an agent's own folder just before it is carried out, and compare two trees.
// Every call looks at the disk afresh; none keeps state or takes a lock. Failures are plain
// texts (or, for `ensure_application_state_current`, a code text) for the caller to map.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/records/application_plan.hpp"
#include "corvane/persistence/records/same_content_adoption.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::persistence {

base::MessageResult<void> validate_agent_root(const std::filesystem::path& home,
                                              const std::filesystem::path& root);
base::MessageResult<void> prepare_agent_root(const std::filesystem::path& home,
                                             const std::filesystem::path& root);

// Whether the entry is a link whose target names `expected_target`.
base::MessageResult<bool> entry_links_to(const std::filesystem::path& entry,
                                         const std::filesystem::path& expected_target);
base::MessageResult<void> create_entry_link(const std::filesystem::path& artifact,
                                            const std::filesystem::path& entry);
base::MessageResult<void> create_junction(const std::filesystem::path& target,
                                          const std::filesystem::path& junction);
// Removes whatever is at the path; a link is removed itself, never followed.
base::MessageResult<void> remove_entry_path(const std::filesystem::path& path);
// The same for an entry moved aside to go (its content kept elsewhere): read-only folders of
// this user's own in it are made writable first, so that nothing of it is left half removed.
base::MessageResult<void> remove_moved_aside_entry(const std::filesystem::path& path);
// True when the path resolves, or is at least there (a dangling link counts). Never fails.
bool entry_path_present(const std::filesystem::path& path);

// Same names, kinds, sizes and bytes; links anywhere make two trees unequal.
base::MessageResult<bool> trees_equal(const std::filesystem::path& a,
                                      const std::filesystem::path& b);
base::MessageResult<bool> compare_tree_entries(const std::filesystem::path& a,
                                               const std::filesystem::path& b,
                                               const platform::EntryStatus& status_a,
                                               const platform::EntryStatus& status_b);

// --- re-checking an adoption ----------------------------------------------------------------

struct ApplicationStateCheck {
  std::filesystem::path content_root;
  std::string center_name;
  std::string center_artifact_hash;
  std::filesystem::path entry_path;   // the entry plan's entry path
  std::filesystem::path target_path;  // the entry plan's target path
  ApplicationPlanKind plan = ApplicationPlanKind::noop;
  std::optional<SameContentAdoption> adoption;
  // The library's bundle validation; a message when the bundle is not acceptable.
  std::function<std::optional<std::string>(const ContentBundle&)> validate_bundle;
};

// Nothing, or "invalid_application_request" / "application_state_stale".
base::MessageResult<void> ensure_application_state_current(const ApplicationStateCheck& check);

// An agent's folder read as a skill; nothing when it is missing.
base::MessageResult<std::optional<ContentBundle>> check_stored_artifact(
    const std::filesystem::path& folder, const std::string& name,
    const std::function<std::optional<std::string>(const ContentBundle&)>& validate_bundle);
// The content hash of a published artifact as read back; nothing when it is missing.
base::MessageResult<std::optional<std::string>> stored_artifact_content_hash(
    const std::filesystem::path& content_root, const std::string& artifact_hash);

}  // namespace corvane::persistence
