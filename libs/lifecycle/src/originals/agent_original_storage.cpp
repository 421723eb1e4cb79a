#include "corvane/lifecycle/originals/agent_original_storage.hpp"

#include <algorithm>
#include <cctype>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/native_config/entry_backup_steps.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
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
  (void)platform::sync_directory(parent);
  original.storage_identity = CORVANE_TRY(native_config::read_entry_identity(path));
  return {};
}

base::MessageResult<void> check_original_unmodified(const persistence::OriginalContent& original,
                                                    const std::filesystem::path& content_root) {
  const auto path = CORVANE_TRY(agent_original_path(original, content_root));
  auto identity = platform::read_file_identity(path);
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
  return persistence::library_text(
      persistence::discard_staged_artifact_and_publication(path, record));
}

base::MessageResult<void> cleanup_original_restore(const persistence::OriginalContent& original,
                                                   const persistence::StateStore& store) {
  if (!CORVANE_TRY(agent_original_exists(original, store))) return {};
  CORVANE_TRY(load_agent_original(original, store));
  return discard_original_staging(original, store);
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
