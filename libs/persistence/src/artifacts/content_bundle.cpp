#include "corvane/persistence/artifacts/content_bundle.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "corvane/base/hex.hpp"
#include "corvane/base/sha256.hpp"

namespace corvane::persistence {
namespace {

void feed_length_prefixed(base::Sha256& hasher, std::string_view path) {
  std::array<std::uint8_t, 8> length{};
  std::uint64_t n = path.size();
  for (int i = 7; i >= 0; --i) {
    length[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n & 0xff);
    n >>= 8;
  }
  hasher.update(std::span<const std::uint8_t>(length));
  hasher.update(path);
  hasher.update(std::string_view("\0", 1));
}

}  // namespace

std::string content_hash(const ContentBundle& bundle) {
  std::vector<const std::string*> directories;
  for (const auto& directory : bundle.directories) directories.push_back(&directory);
  std::stable_sort(directories.begin(), directories.end(),
                   [](const std::string* a, const std::string* b) { return *a < *b; });
  std::vector<const ContentFile*> files;
  for (const auto& file : bundle.files) files.push_back(&file);
  std::stable_sort(files.begin(), files.end(),
                   [](const ContentFile* a, const ContentFile* b) { return a->path < b->path; });

  base::Sha256 outer;
  outer.update(std::string_view("corvane-content-v2\0", 19));
  for (const std::string* directory : directories) {
    outer.update(std::string_view("directory\0", 10));
    feed_length_prefixed(outer, *directory);
  }
  for (const ContentFile* file : files) {
    outer.update(std::string_view("file\0", 5));
    feed_length_prefixed(outer, file->path);
    outer.update(file->executable ? std::string_view("\x01\0", 2) : std::string_view("\0\0", 2));
    base::Sha256Digest digest = base::sha256(file->bytes);
    outer.update(std::span<const std::uint8_t>(digest));
  }
  return "v2-" + outer.finish_hex();
}

ContentBundle new_content_bundle(std::string name, std::string origin,
                                 std::vector<ContentFile> files,
                                 std::vector<std::string> directories) {
  std::stable_sort(directories.begin(), directories.end());
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  return ContentBundle{std::move(origin), std::move(name), std::move(directories),
                       std::move(files)};
}

}  // namespace corvane::persistence
