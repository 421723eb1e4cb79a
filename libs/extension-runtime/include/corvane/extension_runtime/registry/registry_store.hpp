// The extension registry on disk: the extensions folder below the store root, "registry.json"
// (every known extension's record and the revision), "registry.lock" (the cross-process lock
// every reader and writer holds) and the installed packages below "packages".
//
// `ExtensionRegistry` is the runtime's handle: the folder, the ids that were active when the
// runtime started and the records the running extensions were loaded from. Every operation
// reads "registry.json" afresh under "registry.lock"; nothing is cached between operations.
//
// Thread-safety: the handle may be shared by all threads. Its applied records are guarded by
// its own lock, which is only ever taken after "registry.lock", never before it. The active ids
// never change after construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/extension_runtime/contracts/registry_state.hpp"
#include "corvane/extension_runtime/registry/extension_error.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::extension_runtime {

inline constexpr std::string_view k_extensions_folder_name = "extensions";
inline constexpr std::string_view k_packages_folder_name = "packages";

// The registry view returned by every change and by the snapshot.
struct ExtensionListing {
  std::uint64_t revision = 0;
  std::vector<ExtensionRecord> records;  // id order
  std::vector<std::string> active_ids;   // id order
  std::vector<std::string> pending_ids;  // id order
  // Filled by the facade from the state store; always empty here.
  std::map<std::string, std::uint64_t> relationship_counts;
  std::map<std::string, std::uint64_t> source_relationship_counts;

  friend bool operator==(const ExtensionListing&, const ExtensionListing&) = default;
};

class ExtensionRegistry {
 public:
  ExtensionRegistry(std::filesystem::path extensions_dir, std::set<std::string> active_ids,
                    std::map<std::string, ExtensionRecord> applied_records);
  ExtensionRegistry(const ExtensionRegistry&) = delete;
  ExtensionRegistry& operator=(const ExtensionRegistry&) = delete;

  const std::filesystem::path& extensions_dir() const { return extensions_dir_; }
  const std::set<std::string>& active_ids() const { return active_ids_; }
  bool is_active(std::string_view id) const { return active_ids_.contains(std::string(id)); }

  std::map<std::string, ExtensionRecord> applied_records() const;
  // The start-up loader's roll-back: the running extension is now this record.
  void replace_applied_record(const ExtensionRecord& record);

  // The listing of `state` against the applied records and the active ids.
  ExtensionListing build_listing(RegistryState state) const;

 private:
  std::filesystem::path extensions_dir_;
  std::set<std::string> active_ids_;
  mutable std::mutex state_mutex_;
  std::map<std::string, ExtensionRecord> applied_records_;
};

// "<store root>/extensions".
std::filesystem::path extensions_directory(const std::filesystem::path& store_root);
std::filesystem::path registry_file_path(const std::filesystem::path& extensions_dir);
std::filesystem::path registry_lock_path(const std::filesystem::path& extensions_dir);

// The held "registry.lock". Unlocks when destroyed.
class RegistryLock {
 public:
  explicit RegistryLock(platform::FileLockGuard guard) : guard_(std::move(guard)) {}
  // Unlocks and closes; the registry's own work stays as it was written.
  std::expected<void, ExtensionError> unlock();

 private:
  platform::FileLockGuard guard_;
};

// How long a user's operation (the listing, a change, an install) waits for "registry.lock"
// before it gives up with extension_busy: the holder may be another process that never lets go.
inline constexpr std::chrono::seconds k_registry_operation_lock_wait{5};

// Creates the folder and waits, however long it takes, for the exclusive lock.
std::expected<RegistryLock, ExtensionError> lock_registry(
    const std::filesystem::path& extensions_dir);
// The same, waiting at most `wait`; extension_busy when the lock is still held by then.
std::expected<RegistryLock, ExtensionError> lock_registry(
    const std::filesystem::path& extensions_dir, std::chrono::nanoseconds wait);

// Reads "registry.json" (at most 4 MiB); no file gives revision 0 with the built-in records.
// Takes no lock: callers hold "registry.lock".
std::expected<RegistryState, ExtensionError> read_registry_state(
    const std::filesystem::path& extensions_dir);
// Replaces "registry.json" whole and durably. Callers hold "registry.lock".
std::expected<void, ExtensionError> write_registry_state(
    const std::filesystem::path& extensions_dir, const RegistryState& state);
// Removes what a registry write or a package install left behind when its process died before
// its end: a temporary registry file (".tmp" and six letters or digits) and a package's staging
// folder (".install-" and six) below "packages/<id>/". Every such write runs under
// "registry.lock", which callers hold, so each one found belongs to a process that is gone. What
// cannot be removed stays where it is; nothing else is touched.
void remove_interrupted_writes(const std::filesystem::path& extensions_dir);
// Lock, read, unlock.
std::expected<RegistryState, ExtensionError> read_registry_locked(
    const std::filesystem::path& extensions_dir);
// The same with a bounded wait for the lock.
std::expected<RegistryState, ExtensionError> read_registry_locked(
    const std::filesystem::path& extensions_dir, std::chrono::nanoseconds wait);

ExtensionListing build_extension_listing(const ExtensionRegistry& registry, RegistryState state);
std::expected<ExtensionListing, ExtensionError> load_extension_listing(
    const ExtensionRegistry& registry);

// Whether the running record and the stored one differ in what takes effect only at the next
// start; a record on one side only is pending too.
bool record_is_pending(const ExtensionRecord* applied, const ExtensionRecord* stored);

bool record_capability_is_agent(std::string_view capability);
// At least one agent record that is enabled and not removed.
bool registry_has_usable_agent(const RegistryState& state);

// One user change of the registry: the lock (waited for at most
// `k_registry_operation_lock_wait`), a fresh read, the revision check, `change`, the
// rule that an agent stays usable (unless `keep_agent_rule` is false), the revision raised by
// one, the write and the listing, all under the lock.
using RegistryChange = std::function<std::expected<void, ExtensionError>(RegistryState& state)>;
std::expected<ExtensionListing, ExtensionError> mutate_registry(const ExtensionRegistry& registry,
                                                                std::uint64_t expected_revision,
                                                                const RegistryChange& change,
                                                                bool keep_agent_rule = true);

// The text of an I/O failure of the platform layer, as the registry reports it.
std::string registry_io_text(int os_error, std::string_view message);

}  // namespace corvane::extension_runtime
