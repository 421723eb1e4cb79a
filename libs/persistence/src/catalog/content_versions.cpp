#include "corvane/persistence/catalog/content_versions.hpp"

#include <sqlite3.h>

#include <memory>

#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/failure.hpp"

namespace corvane::persistence {
VersionLedger version_ledger_of(const StateStore& store, platform::ProcessOwner owner) {
  return VersionLedger{std::move(owner), store.versions_repository(), store.content_root()};
}

base::MessageResult<RecordedContentVersion> record_mutation_content_version(
    const StateStore& store, const std::filesystem::path& git, const ContentMutation& mutation) {
  return record_content_version(version_ledger_of(store, store.process_owner()), git,
                                mutation.center.id, mutation.new_artifact_hash, mutation.reason,
                                true, std::nullopt);
}

base::MessageResult<std::vector<PreparedContentVersion>> list_content_versions(
    const StateStore& store, const std::string& center_id) {
  // A poisoned lock reads as the library's lock error, as every catalog read reports it.
  auto guard = store.database().lock_state_connection();
  if (!guard) return std::unexpected(guard.error().message());
  return list_content_versions(guard->connection().handle(), center_id);
}

base::MessageResult<std::vector<PreparedContentVersion>> list_content_versions(
    sqlite3* connection, const std::string& center_id) {
  // Newest first in the order they were recorded, not by their times: a clock set back or
  // ahead between two changes would otherwise put an older version above the one the skill
  // holds now. Versions are only ever added, one change after another.
  constexpr const char* k_query =
      "SELECT id, center_id, artifact_hash, git_revision, reason, created_at "
      "FROM content_versions WHERE center_id = ?1 ORDER BY rowid DESC";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, k_query, -1, &raw, nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(connection));
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
  if (sqlite3_bind_text(raw, 1, center_id.data(), static_cast<int>(center_id.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return fail(sqlite3_errmsg(connection));
  }
  std::vector<PreparedContentVersion> versions;
  for (;;) {
    int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return fail(sqlite3_errmsg(connection));
    // Read by the rules of every other query: UTF-8 texts and an integer time.
    const Row row(raw);
    auto text = [&](int column) -> base::MessageResult<std::string> {
      auto value = row.text(column);
      if (!value) return fail(value.error().text());
      return std::move(*value);
    };
    PreparedContentVersion version;
    version.id = CORVANE_TRY(text(0));
    version.center_id = CORVANE_TRY(text(1));
    version.artifact_hash = CORVANE_TRY(text(2));
    version.git_revision = CORVANE_TRY(text(3));
    version.reason = CORVANE_TRY(text(4));
    auto created_at = row.int64(5);
    if (!created_at) return fail(created_at.error().text());
    version.created_at = *created_at;
    versions.push_back(std::move(version));
  }
  return versions;
}

}  // namespace corvane::persistence
