#include "corvane/lifecycle/entries/stored_content.hpp"

#include "corvane/base/try.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/db/state_database.hpp"

namespace corvane::lifecycle {

base::MessageResult<std::optional<persistence::ContentBundle>> observed_bundle(
    persistence::ContentObservation seen) {
  switch (seen.kind) {
    case persistence::ContentObservation::Kind::missing:
      return std::optional<persistence::ContentBundle>();
    case persistence::ContentObservation::Kind::unreadable:
      return persistence::fail(std::move(seen.reason));
    case persistence::ContentObservation::Kind::observed:
      break;
  }
  return std::optional(std::move(seen.bundle));
}

base::MessageResult<std::vector<persistence::CenterSnapshot>> list_skill_centers(
    const persistence::StateStore& store) {
  return persistence::with_connection<LifecycleFamily>(
      store.database(),
      [&](persistence::Connection& c)
          -> base::MessageResult<std::vector<persistence::CenterSnapshot>> {
        auto rows = CORVANE_TRY(persistence::statement_result(c.query_all(
            "SELECT centers.id, centers.name, centers.artifact_hash, (SELECT item_id FROM "
            "origins WHERE center_id = centers.id ORDER BY item_id LIMIT 1) FROM centers "
            "WHERE centers.kind = 'skill' ORDER BY centers.normalized_name, centers.name, "
            "centers.id",
            persistence::read_library_skill_row)));
        std::vector<persistence::CenterSnapshot> centers;
        centers.reserve(rows.size());
        for (persistence::LibrarySkillRow& row : rows) {
          centers.push_back(persistence::CenterSnapshot{
              std::move(row.id), persistence::ContentKind::skill, std::move(row.name),
              std::move(row.artifact_hash), std::move(row.first_origin_item_id)});
        }
        return centers;
      });
}

base::MessageResult<std::filesystem::path> stored_artifact_path(
    const persistence::StateStore& store, const std::string& artifact_hash) {
  if (auto checked = persistence::check_artifact_hash(artifact_hash); !checked) {
    return persistence::fail(checked.error().message());
  }
  return persistence::artifact_path(store.content_root(), artifact_hash);
}

base::MessageResult<std::optional<std::string>> stored_center_content_hash(
    const persistence::StateStore& store, const std::string& artifact_hash) {
  CORVANE_TRY(stored_artifact_path(store, artifact_hash));
  return persistence::stored_artifact_content_hash(store.content_root(), artifact_hash);
}

base::MessageResult<std::optional<persistence::ContentBundle>> read_center_artifact(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center) {
  CORVANE_TRY(stored_artifact_path(store, center.artifact_hash));
  return observed_bundle(
      persistence::inspect_stored_artifact(store.content_root(), center.artifact_hash, center.name,
                                           center.origin_item_id.value_or(center.id)));
}

}  // namespace corvane::lifecycle
