/*
 * Finds, creates and removes the folders an import needs on the way to an agent's root. Creation
 * stores the new folder's identity in its record, and removal compares that identity with what is
 * at the path now before it deletes anything. Since only empty folders are removed, nested ones
 * have to be removed child first.
 */
#include "corvane/lifecycle/import_entries/owned_directories.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/import_entries/import_entries_failure.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/fs_error.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle::import_entries {
namespace {

namespace fs = std::filesystem;

// Removes the folder, with a folder that is no longer empty left in place: what is in it is
// not ours.
base::MessageResult<void> remove_if_empty(const fs::path& path) {
  auto removed = platform::remove_empty_directory(path);
  if (removed) {
    // The parent is flushed after the removal, as it is after the creation; a path without a
    // parent has nothing to flush.
    if (!path.has_parent_path()) return {};
    return flush_entry_folder(path.parent_path());
  }
  const int error = removed.error().code;
  // Systems report a folder with content as either ENOTEMPTY or EEXIST. ENOENT means it is already
  // gone, which lets a roll-back be repeated.
  if (error == ENOTEMPTY || error == EEXIST || error == ENOENT) return {};
  return persistence::fail(removed.error().message);
}

}  // namespace

base::MessageResult<void> create_owned_directory(persistence::OwnedDirectory& directory) {
  if (CORVANE_TRY(entry_exists(directory.path))) return persistence::fail(k_agent_root_changed);
  if (auto made = platform::make_directory(directory.path); !made) {
    // The folder can appear between the check above and this call; both cases give the same error,
    // so a folder made by someone else is not taken as owned.
    if (made.error().kind() == platform::FsErrorKind::already_exists) {
      return persistence::fail(k_agent_root_changed);
    }
    return persistence::fail(made.error().message);
  }
  if (directory.path.has_parent_path()) {
    CORVANE_TRY(flush_entry_folder(directory.path.parent_path()));
  }
  // Set last: if the flush or this read fails, the folder exists but its record has gained no
  // identity, the case that removal handles separately.
  directory.identity = CORVANE_TRY(read_entry_identity(directory.path));
  return {};
}

base::MessageResult<void> remove_owned_directory(const persistence::OwnedDirectory& directory) {
  auto status = platform::inspect_entry(directory.path);
  if (!status) {
    if (status.error().is_not_found()) return {};
    return persistence::fail(status.error().message);
  }
  // Without an identity only the type and emptiness can be judged, so a file is left alone and an
  // empty folder is removed.
  if (!directory.identity) {
    if (!status->is_directory()) return {};
    return remove_if_empty(directory.path);
  }
  // Another object under the recorded name is someone else's: it stays, and so does the rest
  // of the roll-back's work, which would otherwise never end.
  if (!status->is_directory() ||
      !persistence::entry_identity_matches(*directory.identity, status->identity)) {
    return {};
  }
  return remove_if_empty(directory.path);
}

base::MessageResult<void> validate_import_agent_root(const fs::path& home, const fs::path& root,
                                                     std::set<fs::path>& missing) {
  if (!platform::path_starts_with(root, home)) return persistence::fail(k_unsafe_agent_root);
  CORVANE_TRY(persistence::validate_agent_root(home, root));
  // Both paths are split by the same function, so head.size() is the index of the first component
  // below home. If home exists but home/a does not, root home/a/b adds home/a and home/a/b, and
  // the disk is asked only about home/a. The set is added to, not cleared, so roots sharing a
  // folder list it once.
  const auto all = platform::path_components(root.native());
  const auto head = platform::path_components(home.native());
  fs::path current = home;
  bool absent = !CORVANE_TRY(entry_exists(home));
  if (absent) missing.insert(home);
  for (std::size_t i = head.size(); i < all.size(); ++i) {
    current /= all[i];
    // Below a missing folder everything is missing; above it, look.
    if (!absent) absent = !CORVANE_TRY(entry_exists(current));
    if (absent) missing.insert(current);
  }
  return {};
}

}  // namespace corvane::lifecycle::import_entries
