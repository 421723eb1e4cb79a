// The store's identifiers, paths and record checks.
#include <fmt/format.h>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/records/entry_identity.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::persistence {
namespace {

// Stored hashes are lowercase, and the reference checks compare stored text exactly: an
// upper-case spelling of a referenced hash would pass them as unreferenced and still name the
// same folder on a file system that folds case.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace

LibraryResult<void> check_operation_id(std::string_view operation_id) {
  if (operation_id.empty()) return artifact_failure("unsafe operation identifier");
  for (char c : operation_id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return artifact_failure("unsafe operation identifier");
  }
  return {};
}

LibraryResult<void> check_artifact_hash(std::string_view hash) {
  bool ok;
  if (hash.size() <= 2) {
    ok = false;
  } else if (hash.starts_with("v2-")) {
    ok = hash.size() == 67 && all_hex(hash.substr(3));
  } else {
    ok = hash.size() == 64 && all_hex(hash);
  }
  if (!ok) return artifact_failure("invalid artifact hash");
  return {};
}

LibraryResult<void> validate_artifact_path(std::string_view path) {
  auto unsafe = [&] { return artifact_failure(fmt::format("unsafe artifact path {}", path)); };
  // A backslash is an ordinary character here but a separator on other devices of the library,
  // and a NUL would cut the path short at the system call.
  if (path.empty() || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos || path.front() == '/') {
    return unsafe();
  }
  bool first = true;
  std::size_t position = 0;
  while (position <= path.size()) {
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(position, end - position);
    position = end + 1;
    if (name.empty()) continue;
    if (name == "..") return unsafe();
    if (name == ".") {
      if (first) return unsafe();
      continue;
    }
    first = false;
  }
  return {};
}

std::filesystem::path artifact_path(const std::filesystem::path& content_root,
                                    std::string_view artifact_hash) {
  return content_root / k_published_folder / std::string(artifact_hash);
}

std::filesystem::path staged_modes_path(const std::filesystem::path& content_root,
                                        std::string_view operation_id) {
  return content_root / k_file_modes_folder / k_staging_folder / std::string(operation_id);
}

std::filesystem::path entry_staging_path(const std::filesystem::path& content_root,
                                         std::string_view operation_id, std::uint64_t index) {
  return content_root / k_entries_folder / std::string(operation_id) / std::to_string(index);
}

std::optional<std::string> remove_entry_staging(const std::filesystem::path& content_root,
                                                std::string_view operation_id) {
  // The id comes back from a journal row: one that is empty or names a path would remove every
  // operation's entries, the published artifacts, or what lies beside the store.
  if (auto checked = check_operation_id(operation_id); !checked) return checked.error().message();
  std::filesystem::path folder = content_root / k_entries_folder / std::string(operation_id);
  if (!platform::resolve_entry(folder)) return std::nullopt;
  if (auto removed = platform::remove_tree(folder); !removed) return removed.error().message;
  return std::nullopt;
}

namespace {

LibraryResult<void> validate_record(const std::filesystem::path& content_root,
                                    const StagedArtifact& record, const char* holding_folder,
                                    const char* escape_text) {
  CORVANE_TRY(check_operation_id(record.operation_id));
  CORVANE_TRY(check_artifact_hash(record.artifact_hash));
  if (!platform::paths_equal(record.staged_path,
                             content_root / holding_folder / record.operation_id) ||
      !platform::paths_equal(record.final_path,
                             artifact_path(content_root, record.artifact_hash))) {
    return artifact_failure(escape_text);
  }
  return {};
}

}  // namespace

LibraryResult<void> validate_staged_artifact(const std::filesystem::path& content_root,
                                             const StagedArtifact& record) {
  return validate_record(content_root, record, k_staging_folder,
                         "artifact operation escapes private storage");
}

LibraryResult<void> validate_artifact_removal(const std::filesystem::path& content_root,
                                              const StagedArtifact& record) {
  return validate_record(content_root, record, k_removals_folder,
                         "artifact removal escapes private storage");
}

base::MessageResult<bool> recorded_identity_matches(
    const std::filesystem::path& path, const std::optional<std::string>& recorded_identity) {
  if (!recorded_identity) return true;
  auto recorded = decode_stored_record<EntryIdentity>(*recorded_identity);
  if (!recorded) return std::unexpected(recorded.error().to_string());
  auto current = platform::read_file_identity(path);
  if (!current) return std::unexpected(current.error().message);
  return entry_identity_matches(*recorded, *current);
}

}  // namespace corvane::persistence
