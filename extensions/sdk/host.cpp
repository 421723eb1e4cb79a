/*
 * Wraps the raw host imports in functions that speak in Str and bool. Each wrapper puts a zeroed
 * return area on its stack, passes the area's address as the last argument, and turns what the
 * host wrote there into out parameters. Strings and lists come back as views of the memory the
 * host's answer points to, with no copy made here.
 */
#include "host.hpp"

#define CORVANE_HOST_IMPORT(name) \
  __attribute__((import_module("corvane:extension/host@1.0.0"), import_name(name)))

namespace {

// The canonical ABI's return areas: a string is (pointer, length); an option or a result
// is a discriminant byte followed at offset 4 by its payload.
struct StringArea {
  const char* p;
  uint32_t n;
};
// On wasm32 the pointer's alignment puts three padding bytes after the tag, which gives the
// payload its offset of 4 without an explicit filler field.
struct TaggedArea {
  uint8_t tag;
  const char* p;
  uint32_t n;
};

extern "C" {
CORVANE_HOST_IMPORT("path-kind")
void corvane_host_path_kind(const char* p, uint32_t n, StringArea* ret);
CORVANE_HOST_IMPORT("canonical-path")
void corvane_host_canonical_path(const char* p, uint32_t n, TaggedArea* ret);
CORVANE_HOST_IMPORT("read-file")
void corvane_host_read_file(const char* p, uint32_t n, TaggedArea* ret);
CORVANE_HOST_IMPORT("list-directory")
void corvane_host_list_directory(const char* p, uint32_t n, TaggedArea* ret);
CORVANE_HOST_IMPORT("query-sqlite")
void corvane_host_query_sqlite(const char* p, uint32_t n, const char* q, uint32_t qn,
                               TaggedArea* ret);
CORVANE_HOST_IMPORT("platform")
void corvane_host_platform(StringArea* ret);
}

}  // namespace

namespace corvane::guest::host {

Str path_kind(Str path) {
  StringArea area{};
  corvane_host_path_kind(path.p, path.n, &area);
  return Str(area.p, area.n);
}

bool canonical_path(Str path, Str& out) {
  TaggedArea area{};
  corvane_host_canonical_path(path.p, path.n, &area);
  // This is an option, where 0 means nothing was returned. The test is the reverse of the one for
  // results below, where 0 means success. On false, out keeps its old value.
  if (area.tag == 0) return false;
  out = Str(area.p, area.n);
  return true;
}

bool read_file(Str path, Str& bytes, Str& error) {
  TaggedArea area{};
  corvane_host_read_file(path.p, path.n, &area);
  // A nonzero tag means the payload is the error text, so bytes is left untouched; on success
  // error is left untouched instead.
  if (area.tag != 0) {
    error = Str(area.p, area.n);
    return false;
  }
  bytes = Str(area.p, area.n);
  return true;
}

bool list_directory(Str path, Str*& names, uint32_t& count, Str& error) {
  TaggedArea area{};
  corvane_host_list_directory(path.p, path.n, &area);
  if (area.tag != 0) {
    error = Str(area.p, area.n);
    return false;
  }
  // list<string> elements have the layout of `Str`: a pointer and a length.
  names = reinterpret_cast<Str*>(const_cast<char*>(area.p));
  // For a list the second payload word counts elements, not bytes.
  count = area.n;
  return true;
}

bool query_sqlite(Str path, Str query, Str*& rows, uint32_t& count, Str& error) {
  TaggedArea area{};
  // The ABI flattens the two strings into four plain arguments, followed by the return area.
  corvane_host_query_sqlite(path.p, path.n, query.p, query.n, &area);
  if (area.tag != 0) {
    error = Str(area.p, area.n);
    return false;
  }
  // The rows arrive as a list of strings, one Str per row, and are viewed in place like the
  // directory names above.
  rows = reinterpret_cast<Str*>(const_cast<char*>(area.p));
  count = area.n;
  return true;
}

Str platform() {
  StringArea area{};
  corvane_host_platform(&area);
  return Str(area.p, area.n);
}

}  // namespace corvane::guest::host
