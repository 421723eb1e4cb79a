/*
 * Writes the outcome of a source refresh into the sources, items and decisions tables. Both public
 * writers run in one immediate transaction and end in write_refresh, which stores the refreshed
 * sources first and the failures after them, so a failure has the last word on a source's status.
 * mark_provider_sources_absent first clears the present flag of the provider's sources that were
 * neither refreshed nor kept. Rows are not deleted: present = 0 marks what is gone, and a later
 * refresh that lists the row sets it back to 1.
 */
#include "corvane/persistence/discovery/source_refresh.hpp"

#include <array>
#include <set>

#include "corvane/json/write.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/discovery/source_portable_configuration.hpp"
#include "corvane/persistence/records/portable_source_configuration.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"

namespace corvane::persistence {
namespace {

using content_contracts::SourceProviderError;
using RefreshFamily = LibraryTextFamily;

// Gives the snapshot validator the shape of the check that portable_configuration_json_for_source
// takes, with its error reduced to text.
base::MessageResult<void> check_portable_source_object(
    const content_contracts::SourceObject& object) {
  if (auto valid = snapshot_format::validate_source_object(object); !valid) {
    return std::unexpected(valid.error().text());
  }
  return {};
}

// The portable document to store for the source: the refreshed one, except that a locator
// already stored for the source stays, so that a source carried over from another device keeps
// the place it was first known by.
base::MessageResult<std::optional<std::string>> portable_document_to_store(
    Connection& c, const RefreshedSource& source) {
  // Without a document from the refresh there is none to store, and the COALESCE in write_source
  // then leaves the stored one in place.
  if (!source.portable_configuration_json) return std::optional<std::string>();
  auto refreshed = parse_portable_source_configuration(*source.portable_configuration_json);
  if (!refreshed) return std::unexpected(portable_configuration_failure_text(refreshed.error()));
  // The document is taken apart and rebuilt instead of being stored as received, because the
  // stored locator may have to replace the refreshed one and the check needs a source object.
  const SourceBeingSaved saving{
      source.id, source.provider_id, source.name,
      PortableSourceFacts{std::move(refreshed->locator), std::move(refreshed->configuration),
                          refreshed->configuration_version}};
  return portable_configuration_json_for_source(c, saving, check_portable_source_object);
}

base::MessageResult<void> write_source(Connection& c, const RefreshedSource& source) {
  const std::string provider_state = json::to_compact_string(source.provider_state);
  const std::string metadata = json::to_compact_string(source.metadata);
  // This looks up the document stored for the source, so it has to run before the upsert below can
  // overwrite it.
  const std::optional<std::string> portable = CORVANE_TRY(portable_document_to_store(c, source));
  CORVANE_TRY(statement_result(c.execute(
      "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
      "provider_state_json, metadata_json, status, last_error_code, last_error_message, present, "
      "portable_configuration_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1, ?12) "
      "ON CONFLICT(id) DO UPDATE SET provider_id = excluded.provider_id, "
      "provider_key = excluded.provider_key, name = excluded.name, locator = excluded.locator, "
      "revision = excluded.revision, provider_state_json = excluded.provider_state_json, "
      "metadata_json = excluded.metadata_json, status = excluded.status, "
      "last_error_code = excluded.last_error_code, "
      "last_error_message = excluded.last_error_message, present = 1, "
      "portable_configuration_json = COALESCE(excluded.portable_configuration_json, "
      "sources.portable_configuration_json)",
      source.id, source.provider_id, source.provider_key, source.name, source.locator,
      source.revision, provider_state, metadata, source_status_text(source.status),
      source.last_error_code, source.last_error_message, portable)));
  // Marks all items of the source absent before the loop sets present = 1 on the listed ones. With
  // a and b stored and b and c refreshed, a ends at 0 while b and c end at 1. Placed after the
  // loop, this statement would mark the fresh items absent too.
  CORVANE_TRY(
      statement_result(c.execute("UPDATE items SET present = 0 WHERE source_id = ?1", source.id)));
  for (const auto& item : source.items) {
    const std::string read_token = json::to_compact_string(item.read_token);
    // An item id already stored under another source moves to this one, since source_id is
    // overwritten as well.
    CORVANE_TRY(statement_result(c.execute(
        "INSERT INTO items (id, source_id, kind, name, relative_path, description, content_hash, "
        "read_token_json, present) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1) "
        "ON CONFLICT(id) DO UPDATE SET source_id = excluded.source_id, kind = excluded.kind, "
        "name = excluded.name, relative_path = excluded.relative_path, "
        "description = excluded.description, content_hash = excluded.content_hash, "
        "read_token_json = excluded.read_token_json, present = 1",
        item.id, source.id, "skill", item.name, item.relative_path, item.description,
        item.content_hash.value_or(""), read_token)));
    // Only an item that has no decision yet gets 'pending'; one decided earlier keeps its decision
    // through later refreshes.
    CORVANE_TRY(statement_result(
        c.execute("INSERT INTO decisions (item_id, decision) VALUES (?1, 'pending') "
                  "ON CONFLICT(item_id) DO NOTHING",
                  item.id)));
  }
  return {};
}

base::MessageResult<void> write_refresh(Connection& c, const std::vector<RefreshedSource>& sources,
                                        const std::vector<SourceProviderError>& failures) {
  for (const auto& source : sources) CORVANE_TRY(write_source(c, source));
  for (const auto& failure : failures) {
    // The field serves as the source id in the update, so a failure without one cannot be tied to
    // a row. A warning leaves the status as the refresh wrote it.
    if (failure.warning_only || !failure.field) continue;
    // Touches only the status and the error columns, so a failed source keeps its items and
    // revision. A source marked absent is left alone by the present = 1 condition.
    CORVANE_TRY(
        statement_result(c.execute("UPDATE sources SET status = 'failed', last_error_code = ?2, "
                                   "last_error_message = ?3 WHERE id = ?1 AND present = 1",
                                   *failure.field, failure.code, failure.message)));
  }
  return {};
}

}  // namespace

std::string_view source_status_text(SourceStatus status) {
  // The enum's numeric value is the index, so the order here must follow SourceStatus.
  // write_refresh spells 'failed' out in its SQL and must change along with it.
  static constexpr std::array<std::string_view, 3> texts = {"ready", "failed",
                                                            "provider_unavailable"};
  return texts[static_cast<std::size_t>(status)];
}

base::MessageResult<void> record_source_refresh(const StateStore& store,
                                                const std::vector<RefreshedSource>& sources,
                                                const std::vector<SourceProviderError>& failures) {
  return with_immediate_transaction<RefreshFamily>(
      store.database(), [&](Connection& c) { return write_refresh(c, sources, failures); });
}

base::MessageResult<void> mark_provider_sources_absent(
    const StateStore& store, std::string_view provider_id,
    const std::vector<RefreshedSource>& sources, const std::vector<std::string>& kept_source_ids,
    const std::vector<SourceProviderError>& failures) {
  return with_immediate_transaction<RefreshFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<void> {
        // With a, b and c present, a refreshed and b kept, only c and its items lose the present
        // flag.
        std::set<std::string> keep(kept_source_ids.begin(), kept_source_ids.end());
        for (const auto& source : sources) keep.insert(source.id);
        const auto present = CORVANE_TRY(statement_result(
            c.query_all("SELECT id FROM sources WHERE provider_id = ?1 AND present = 1",
                        read_first_column<std::string>, provider_id)));
        for (const auto& id : present) {
          if (keep.contains(id)) continue;
          CORVANE_TRY(
              statement_result(c.execute("UPDATE sources SET present = 0 WHERE id = ?1", id)));
          CORVANE_TRY(
              statement_result(c.execute("UPDATE items SET present = 0 WHERE source_id = ?1", id)));
        }
        // Runs in the same transaction as the marking, so the cleared flags and the refreshed rows
        // are committed together.
        return write_refresh(c, sources, failures);
      });
}

}  // namespace corvane::persistence
