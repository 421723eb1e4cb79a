/*
 * Folds installation changes into one record per native file, with its content before and after.
 * record_side puts each side of a change into a shared map, and the entries are then moved out in
 * key order. The first failure ends the call with an error, so a partial list is not returned.
 */
#include "corvane/subagents/installation_file_changes.hpp"

#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::subagents {
namespace {

using content_contracts::FileChange;
using content_contracts::FileChangeMap;
using content_contracts::NativeConfigContent;
using content_contracts::SubagentInstallation;

base::MessageResult<void> record_side(FileChangeMap& entries,
                                      const SubagentInstallation& installation, bool after) {
  for (const auto& file : installation.files) {
    FileChange& entry = content_contracts::file_change_entry(entries, installation, file);
    // The entry may already exist from an earlier side or installation, so one with a different
    // home path is refused.
    if (!platform::paths_equal(entry.home_path, installation.home_path)) {
      return fail(k_state_invalid);
    }
    std::optional<NativeConfigContent>& side = after ? entry.after : entry.before;
    // Each side is filled once, so two installations that would leave content in the same file
    // fail here instead of the later overwriting the earlier.
    if (side) return fail(k_state_invalid);
    side = file.content;
  }
  return {};
}

}  // namespace

base::MessageResult<std::vector<NativeFileChange>> collect_installation_file_changes(
    std::span<const content_contracts::SubagentInstallationChange> changes) {
  FileChangeMap entries;
  for (const auto& change : changes) {
    if (change.before) {
      if (auto recorded = record_side(entries, *change.before, false); !recorded) {
        return std::unexpected(recorded.error());
      }
    }
    if (change.after) {
      if (auto recorded = record_side(entries, *change.after, true); !recorded) {
        return std::unexpected(recorded.error());
      }
    }
  }
  std::vector<NativeFileChange> out;
  out.reserve(entries.size());
  for (FileChange& entry : content_contracts::file_changes_in_key_order(std::move(entries))) {
    // A file that is only added has no before, and one that is only removed has no after.
    out.push_back(NativeFileChange{entry.home_path, entry.file_path, std::move(entry.before),
                                   std::move(entry.after), std::nullopt});
  }
  return out;
}

}  // namespace corvane::subagents
