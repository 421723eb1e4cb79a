/*
 * Turns a request's file changes into a journal: for each file the text before and after, a
 * staging name and, when the file exists, a backup, plus the folders to create. Changes are
 * grouped by path, so a file is read once, each of its changes is checked against that reading,
 * and their effects are folded into one resulting text. write_native_config_files later carries
 * the journal out and roll_back_native_config_files undoes it, so both depend on the order and
 * names fixed here.
 */
#include "corvane/lifecycle/native_config/native_config_planning.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/json/json5.hpp"
#include "corvane/lifecycle/native_config/entry_backup_steps.hpp"
#include "corvane/lifecycle/native_config/json5_editor.hpp"
#include "corvane/lifecycle/native_config/native_config_files.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle::native_config {
namespace {

using content_contracts::NativeConfigContent;
using Components = std::vector<std::string>;

// Keeps three outcomes apart: an error when the text cannot be read as JSON5, an empty optional
// when the keys lead to no entry, and the value otherwise. CORVANE_TRY takes the error away, so
// callers' conditions test only for presence.
base::MessageResult<std::optional<json::Value>> entry_of(const std::string& text,
                                                         const NativeConfigContent& content) {
  auto entry = json::read_json5_entry(text, std::span<const std::string>(content.keys));
  if (!entry) return std::unexpected(std::string(entry.error()));
  return std::move(*entry);
}

// The checks of one change against the file as it is now (only when it exists).
base::MessageResult<void> check_against_current(const std::string& current,
                                                const NativeFileChange& change) {
  // A creation. Whole text needs the path to be free, so an existing file blocks it; an entry is
  // blocked only when its own keys already hold a value.
  if (!change.before && change.after) {
    if (change.after->kind == NativeConfigContent::Kind::text)
      return persistence::fail(k_configuration_occupied);
    if (CORVANE_TRY(entry_of(current, *change.after)))
      return persistence::fail(k_configuration_occupied);
    return {};
  }
  if (change.before) {
    if (change.before->kind == NativeConfigContent::Kind::json_entry &&
        !CORVANE_TRY(entry_of(current, *change.before))) {
      // The entry is gone already; the change will not find it either.
      return {};
    }
    // For an entry this compares just the value at its keys, so differences elsewhere in the file
    // do not matter here.
    if (!CORVANE_TRY(native_content_matches(current, *change.before))) {
      return persistence::fail(k_configuration_changed);
    }
  }
  return {};
}

// An empty result means that the file should not exist, not that it is an empty file.
base::MessageResult<std::optional<std::string>> apply_change(std::optional<std::string> working,
                                                             const NativeFileChange& change) {
  // Entry edits need an object to work on, so a missing file counts as an empty one.
  const std::string document = working.value_or("{}");
  if (change.after) {
    if (change.after->kind == NativeConfigContent::Kind::text) {
      return std::optional<std::string>(change.after->text);
    }
    return std::optional<std::string>(CORVANE_TRY(json5_set_value(
        document, std::span<const std::string>(change.after->keys), change.after->value)));
  }
  if (!change.before) return persistence::fail(k_subagent_state_invalid);
  // Removing a text removes the file, while removing an entry keeps the file and the rest of its
  // document.
  if (change.before->kind == NativeConfigContent::Kind::text) return std::optional<std::string>{};
  return std::optional<std::string>(CORVANE_TRY(
      json5_set_value(document, std::span<const std::string>(change.before->keys), std::nullopt)));
}

// The folders between the file and the home that do not exist yet.
base::MessageResult<void> collect_missing_directories(
    const std::filesystem::path& home, const std::filesystem::path& file,
    std::map<Components, std::filesystem::path>& missing) {
  if (!file.has_parent_path() || file.parent_path() == file)
    return persistence::fail(k_native_config_unsafe);
  std::filesystem::path folder = file.parent_path();
  while (!platform::paths_equal(folder, home)) {
    // An existing folder has existing parents, so the walk can stop at the first one found.
    if (platform::resolve_entry(folder)) return {};
    // Keyed by components, so a missing folder shared by two files is planned once.
    missing.emplace(platform::path_components(folder.native()), folder);
    // Reaching the root without meeting the home means the file is outside it. The root is its own
    // parent, so the loop would not end without this check.
    if (!folder.has_parent_path() || folder.parent_path() == folder) {
      return persistence::fail(k_native_config_unsafe);
    }
    folder = folder.parent_path();
  }
  return {};
}

}  // namespace

base::MessageResult<persistence::SubagentConfigJournal> plan_native_config_edits(
    const SubagentConfigurationRequest& request) {
  // The request id names files beside the agents' own; only a UUID is safe there.
  if (!base::Uuid::parse(request.request_id))
    return persistence::fail(k_invalid_application_request);

  std::map<Components, std::vector<const NativeFileChange*>> groups;
  for (const auto& change : request.native_changes) {
    groups[platform::path_components(change.path.native())].push_back(&change);
  }

  persistence::SubagentConfigJournal journal;
  journal.fingerprint = request.fingerprint;
  journal.mutation = request.mutation;
  std::map<Components, std::filesystem::path> missing;

  for (const auto& [components, changes] : groups) {
    const auto& first = *changes.front();
    const auto current = CORVANE_TRY(read_native_config_file(first.home_path, first.path));
    for (const auto* change : changes) {
      // Both sides are optional, so a file that appeared or vanished since it was observed is
      // stale too.
      if (change->observed != current) return persistence::fail(k_subagent_state_stale);
    }
    std::optional<std::string> working = current;
    for (const auto* change : changes) {
      // The check uses the text on disk and the edit uses `working`. With {a: 1} on disk, changing
      // a to 2 and adding b are both checked against {a: 1}, then build up to a document with a as
      // 2 and b.
      if (current) CORVANE_TRY(check_against_current(*current, *change));
      working = CORVANE_TRY(apply_change(std::move(working), *change));
    }
    // Changes without a net effect leave no journal entry, so the file is not staged, backed up or
    // replaced.
    if (working == current) continue;

    CORVANE_TRY(collect_missing_directories(first.home_path, first.path, missing));
    // Counts journaled files, not groups: if the first group is skipped, the second still gets
    // position 0.
    const std::size_t position = journal.files.size();
    // Staging sits in the target's own folder because the file is put in place by a hard link,
    // which cannot cross file systems.
    const auto staging = first.path.parent_path() /
                         fmt::format(".corvane-{}-{}-native", request.request_id, position);
    if (platform::inspect_entry(staging)) return persistence::fail(k_recovery_conflict);

    persistence::FileTarget target;
    target.home = first.home_path;
    target.path = first.path;
    target.before = current;
    target.after = std::move(working);
    if (current)
      target.backup = CORVANE_TRY(plan_entry_backup(first.path, request.request_id, position));
    target.staging = staging;
    journal.files.push_back(std::move(target));
  }

  // The map is already in ascending component order; a stable sort by depth then puts every
  // parent before its children.
  for (auto& [components, path] : missing)
    journal.directories.push_back(persistence::OwnedDirectory{path, {}});
  // Writing creates folders in this order and rolling back walks it in reverse, children first.
  // Missing a, a/b and c become a, c, a/b.
  std::stable_sort(journal.directories.begin(), journal.directories.end(),
                   [](const persistence::OwnedDirectory& a, const persistence::OwnedDirectory& b) {
                     return platform::path_components(a.path.native()).size() <
                            platform::path_components(b.path.native()).size();
                   });
  return journal;
}

}  // namespace corvane::lifecycle::native_config
