/*
 * Derives stable identifiers by hashing tagged, NUL-separated fields with SHA-256, and holds the
 * path rules those hashes depend on. A source id covers the class and key of a source. A candidate
 * id builds on a source id and a relative path, which is first brought to one spelling so that
 * equal paths hash equally. A separate helper compares two string maps in one ordered pass. No
 * state is kept between calls.
 */
#include "corvane/content_contracts/identifiers.hpp"

#include <array>

#include "corvane/base/hex.hpp"
#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"

namespace corvane::content_contracts {
namespace {

// For these providers an absolute key is classed as a local path, so the same folder gets the same
// source id whichever of them reports it.
constexpr std::array<std::string_view, 3> k_local_providers = {
    "agent-filesystem", "local-directory", "project-history"};

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_key_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Windows path syntax, where both slashes separate.
bool is_windows_absolute(std::string_view key) {
  if (key.size() >= 3 && is_key_drive_letter(key[0]) && key[1] == ':' && is_separator(key[2])) {
    return true;
  }
  // A UNC path starts with two separators; a single leading backslash, as in "\x", is not absolute
  // here.
  if (key.size() < 2 || !is_separator(key[0]) || !is_separator(key[1])) return false;
  std::string_view rest = key.substr(2);
  if (rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && is_separator(rest[1])) {
    return true;
  }
  std::size_t server_end = 0;
  while (server_end < rest.size() && !is_separator(rest[server_end])) ++server_end;
  // The server name needs text and a separator after it: "\\srv" stops here, while "\\srv\docs"
  // goes on with the share "docs".
  if (server_end == 0 || server_end == rest.size()) return false;
  std::string_view share = rest.substr(server_end + 1);
  return !share.empty() && !is_separator(share[0]);
}

}  // namespace

bool is_absolute_source_key(std::string_view key) {
  return (!key.empty() && key[0] == '/') || is_windows_absolute(key);
}

std::string_view source_class(std::string_view provider_id, std::string_view source_key) {
  for (std::string_view local : k_local_providers) {
    if (provider_id == local && is_absolute_source_key(source_key)) return k_local_path_class;
  }
  // This view points into the caller's provider_id and lives only as long as that text.
  return provider_id;
}

SourceId source_id(std::string_view provider_id, std::string_view source_key) {
  // The label, the field order and the separators are part of every id, so changing one changes
  // all ids. Without the NUL, class "ab" with key "c" and class "a" with key "bc" would hash the
  // same bytes.
  std::string identity("source-v1");
  identity.push_back('\0');
  identity.append(source_class(provider_id, source_key));
  identity.push_back('\0');
  identity.append(source_key);
  return base::sha256_hex(identity);
}

base::MessageResult<CandidateId> candidate_id(std::string_view source_id,
                                              std::string_view relative_path) {
  // "a//b" and "a/./b" both become "a/b" here and so give one candidate id.
  std::string path = CORVANE_TRY(normalize_source_relative_path(relative_path));
  std::string identity("candidate-v1");
  identity.push_back('\0');
  identity.append(source_id);
  identity.push_back('\0');
  identity.append(k_candidate_kind_text);
  identity.push_back('\0');
  identity.append(path);
  return base::sha256_hex(identity);
}

base::MessageResult<std::string> normalize_source_relative_path(std::string_view relative_path) {
  auto unsafe = [&] {
    return std::unexpected(std::string(k_unsafe_source_relative_path) + std::string(relative_path));
  };
  if (relative_path.empty() || relative_path.find('\\') != std::string_view::npos) return unsafe();
  if (relative_path[0] == '/') return unsafe();
  if (relative_path.size() >= 2 && is_key_drive_letter(relative_path[0]) &&
      relative_path[1] == ':') {
    return unsafe();
  }
  std::string result;
  bool first = true;
  std::size_t start = 0;
  // The bound includes size() so that an empty last component is also visited: in "a/" start goes
  // 0, 2, 3, and the empty piece at 2 is skipped. After the last component start is size() + 1,
  // which ends the loop.
  while (start <= relative_path.size()) {
    std::size_t end = relative_path.find('/', start);
    if (end == std::string_view::npos) end = relative_path.size();
    std::string_view component = relative_path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    // Refused even where it would stay inside the source, as in "a/../b".
    if (component == "..") return unsafe();
    if (component == ".") {
      // A leading dot is refused, so "./a" fails while "a/./b" passes.
      if (first) return unsafe();
      continue;
    }
    first = false;
    if (!base::is_valid_utf8(component)) {
      return std::unexpected(std::string(k_source_relative_path_not_utf8) +
                             std::string(relative_path));
    }
    if (!result.empty()) result.push_back('/');
    result.append(component);
  }
  if (result.empty()) return unsafe();
  return result;
}

base::Sha256Digest sha256_digest(std::string_view bytes) { return base::sha256(bytes); }

std::string hex_digest_text(std::span<const std::uint8_t> bytes) { return base::to_hex(bytes); }

MapChangeCounts count_map_changes(const std::map<std::string, std::string>& first,
                                  const std::map<std::string, std::string>& second) {
  MapChangeCounts counts;
  auto a = first.begin();
  auto b = second.begin();
  while (a != first.end() || b != second.end()) {
    // Both maps iterate in key order, so the smaller key is missing from the other map. With {a:1,
    // b:2} and {b:3, c:4}, a is removed, b changed and c added, one each. Past this branch b is
    // not at its end, which lets the next one read it.
    if (b == second.end() || (a != first.end() && a->first < b->first)) {
      ++counts.removed;
      ++a;
    } else if (a == first.end() || b->first < a->first) {
      ++counts.added;
      ++b;
    } else {
      if (a->second != b->second) ++counts.changed;
      ++a;
      ++b;
    }
  }
  return counts;
}

}  // namespace corvane::content_contracts
