#include "corvane/lifecycle/entries/entry_primitives.hpp"

#include "corvane/base/try.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::lifecycle {
namespace {

bool contains_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

}  // namespace

base::MessageResult<persistence::EntryIdentity> read_entry_identity(
    const std::filesystem::path& path) {
  if (contains_nul(path)) return persistence::fail(k_entry_path_contains_nul);
  auto identity = platform::read_file_identity(path);
  if (!identity) return persistence::fail(identity.error().message);
  return persistence::entry_identity_of(*identity);
}

base::MessageResult<void> rename_entry_path(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  if (contains_nul(from) || contains_nul(to)) return persistence::fail(k_entry_path_contains_nul);
  if (auto moved = platform::rename_no_replace(from, to); !moved) {
    return persistence::fail(moved.error().message);
  }
  return {};
}

base::MessageResult<void> flush_entry_folder(const std::filesystem::path& folder) {
  if (auto synced = platform::sync_directory(folder); !synced) {
    return persistence::fail(synced.error().message);
  }
  return {};
}

std::string atomic_replacement_unsupported_error(const std::filesystem::path&,
                                                 const std::filesystem::path&) {
  return k_atomic_replacement_unavailable;
}

base::MessageResult<void> restore_moved_path(const std::filesystem::path& former,
                                             const std::filesystem::path& moved) {
  if (contains_nul(former) || contains_nul(moved))
    return persistence::fail(k_entry_path_contains_nul);
  if (!platform::resolve_entry(moved) && !platform::inspect_entry(moved)) return {};
  if (platform::inspect_entry(former)) return persistence::fail("application_recovery_required");
  // An agent does not take mutation.lock, so something may appear at the former place after
  // the check above; a replacing rename would silently destroy it.
  if (auto back = platform::rename_no_replace(moved, former); !back) {
    if (back.error().kind() == platform::FsErrorKind::already_exists) {
      return persistence::fail("application_recovery_required");
    }
    return persistence::fail(back.error().message);
  }
  return {};
}

base::MessageResult<void> remove_containing_directory(const std::filesystem::path& path) {
  if (contains_nul(path)) return persistence::fail(k_entry_path_contains_nul);
  const std::filesystem::path parent = path.parent_path();
  // The parent of "/x" is the root itself, which no staging folder ever is.
  if (parent.relative_path().empty() || !platform::resolve_entry(parent)) return {};
  if (auto removed = platform::remove_tree(parent); !removed)
    return persistence::fail(removed.error().message);
  return {};
}

base::MessageResult<void> remove_entry_if_ours(const std::filesystem::path& entry,
                                               const std::filesystem::path& target) {
  if (CORVANE_TRY(persistence::entry_links_to(entry, target)))
    return persistence::remove_entry_path(entry);
  if (CORVANE_TRY(persistence::trees_equal(entry, target)))
    return persistence::remove_entry_path(entry);
  return {};
}

}  // namespace corvane::lifecycle
