// Git object ids and tree bodies computed here, as Git computes them for SHA-1 repositories, so
// a caller can write objects in bulk and check every id Git reports against the content.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// The raw 20-byte id of an object of `type` ("blob", "tree", "commit") holding `body`.
std::string git_object_id(std::string_view type, std::string_view body);
// The same as 40 lowercase hexadecimal digits.
std::string git_object_id_hex(std::string_view type, std::string_view body);

struct GitTreeEntry {
  enum class Kind { file, executable_file, directory };
  std::string name;
  Kind kind = Kind::file;
  std::string raw_id;  // 20 bytes
};

// One object of a pack: its type ("blob" or "tree") and its body.
struct GitPackObject {
  std::string_view type;
  std::string_view body;
};

// A pack file (version 2) holding the objects whole, in the order given, as `git index-pack`
// takes it: no deltas, each body a zlib stream of stored blocks (Git inflates any zlib stream),
// the SHA-1 of everything before it at the end. Bodies are written as they are, uncompressed.
std::string git_pack(const std::vector<GitPackObject>& objects);

// The body of a tree object: entries in Git's order (by name, a directory's name compared as if
// it ended in "/"), each "<mode> <name>\0<raw id>" with modes 100644, 100755 and 40000.
std::string git_tree_body(std::vector<GitTreeEntry> entries);

}  // namespace corvane::platform
