#include "corvane/lifecycle/originals/agent_original_storage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/native_config/entry_backup_steps.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::lifecycle::originals {
namespace {

// The origin a copy read back carries; it takes no part in the content hash.
constexpr std::string_view k_original_origin = "agent_original";

bool is_v2_hash(std::string_view hash) {
  if (hash.size() != 67 || !hash.starts_with("v2-")) return false;
  return std::all_of(hash.begin() + 3, hash.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

constexpr std::string_view k_permissions_file = "permissions.json";
constexpr std::string_view k_files_key = "files";
constexpr std::string_view k_folders_key = "folders";
// The folder itself, among the folders: a private skill folder (0700, 0750) comes back private.
constexpr std::string_view k_own_folder_key = ".";
constexpr unsigned k_permission_bits = 07777;

// What a restore writes before the kept bits are given back.
unsigned written_file_mode(bool executable) { return executable ? 0755 : 0644; }
constexpr unsigned k_written_folder_mode = 0755;

// The kept bits that may be given back: a file readable by its owner with the executable flag
// the copy has, a folder its owner may list, enter and change.
bool restorable_file_mode(unsigned mode, bool executable) {
  return (mode & S_IRUSR) != 0 && ((mode & S_IXUSR) != 0) == executable;
}
bool restorable_folder_mode(unsigned mode) { return (mode & S_IRWXU) == S_IRWXU; }

}  // namespace

base::MessageResult<std::filesystem::path> agent_original_path(
    const persistence::OriginalContent& original, const std::filesystem::path& content_root) {
  if (!is_v2_hash(original.content_hash) || !base::Uuid::parse(original.id)) {
    return persistence::fail(k_invalid_application_request);
  }
  if (!content_root.has_parent_path() || content_root.parent_path() == content_root) {
    return persistence::fail(k_original_content_unavailable);
  }
  return content_root.parent_path() / k_agent_originals_folder / original.id;
}

base::MessageResult<void> create_original_directory(persistence::OriginalContent& original,
                                                    const persistence::StateStore& store) {
  const auto path = CORVANE_TRY(agent_original_path(original, store.content_root()));
  const auto parent = path.parent_path();
  if (auto made = platform::make_directories(parent); !made)
    return std::unexpected(made.error().message);
  auto status = platform::inspect_entry(parent);
  if (!status) return std::unexpected(status.error().message);
  if (!status->is_directory()) return persistence::fail(k_original_content_unavailable);
  if (auto made = platform::make_directory(path, 0700); !made) {
    return std::unexpected(made.error().message);
  }
  CORVANE_TRY(flush_entry_folder(parent));
  original.storage_identity = CORVANE_TRY(native_config::read_entry_identity(path));
  return {};
}

base::MessageResult<void> check_original_unmodified(const persistence::OriginalContent& original,
                                                    const std::filesystem::path& content_root) {
  const auto path = CORVANE_TRY(agent_original_path(original, content_root));
  auto identity = platform::read_file_identity(path);
  // Gone from the data folder (moved or removed there by hand): there is nothing to read.
  if (!identity && identity.error().is_not_found()) {
    return persistence::fail(k_original_content_unavailable);
  }
  if (!identity) return std::unexpected(identity.error().message);
  if (!original.storage_identity ||
      !persistence::entry_identity_matches(*original.storage_identity, *identity)) {
    return persistence::fail(k_original_content_modified);
  }
  // A link carries its own identity; one put in the folder's place is never followed.
  auto status = platform::inspect_entry(path);
  if (!status || !status->is_directory()) return persistence::fail(k_original_content_modified);
  return {};
}

base::MessageResult<void> store_agent_original_content(
    const persistence::OriginalContent& original, const persistence::StateStore& store,
    const content_contracts::ContentBundle& bundle) {
  CORVANE_TRY(check_original_unmodified(original, store.content_root()));
  if (auto valid = content_contracts::validate_content_bundle(bundle); !valid) {
    return std::unexpected(valid.error().message());
  }
  if (content_contracts::content_hash(bundle) != original.content_hash) {
    return persistence::fail(k_agent_conflict_stale);
  }
  const auto path = CORVANE_TRY(agent_original_path(original, store.content_root()));
  const auto staged = CORVANE_TRY(
      persistence::library_text(persistence::stage_artifact(path, original.id, bundle)));
  CORVANE_TRY(persistence::library_text(persistence::publish_staged_artifact(path, staged)));
  CORVANE_TRY(load_agent_original(original, store));
  return {};
}

base::MessageResult<void> store_original_permissions(
    const persistence::OriginalContent& original, const persistence::StateStore& store,
    const std::filesystem::path& folder, const content_contracts::ContentBundle& bundle) {
  json::Object files;
  json::Object folders;
  // Read without following links; an entry gone or of another kind since the copy was read
  // keeps no bits, and the copy's own check already refused a changed folder.
  auto kept = [&](const std::string& relative) -> std::optional<unsigned> {
    auto status = platform::inspect_entry(folder / relative);
    if (!status) return std::nullopt;
    return status->mode & k_permission_bits;
  };
  for (const content_contracts::ContentFile& file : bundle.files) {
    auto mode = kept(file.path);
    if (mode && *mode != written_file_mode(file.executable) &&
        restorable_file_mode(*mode, file.executable)) {
      files.push_back(file.path, json::Value(*mode));
    }
  }
  for (const std::string& directory : bundle.directories) {
    auto mode = kept(directory);
    if (mode && *mode != k_written_folder_mode && restorable_folder_mode(*mode)) {
      folders.push_back(directory, json::Value(*mode));
    }
  }
  if (auto status = platform::inspect_entry(folder); status && status->is_directory()) {
    const unsigned mode = status->mode & k_permission_bits;
    if (mode != k_written_folder_mode && restorable_folder_mode(mode)) {
      folders.push_back(std::string(k_own_folder_key), json::Value(mode));
    }
  }
  if (files.empty() && folders.empty()) return {};
  json::Object record;
  record.push_back(std::string(k_files_key), json::Value(std::move(files)));
  record.push_back(std::string(k_folders_key), json::Value(std::move(folders)));
  const auto path = CORVANE_TRY(agent_original_path(original, store.content_root()));
  std::string text = json::to_compact_string(json::Value(std::move(record)));
  text += '\n';
  if (auto written = platform::create_new_file(path / k_permissions_file, text, 0600); !written) {
    return std::unexpected(written.error().message);
  }
  if (auto synced = platform::sync_directory(path); !synced) {
    return std::unexpected(synced.error().message);
  }
  return {};
}

base::MessageResult<void> apply_original_permissions(
    const persistence::OriginalContent& original, const persistence::StateStore& store,
    const std::filesystem::path& staged, const content_contracts::ContentBundle& bundle) {
  const auto path = CORVANE_TRY(agent_original_path(original, store.content_root()));
  auto opened = platform::open_nofollow(path / k_permissions_file);
  if (!opened) {
    if (opened.error().is_not_found()) return {};
    return std::unexpected(opened.error().message);
  }
  auto text = platform::read_all_fd(opened->get(), 16ull * 1024 * 1024);
  if (!text) return std::unexpected(text.error().message);
  auto value = json::json_value_from_slice(*text);
  if (!value || !value->is_object()) return persistence::fail(k_original_content_unavailable);
  std::map<std::string_view, bool> executable;
  for (const content_contracts::ContentFile& file : bundle.files) {
    executable.emplace(file.path, file.executable);
  }
  const std::set<std::string_view> directories(bundle.directories.begin(),
                                               bundle.directories.end());
  // Only the copy's own entries, by paths it holds: the record cannot name anything else.
  auto give_back = [&](const std::string& relative, unsigned mode) -> base::MessageResult<void> {
    if (auto changed = platform::set_mode(staged / relative, mode); !changed) {
      return std::unexpected(changed.error().message);
    }
    return {};
  };
  auto bits_of = [](const json::Value& bits) -> std::optional<unsigned> {
    if (!bits.is_unsigned() || bits.as_unsigned() > k_permission_bits) return std::nullopt;
    return static_cast<unsigned>(bits.as_unsigned());
  };
  if (const json::Value* files = value->find(k_files_key); files && files->is_object()) {
    for (const json::Member& member : files->as_object()) {
      auto found = executable.find(member.key);
      auto mode = bits_of(member.value);
      if (found == executable.end() || !mode || !restorable_file_mode(*mode, found->second)) {
        continue;
      }
      CORVANE_TRY(give_back(member.key, *mode));
    }
  }
  // Folders last, deepest first, once nothing more is written inside them, and the folder
  // itself after them all.
  if (const json::Value* folders = value->find(k_folders_key); folders && folders->is_object()) {
    std::vector<std::pair<std::string, unsigned>> kept;
    std::optional<unsigned> own;
    for (const json::Member& member : folders->as_object()) {
      auto mode = bits_of(member.value);
      if (!mode || !restorable_folder_mode(*mode)) continue;
      if (member.key == k_own_folder_key) {
        own = mode;
      } else if (directories.contains(member.key)) {
        kept.emplace_back(member.key, *mode);
      }
    }
    std::ranges::sort(kept, std::greater<>{});
    for (const auto& [relative, mode] : kept) CORVANE_TRY(give_back(relative, mode));
    if (own) {
      if (auto changed = platform::set_mode(staged, *own); !changed) {
        return std::unexpected(changed.error().message);
      }
    }
  }
  return {};
}

base::MessageResult<content_contracts::ContentBundle> load_agent_original(
    const persistence::OriginalContent& original, const persistence::StateStore& store) {
  CORVANE_TRY(check_original_unmodified(original, store.content_root()));
  const auto path = CORVANE_TRY(agent_original_path(original, store.content_root()));
  auto observation = persistence::inspect_stored_artifact(path, original.content_hash,
                                                          original.name, k_original_origin);
  switch (observation.kind) {
    case persistence::ContentObservation::Kind::missing:
      return persistence::fail(k_original_content_unavailable);
    case persistence::ContentObservation::Kind::unreadable:
      return std::unexpected(observation.reason);
    case persistence::ContentObservation::Kind::observed:
      break;
  }
  if (!content_contracts::validate_content_bundle(observation.bundle)) {
    return persistence::fail(k_original_content_unavailable);
  }
  if (content_contracts::content_hash(observation.bundle) != original.content_hash) {
    return persistence::fail(k_original_content_modified);
  }
  return std::move(observation.bundle);
}

base::MessageResult<bool> agent_original_exists(const persistence::OriginalContent& original,
                                                const persistence::StateStore& store) {
  const auto path = CORVANE_TRY(agent_original_path(original, store.content_root()));
  return native_config::entry_exists(path / persistence::k_published_folder /
                                     original.content_hash);
}

base::MessageResult<void> discard_original_staging(const persistence::OriginalContent& original,
                                                   const persistence::StateStore& store) {
  if (!original.storage_identity) return {};
  CORVANE_TRY(check_original_unmodified(original, store.content_root()));
  const auto path = CORVANE_TRY(agent_original_path(original, store.content_root()));
  const persistence::StagedArtifact record{
      original.id, original.content_hash, path / persistence::k_staging_folder / original.id,
      path / persistence::k_published_folder / original.content_hash};
  CORVANE_TRY(persistence::library_text(
      persistence::discard_staged_artifact_and_publication(path, record)));
  if (auto removed = platform::remove_file(path / k_permissions_file);
      !removed && !removed.error().is_not_found()) {
    return std::unexpected(removed.error().message);
  }
  return {};
}

namespace {

// The copy is gone and its row with it: the folders that held it go too, each only when empty,
// so nothing unexpected found there is removed.
void remove_original_folders(const std::filesystem::path& path) {
  for (const std::filesystem::path& folder :
       {path / persistence::k_file_modes_folder / persistence::k_staging_folder,
        path / persistence::k_file_modes_folder, path / persistence::k_staging_folder,
        path / persistence::k_published_folder, path}) {
    (void)platform::remove_empty_directory(folder);
  }
}

}  // namespace

base::MessageResult<void> cleanup_original_restore(const persistence::OriginalContent& original,
                                                   const persistence::StateStore& store) {
  const auto path = CORVANE_TRY(agent_original_path(original, store.content_root()));
  if (!CORVANE_TRY(agent_original_exists(original, store))) {
    // The copy itself is gone. A removal cut off after it went leaves the copy's file modes and
    // its empty folders behind; they go the same way, as long as the folder is still the one
    // this original made. Anything else there stays, and holds nothing up.
    if (CORVANE_TRY(native_config::entry_exists(path)) &&
        discard_original_staging(original, store)) {
      remove_original_folders(path);
    }
    return {};
  }
  // Once the handover is committed the copy is no one's: its row is gone, and what it held is back
  // in the agent's folder (or in the export) and was checked there. So its files are not read
  // and hashed again here: a removal cut off midway (the process killed) leaves part of them,
  // which would never match the hash again and would hold the journal, and with it every later
  // change, at this step for good. The discard checks that the folder is still the one this
  // original made, so nothing else is ever removed.
  CORVANE_TRY(discard_original_staging(original, store));
  remove_original_folders(path);
  return {};
}

base::MessageResult<void> insert_original_content(persistence::Connection& connection,
                                                  const persistence::OriginalContent& original) {
  auto record = json::to_record_text(original);
  if (!record) return std::unexpected(record.error().to_string());
  auto inserted = persistence::text_result(
      connection.execute("INSERT INTO agent_original_contents (id, center_id, agent_id, "
                         "record_json) VALUES (?1, ?2, ?3, ?4)",
                         original.id, original.center_id, original.entry.agent_id, *record));
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

base::MessageResult<std::vector<AgentOriginalSummary>> list_center_originals(
    const persistence::StateStore& store, std::string_view center_id) {
  auto rows = persistence::with_connection<persistence::TextFamily>(
      store.database(), [&](persistence::Connection& connection) {
        return persistence::text_result(connection.query_all(
            "SELECT record_json, created_at FROM agent_original_contents WHERE center_id = ?1 "
            "ORDER BY created_at DESC, id DESC",
            persistence::read_columns<std::string, std::int64_t>, std::string(center_id)));
      });
  if (!rows) return std::unexpected(rows.error());
  std::vector<AgentOriginalSummary> out;
  for (const auto& [record_json, created_at] : *rows) {
    auto original = json::read_stored_record<persistence::OriginalContent>(record_json);
    if (!original) return std::unexpected(original.error().to_string());
    out.push_back(AgentOriginalSummary{original->id, original->center_id, original->entry.agent_id,
                                       original->entry.entry_path, created_at});
  }
  return out;
}

base::MessageResult<persistence::OriginalContent> load_original_content(
    const persistence::StateStore& store, std::string_view original_id) {
  auto row = persistence::with_connection<persistence::TextFamily>(
      store.database(), [&](persistence::Connection& connection) {
        return persistence::text_result(connection.query_optional(
            "SELECT record_json FROM agent_original_contents WHERE id = ?1",
            persistence::read_first_column<std::string>, std::string(original_id)));
      });
  if (!row) return std::unexpected(row.error());
  if (!*row) return persistence::fail(k_original_content_unavailable);
  auto original = json::read_stored_record<persistence::OriginalContent>(**row);
  if (!original) return std::unexpected(original.error().to_string());
  return std::move(*original);
}

}  // namespace corvane::lifecycle::originals
