#include "granted_file_vfs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/positioned_read.hpp"

namespace corvane::extension_runtime::host {

namespace {

// A database's descriptor and its WAL's, -1 where it has none.
struct GrantedDescriptors {
  int database = -1;
  int wal = -1;
};

// The descriptors SQLite may read, by the names handed out for them.
struct GrantRegistry {
  std::mutex mutex;
  std::map<std::string, GrantedDescriptors, std::less<>> descriptors;
  std::uint64_t next_id = 1;
};

GrantRegistry& grants() {
  static GrantRegistry registry;
  return registry;
}

// A granted database or WAL as SQLite holds it open. The descriptor belongs to the host.
struct GrantedFile {
  sqlite3_file base;
  int fd;
  // A database read without a WAL is taken as unchanging.
  bool immutable;
};

constexpr std::string_view k_wal_suffix = "-wal";

int granted_close(sqlite3_file*) { return SQLITE_OK; }

int granted_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (amount < 0 || offset < 0) return SQLITE_IOERR_READ;
  auto got =
      platform::read_at_fd(reinterpret_cast<GrantedFile*>(file)->fd, buffer,
                           static_cast<std::size_t>(amount), static_cast<std::uint64_t>(offset));
  if (!got) return SQLITE_IOERR_READ;
  if (*got < static_cast<std::size_t>(amount)) {
    // SQLite expects the part past the end of the file zeroed.
    std::memset(static_cast<char*>(buffer) + *got, 0, static_cast<std::size_t>(amount) - *got);
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int granted_write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int granted_truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int granted_sync(sqlite3_file*, int) { return SQLITE_OK; }

int granted_file_size(sqlite3_file* file, sqlite3_int64* size) {
  auto status = platform::status_of_fd(reinterpret_cast<GrantedFile*>(file)->fd);
  if (!status) return SQLITE_IOERR_FSTAT;
  *size = static_cast<sqlite3_int64>(status->size);
  return SQLITE_OK;
}

// Nothing is ever written and the file is taken as unchanging, so no lock is taken.
int granted_lock(sqlite3_file*, int) { return SQLITE_OK; }
int granted_unlock(sqlite3_file*, int) { return SQLITE_OK; }
int granted_check_reserved_lock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
int granted_file_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int granted_sector_size(sqlite3_file*) { return 4096; }
// Immutable where there is no WAL: SQLite neither locks the file nor looks for a journal or a
// WAL beside it. With a WAL, SQLite reads both, the WAL's index kept in its own memory.
int granted_device_characteristics(sqlite3_file* file) {
  return reinterpret_cast<GrantedFile*>(file)->immutable ? SQLITE_IOCAP_IMMUTABLE : 0;
}

const sqlite3_io_methods k_granted_methods = {
    1,
    granted_close,
    granted_read,
    granted_write,
    granted_truncate,
    granted_sync,
    granted_file_size,
    granted_lock,
    granted_unlock,
    granted_check_reserved_lock,
    granted_file_control,
    granted_sector_size,
    granted_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

sqlite3_vfs* system_of(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int vfs_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  file->pMethods = nullptr;
  // A nameless file is SQLite's own scratch space, never an existing file.
  if (name == nullptr)
    return system_of(vfs)->xOpen(system_of(vfs), nullptr, file, flags, out_flags);
  // The WAL is asked for to be written; it is served to be read, as the database is.
  const bool wal = (flags & SQLITE_OPEN_WAL) != 0;
  if (!wal && ((flags & SQLITE_OPEN_MAIN_DB) == 0 ||
               (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))))
    return SQLITE_CANTOPEN;
  std::string_view database = name;
  if (wal) {
    if (!database.ends_with(k_wal_suffix)) return SQLITE_CANTOPEN;
    database.remove_suffix(k_wal_suffix.size());
  }
  GrantedDescriptors descriptors;
  {
    auto& registry = grants();
    std::lock_guard lock(registry.mutex);
    auto it = registry.descriptors.find(database);
    if (it == registry.descriptors.end()) return SQLITE_CANTOPEN;
    descriptors = it->second;
  }
  const int fd = wal ? descriptors.wal : descriptors.database;
  if (fd < 0) return SQLITE_CANTOPEN;
  reinterpret_cast<GrantedFile*>(file)->fd = fd;
  reinterpret_cast<GrantedFile*>(file)->immutable = !wal && descriptors.wal < 0;
  file->pMethods = &k_granted_methods;
  if (out_flags) *out_flags = SQLITE_OPEN_READONLY;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }

// No other file exists as far as SQLite can tell, but a granted database's WAL.
int vfs_access(sqlite3_vfs*, const char* name, int what, int* result) {
  *result = 0;
  std::string_view database = name == nullptr ? std::string_view() : name;
  if (what != SQLITE_ACCESS_EXISTS || !database.ends_with(k_wal_suffix)) return SQLITE_OK;
  database.remove_suffix(k_wal_suffix.size());
  auto& registry = grants();
  std::lock_guard lock(registry.mutex);
  auto it = registry.descriptors.find(database);
  *result = it != registry.descriptors.end() && it->second.wal >= 0 ? 1 : 0;
  return SQLITE_OK;
}

int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  auto length = std::strlen(name);
  if (size <= 0 || length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

void* vfs_dl_open(sqlite3_vfs*, const char*) { return nullptr; }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  if (size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", "extensions are off");
}
void (*vfs_dl_sym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void vfs_dl_close(sqlite3_vfs*, void*) {}

int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) {
  return system_of(vfs)->xRandomness(system_of(vfs), size, out);
}
int vfs_sleep(sqlite3_vfs* vfs, int microseconds) {
  return system_of(vfs)->xSleep(system_of(vfs), microseconds);
}
int vfs_current_time(sqlite3_vfs* vfs, double* now) {
  return system_of(vfs)->xCurrentTime(system_of(vfs), now);
}
int vfs_get_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return system_of(vfs)->xGetLastError ? system_of(vfs)->xGetLastError(system_of(vfs), size, out)
                                       : 0;
}
int vfs_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  auto* system = system_of(vfs);
  if (system->iVersion >= 2 && system->xCurrentTimeInt64)
    return system->xCurrentTimeInt64(system, now);
  double days = 0;
  int rc = system->xCurrentTime(system, &days);
  *now = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

constexpr const char* k_name = "corvane-granted-file";

void register_granted_vfs() {
  static const bool registered = [] {
    static sqlite3_vfs vfs{};
    sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
    vfs.iVersion = 2;
    vfs.szOsFile = std::max<int>(sizeof(GrantedFile), system->szOsFile);
    vfs.mxPathname = system->mxPathname;
    vfs.zName = k_name;
    vfs.pAppData = system;
    vfs.xOpen = vfs_open;
    vfs.xDelete = vfs_delete;
    vfs.xAccess = vfs_access;
    vfs.xFullPathname = vfs_full_pathname;
    vfs.xDlOpen = vfs_dl_open;
    vfs.xDlError = vfs_dl_error;
    vfs.xDlSym = vfs_dl_sym;
    vfs.xDlClose = vfs_dl_close;
    vfs.xRandomness = vfs_randomness;
    vfs.xSleep = vfs_sleep;
    vfs.xCurrentTime = vfs_current_time;
    vfs.xGetLastError = vfs_get_last_error;
    vfs.xCurrentTimeInt64 = vfs_current_time_int64;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }();
  (void)registered;
}

}  // namespace

const char* granted_file_vfs() {
  register_granted_vfs();
  return k_name;
}

GrantedDatabase::GrantedDatabase(int fd, int wal_fd) {
  register_granted_vfs();
  auto& registry = grants();
  std::lock_guard lock(registry.mutex);
  name_ = "granted-database-" + std::to_string(registry.next_id++);
  registry.descriptors.emplace(name_, GrantedDescriptors{fd, wal_fd});
}

GrantedDatabase::~GrantedDatabase() {
  auto& registry = grants();
  std::lock_guard lock(registry.mutex);
  registry.descriptors.erase(name_);
}

}  // namespace corvane::extension_runtime::host
