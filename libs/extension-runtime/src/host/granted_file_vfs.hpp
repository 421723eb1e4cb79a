// An SQLite file system that serves one kind of file: a database the host has already
// checked and opened, with the WAL beside it that the host opened the same way. SQLite reads
// them through those descriptors and can open nothing else by name (no journal, no shared
// memory file, no second database), so changing names on disk after the check changes nothing
// it reads. Its own nameless scratch files (sorting, temporary tables) still
// go to the system's temporary folder, created fresh and deleted when closed.
//
// Thread-safe: any number of connections on any threads, one registration per database.
#pragma once

#include <string>

namespace corvane::extension_runtime::host {

// The name of the file system, for `sqlite3_open_v2`; registers it with SQLite at the first
// call.
const char* granted_file_vfs();

// Makes `fd` (an open regular file) available to SQLite under `name()` while this object
// lives, with `wal_fd` as its WAL where it is not -1; the descriptors must outlive every
// connection opened with that name. The files are read only and never locked: a connection
// must be in exclusive locking mode, for SQLite to keep a WAL's index in its own memory rather
// than in the shared memory file of the database's writers. Without a WAL the database is
// taken as unchanging.
class GrantedDatabase {
 public:
  explicit GrantedDatabase(int fd, int wal_fd = -1);
  ~GrantedDatabase();
  GrantedDatabase(const GrantedDatabase&) = delete;
  GrantedDatabase& operator=(const GrantedDatabase&) = delete;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace corvane::extension_runtime::host
