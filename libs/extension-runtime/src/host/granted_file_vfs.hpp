// An SQLite file system that serves one kind of file: a database the host has already
// checked and opened. SQLite reads it through that descriptor and can open nothing else by
// name (no journal, no WAL, no second database), so changing names on disk after the check
// changes nothing it reads. Its own nameless scratch files (sorting, temporary tables) still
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
// lives; the descriptor must outlive every connection opened with that name. The file is read
// only and taken as unchanging: no locks, no journal, no WAL.
class GrantedDatabase {
 public:
  explicit GrantedDatabase(int fd);
  ~GrantedDatabase();
  GrantedDatabase(const GrantedDatabase&) = delete;
  GrantedDatabase& operator=(const GrantedDatabase&) = delete;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace corvane::extension_runtime::host
