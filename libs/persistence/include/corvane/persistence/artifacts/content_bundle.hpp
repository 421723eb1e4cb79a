// A skill's content in memory, as the artifact store writes it into staging and reads it back
// from a published tree, and the content hash that names a published artifact.
//
// Stand-in for the content contracts' bundle until that module lands: the fields and the hash
// are the same, so the two can be merged without changing a stored hash.
#pragma once

#include <string>
#include <vector>

namespace corvane::persistence {

struct ContentFile {
  std::string path;   // artifact-relative, "/"-separated
  std::string bytes;  // the contents, byte for byte
  bool executable = false;

  friend bool operator==(const ContentFile&, const ContentFile&) = default;
};

struct ContentBundle {
  std::string origin;
  std::string name;
  std::vector<std::string> directories;
  std::vector<ContentFile> files;

  friend bool operator==(const ContentBundle&, const ContentBundle&) = default;
};

// "v2-" and 64 lowercase hexadecimal digits of a SHA-256 over the sorted directories and files
// (paths, executable flags and the digests of the bytes); name and origin take no part.
std::string content_hash(const ContentBundle& bundle);

// A bundle whose directories are sorted byte-wise with repeats removed; files keep their order.
ContentBundle new_content_bundle(std::string name, std::string origin,
                                 std::vector<ContentFile> files,
                                 std::vector<std::string> directories);

}  // namespace corvane::persistence
