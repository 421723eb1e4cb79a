// The functions of the host interface `corvane:extension/host@1.0.0` as the agent guests call
// them. The host bounds every file function by the grant of the running export; a refused
// request is an answer (a word, an error text or nothing), never a trap.
#pragma once

#include "base.hpp"

namespace corvane::guest::host {

// "file", "directory", "missing" or "denied".
Str path_kind(Str path);
bool canonical_path(Str path, Str& out);
// The file's bytes, or false with the host's error text.
bool read_file(Str path, Str& bytes, Str& error);
bool list_directory(Str path, Str*& names, uint32_t& count, Str& error);
bool query_sqlite(Str path, Str query, Str*& rows, uint32_t& count, Str& error);
Str platform();

}  // namespace corvane::guest::host
