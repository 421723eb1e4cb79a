/*
 * Gathers names, paths and extension records into vectors for callers that need plain lists.
 * Directory listings share one bounded loop and differ in how they treat names that are not UTF-8.
 * The listing functions compare loaded extensions with the registry and report the IDs whose state
 * differs. File system errors are not reported; they shorten or empty the result.
 */
#include "corvane/extension_runtime/contracts/collection_steps.hpp"

#include <system_error>

#include "corvane/base/utf8.hpp"

namespace corvane::extension_runtime {
namespace {

namespace fs = std::filesystem;

// Copies valid UTF-8 unchanged and puts one U+FFFD in place of a byte that does not decode. The
// bytes 'a', 0xFF, 'b' become 'a', U+FFFD, 'b'.
std::string with_replacement(std::string_view bytes) {
  std::string out;
  std::size_t position = 0;
  while (position < bytes.size()) {
    std::size_t before = position;
    if (auto c = base::decode_utf8_at(bytes, position)) {
      out.append(bytes.substr(before, position - before));
    } else {
      base::append_utf8(out, U'\uFFFD');
      // Stepping exactly one byte past the failed start lets decoding resume at the next possible
      // character and guarantees that the loop advances.
      position = before + 1;
    }
  }
  return out;
}

// The limit counts entries visited, not names kept: with a limit of 3 and one name refused by
// accept, two names come back. Names follow the directory iterator, whose order is unspecified, so
// callers that need an order must sort.
template <typename Accept>
std::vector<std::string> collect_names(const fs::path& directory, std::size_t limit,
                                       Accept accept) {
  std::vector<std::string> names;
  names.reserve(4);
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return names;
  std::size_t taken = 0;
  for (; it != fs::directory_iterator() && taken < limit; it.increment(error)) {
    if (error) break;
    ++taken;
    accept(names, it->path().filename().native());
  }
  return names;
}

}  // namespace

fs::path weakly_canonical_path(const fs::path& path) {
  // A path ending in a separator, such as "a/b/", has no file name and is refused. A bare root
  // passes, as it has no relative part. An empty result stands for refusal or error.
  if (!path.has_filename() && path.has_relative_path()) return {};
  std::error_code error;
  fs::path result = fs::weakly_canonical(path, error);
  if (error) return {};
  return result;
}

// Roots that cannot be resolved are dropped, so positions in the result need not match positions
// in roots.
std::vector<fs::path> collect_skill_sources(const std::vector<std::string>& roots,
                                            const fs::path& home) {
  std::vector<fs::path> out;
  out.reserve(4);
  for (const auto& root : roots) {
    fs::path joined = weakly_canonical_path(home / root);
    if (!joined.empty()) out.push_back(std::move(joined));
  }
  return out;
}

std::vector<fs::path> paths_from_texts(const std::vector<std::string>& texts,
                                       const fs::path& base) {
  std::vector<fs::path> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.push_back(base / text);
  return out;
}

std::vector<std::string> collect_directory_names(const fs::path& directory, std::size_t limit) {
  return collect_names(directory, limit, [](std::vector<std::string>& names, const std::string& n) {
    names.push_back(with_replacement(n));
  });
}

// Names that are not valid UTF-8 are skipped here, not repaired, so a returned name has the same
// bytes as the one on disk.
std::vector<std::string> collect_directory_names_source(const fs::path& directory,
                                                        std::size_t limit) {
  return collect_names(directory, limit, [](std::vector<std::string>& names, const std::string& n) {
    if (base::is_valid_utf8(n)) names.push_back(n);
  });
}

// The map is taken by value so that its records can be moved out; the result is ordered by ID.
std::vector<ExtensionRecord> collect_registry_entries(
    std::map<std::string, ExtensionRecord> records) {
  std::vector<ExtensionRecord> out;
  out.reserve(records.size());
  for (auto& [id, record] : records) out.push_back(std::move(record));
  return out;
}

std::vector<std::string> collect_listing_ids(const std::set<std::string>& active_ids) {
  return std::vector<std::string>(active_ids.begin(), active_ids.end());
}

bool permission_sets_differ_entry(const ExtensionRecord* loaded, const ExtensionRecord* stored) {
  // With at least one pointer null, the comparison is true when just one side has the record and
  // false when neither has.
  if (loaded == nullptr || stored == nullptr) return loaded != stored;
  return loaded->enabled != stored->enabled || loaded->removed != stored->removed ||
         loaded->version != stored->version || loaded->package_hash != stored->package_hash ||
         loaded->wasm_hash != stored->wasm_hash || loaded->permissions != stored->permissions;
}

// With loaded {a, b} and registry {b, c}, a and c are always pending and b only if its records
// differ. Going through a set gives sorted IDs without repeats.
std::vector<std::string> collect_listing_entries(
    const std::map<std::string, ExtensionRecord>& loaded,
    const std::map<std::string, ExtensionRecord>& registry) {
  std::set<std::string> ids;
  for (const auto& [id, record] : loaded) ids.insert(id);
  for (const auto& [id, record] : registry) ids.insert(id);
  std::vector<std::string> pending;
  pending.reserve(4);
  for (const auto& id : ids) {
    auto l = loaded.find(id);
    auto r = registry.find(id);
    if (permission_sets_differ_entry(l == loaded.end() ? nullptr : &l->second,
                                     r == registry.end() ? nullptr : &r->second)) {
      pending.push_back(id);
    }
  }
  return pending;
}

}  // namespace corvane::extension_runtime
