/*
 * Keeps the extension registry in one file and guards it with a lock file beside it. A change
 * takes the lock, reads the state, compares the revision, edits its copy, writes the whole file
 * and only then unlocks; read_registry_state and write_registry_state take no lock themselves and
 * leave that to their callers. When no registry file exists, the bundled extensions serve as the
 * starting state. ExtensionRegistry holds the records applied in this process, and listings
 * compare them with the stored ones to find the ids whose changes are still pending.
 */
#include "corvane/extension_runtime/registry/registry_store.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/extension_runtime/registry/load_guard.hpp"
#include "corvane/extension_runtime/registry/package_installation.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::extension_runtime {
namespace {

// A registry waiter blocks as long as the holder keeps the lock; this bound only keeps the
// deadline arithmetic finite.
constexpr auto k_registry_lock_wait = std::chrono::hours(24 * 365 * 50);

ExtensionError store_io_error(const platform::FsError& error) {
  return ExtensionError::io(registry_io_text(error.code, error.message));
}

}  // namespace

// A code of 0 means the failure did not come from the operating system, so the message is the only
// text there is.
std::string registry_io_text(int os_error, std::string_view message) {
  if (os_error == 0) return std::string(message);
  return platform::os_error_text(os_error);
}

ExtensionRegistry::ExtensionRegistry(std::filesystem::path extensions_dir,
                                     std::set<std::string> active_ids,
                                     std::map<std::string, ExtensionRecord> applied_records)
    : extensions_dir_(std::move(extensions_dir)),
      active_ids_(std::move(active_ids)),
      applied_records_(std::move(applied_records)) {}

// Returns a copy made under the mutex, so a caller can walk it while another thread replaces a
// record.
std::map<std::string, ExtensionRecord> ExtensionRegistry::applied_records() const {
  std::lock_guard lock(state_mutex_);
  return applied_records_;
}

void ExtensionRegistry::replace_applied_record(const ExtensionRecord& record) {
  std::lock_guard lock(state_mutex_);
  applied_records_.insert_or_assign(record.id, record);
}

// Takes the state by value because the records are moved out of it into the listing.
ExtensionListing ExtensionRegistry::build_listing(RegistryState state) const {
  ExtensionListing listing;
  {
    std::lock_guard lock(state_mutex_);
    // Joins the ids of both sides without duplicates. With a and b applied and b and c stored, a
    // and c are pending because one side lacks them, and b only if its two records differ.
    std::set<std::string> ids;
    for (const auto& [id, record] : applied_records_) ids.insert(id);
    for (const auto& [id, record] : state.records) ids.insert(id);
    for (const auto& id : ids) {
      auto applied = applied_records_.find(id);
      auto stored = state.records.find(id);
      if (record_is_pending(applied == applied_records_.end() ? nullptr : &applied->second,
                            stored == state.records.end() ? nullptr : &stored->second)) {
        listing.pending_ids.push_back(id);
      }
    }
  }
  listing.active_ids.assign(active_ids_.begin(), active_ids_.end());
  listing.revision = state.revision;
  listing.records.reserve(state.records.size());
  // Has to come after the comparison above, since it leaves moved-from records in state.
  for (auto& [id, record] : state.records) listing.records.push_back(std::move(record));
  return listing;
}

std::filesystem::path extensions_directory(const std::filesystem::path& store_root) {
  return store_root / k_extensions_folder_name;
}

std::filesystem::path registry_file_path(const std::filesystem::path& extensions_dir) {
  return extensions_dir / k_registry_file_name;
}

std::filesystem::path registry_lock_path(const std::filesystem::path& extensions_dir) {
  return extensions_dir / k_registry_lock_file_name;
}

// Cannot fail as written; the result type lets callers pass it through CORVANE_TRY like the other
// steps.
std::expected<void, ExtensionError> RegistryLock::unlock() {
  guard_.release();
  return {};
}

std::expected<RegistryLock, ExtensionError> lock_registry(
    const std::filesystem::path& extensions_dir) {
  return lock_registry(extensions_dir, k_registry_lock_wait);
}

std::expected<RegistryLock, ExtensionError> lock_registry(
    const std::filesystem::path& extensions_dir, std::chrono::nanoseconds wait) {
  // The lock file lies inside this directory, so the directory must exist before the lock can be
  // taken, even on the first start.
  if (auto made = platform::make_directories(extensions_dir); !made) {
    return std::unexpected(store_io_error(made.error()));
  }
  auto guard = platform::acquire_file_lock(registry_lock_path(extensions_dir), wait);
  if (!guard) {
    // Busy is reported apart from other failures: somebody else held the lock for the whole wait,
    // and trying again later may work.
    if (guard.error().kind == platform::FileLockError::Kind::busy) {
      return std::unexpected(ExtensionError::busy());
    }
    return std::unexpected(ExtensionError::io(guard.error().message));
  }
  return RegistryLock(std::move(*guard));
}

// Call with the registry lock held if the result is to be changed and written back; otherwise
// another writer's change could be lost.
std::expected<RegistryState, ExtensionError> read_registry_state(
    const std::filesystem::path& extensions_dir) {
  const auto path = registry_file_path(extensions_dir);
  auto fd = platform::open_for_reading(path);
  if (!fd) {
    const int error = fd.error().code;
    // No registry yet is not an error: the bundled extensions are returned and nothing is written
    // until the first change. Other failures are returned, so a registry that cannot be read is
    // not mistaken for a new one and overwritten with defaults.
    if (error == ENOENT || error == ENOTDIR) {
      RegistryState fresh;
      fresh.records = CORVANE_TRY(load_bundled_extensions());
      return fresh;
    }
    return std::unexpected(ExtensionError::io(platform::os_error_text(error)).at(path));
  }
  // Only the first 4 MiB are ever looked at; a longer document fails to parse.
  auto bytes = platform::read_prefix_fd(fd->get(), k_registry_file_limit);
  if (!bytes) {
    // A folder (or anything else that is no file) where the registry belongs is a damaged
    // registry, not a disk that failed.
    if (bytes.error().code == EISDIR) {
      return std::unexpected(ExtensionError::state_invalid("the registry is not a file").at(path));
    }
    return std::unexpected(
        ExtensionError::io(platform::os_error_text(bytes.error().code)).at(path));
  }
  auto state = deserialize_registry_state(*bytes);
  if (!state) return std::unexpected(ExtensionError::state_invalid(state.error()).at(path));
  return std::move(*state);
}

// Writes the state as given and does not raise the revision; the caller does that first, while
// holding the lock.
std::expected<void, ExtensionError> write_registry_state(
    const std::filesystem::path& extensions_dir, const RegistryState& state) {
  const std::string text = serialize_registry_state(state);
  const auto path = registry_file_path(extensions_dir);
  if (!path.has_parent_path())
    return std::unexpected(ExtensionError::state_invalid("file has no parent"));
  if (auto written = platform::replace_file_durably(path, text, 0644); !written) {
    return std::unexpected(store_io_error(written.error()).at(path));
  }
  return {};
}

// Clears temporary files from the extensions folder and staging folders from each package id's
// folder. It takes no lock, and the staging folder of a running install matches as well, so no
// install may be under way. Failures are passed over: what cannot be opened or removed is left.
void remove_interrupted_writes(const std::filesystem::path& extensions_dir) {
  // The names mkstemp and mkdtemp give: the prefix and six letters or digits.
  const auto temporary = [](std::string_view name, std::string_view prefix) {
    // With the prefix .tmp, the name .tmpAb3xY9 matches, while .tmpfile is too short and
    // .tmp-12345 has a character that is neither letter nor digit.
    return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
           std::ranges::all_of(name.substr(prefix.size()),
                               [](unsigned char c) { return std::isalnum(c) != 0; });
  };
  auto folder = platform::open_directory_at_nofollow(AT_FDCWD, extensions_dir);
  if (!folder) return;
  if (auto entries = platform::list_directory_entries_fd(folder->get())) {
    for (const platform::DirectoryEntry& entry : *entries) {
      if (entry.kind == platform::EntryKind::regular_file && temporary(entry.name, ".tmp")) {
        (void)platform::remove_file(extensions_dir / entry.name);
      }
    }
  }
  const auto packages_dir = extensions_dir / "packages";
  auto packages = platform::open_directory_at_nofollow(folder->get(), "packages");
  if (!packages) return;
  auto ids = platform::list_directory_entries_fd(packages->get());
  if (!ids) return;
  for (const platform::DirectoryEntry& id : *ids) {
    // An id folder that cannot be opened or listed is skipped, so it does not stop the cleaning of
    // the others.
    if (id.kind != platform::EntryKind::directory) continue;
    auto versions = platform::open_directory_at_nofollow(packages->get(), id.name);
    if (!versions) continue;
    auto entries = platform::list_directory_entries_fd(versions->get());
    if (!entries) continue;
    for (const platform::DirectoryEntry& entry : *entries) {
      if (entry.kind == platform::EntryKind::directory &&
          temporary(entry.name, k_install_folder_prefix)) {
        (void)platform::remove_tree(packages_dir / id.name / entry.name);
      }
    }
  }
}

std::expected<RegistryState, ExtensionError> read_registry_locked(
    const std::filesystem::path& extensions_dir) {
  return read_registry_locked(extensions_dir, k_registry_lock_wait);
}

std::expected<RegistryState, ExtensionError> read_registry_locked(
    const std::filesystem::path& extensions_dir, std::chrono::nanoseconds wait) {
  auto lock = CORVANE_TRY(lock_registry(extensions_dir, wait));
  // Kept as a result and not unwrapped here, so that the lock is released before a read error is
  // returned.
  auto state = read_registry_state(extensions_dir);
  CORVANE_TRY(lock.unlock());
  return state;
}

ExtensionListing build_extension_listing(const ExtensionRegistry& registry, RegistryState state) {
  return registry.build_listing(std::move(state));
}

std::expected<ExtensionListing, ExtensionError> load_extension_listing(
    const ExtensionRegistry& registry) {
  auto state =
      CORVANE_TRY(read_registry_locked(registry.extensions_dir(), k_registry_operation_lock_wait));
  return build_extension_listing(registry, std::move(state));
}

// A null pointer means that side has no record: one null is pending, two are not. Only fields that
// affect what runs are compared, so a changed name or last good version alone does not make a
// record pending.
bool record_is_pending(const ExtensionRecord* applied, const ExtensionRecord* stored) {
  if (applied == nullptr || stored == nullptr) return applied != stored;
  return applied->enabled != stored->enabled || applied->removed != stored->removed ||
         applied->version != stored->version || applied->package_hash != stored->package_hash ||
         applied->wasm_hash != stored->wasm_hash || applied->permissions != stored->permissions;
}

bool record_capability_is_agent(std::string_view capability) {
  return capability == k_capability_agent;
}

// Counts an agent only if it is enabled and not removed; mutate_registry uses this to refuse a
// change that would leave none.
bool registry_has_usable_agent(const RegistryState& state) {
  for (const auto& [id, record] : state.records) {
    if (record_capability_is_agent(record.capability) && record.enabled && !record.removed) {
      return true;
    }
  }
  return false;
}

std::expected<ExtensionListing, ExtensionError> mutate_registry(const ExtensionRegistry& registry,
                                                                std::uint64_t expected_revision,
                                                                const RegistryChange& change,
                                                                bool keep_agent_rule) {
  const auto& dir = registry.extensions_dir();
  auto lock = CORVANE_TRY(lock_registry(dir, k_registry_operation_lock_wait));
  RegistryState state = CORVANE_TRY(read_registry_state(dir));
  // Before any lookup, so that a caller with an old view always learns that first.
  if (state.revision != expected_revision) {
    return std::unexpected(ExtensionError::stale_revision());
  }
  // A copy from before the change, needed afterwards to tell which records differ.
  const auto before = state.records;
  // The change works on the state in memory only, so an error here or from the agent rule below
  // leaves the file untouched.
  CORVANE_TRY(change(state));
  if (keep_agent_rule && !registry_has_usable_agent(state)) {
    return std::unexpected(ExtensionError::agent_required());
  }
  state.revision += 1;
  // Written before any load mark is cleared, so a failed write leaves the marks as they were.
  CORVANE_TRY(write_registry_state(dir, state));
  // The user acted on these extensions: a version whose load once stopped the application
  // may be tried again.
  for (const auto& [id, record] : before) {
    auto now = state.records.find(id);
    // Covers records that were dropped or altered; an untouched extension keeps its mark. The loop
    // after this one covers ids that are new.
    if (now == state.records.end() || now->second != record) clear_load_mark(dir, id);
  }
  for (const auto& [id, record] : state.records)
    if (!before.contains(id)) clear_load_mark(dir, id);
  // Moves the state away, so both loops over its records must be finished. The lock is still held,
  // so the listing shows the revision just written.
  ExtensionListing listing = build_extension_listing(registry, std::move(state));
  CORVANE_TRY(lock.unlock());
  return listing;
}

}  // namespace corvane::extension_runtime
