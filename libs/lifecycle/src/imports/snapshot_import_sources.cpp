/*
 * Replaces the stored sources, items, decisions and description translations with those of an
 * import target, and returns the item id given to each pair of source key and candidate key. The
 * old item ids and translation revisions are read into maps first, then the sources are deleted,
 * then each target source is inserted, followed by its candidates. A restored source gets ids
 * derived from its provider, key and paths, while a deferred one keeps its local ids where it has
 * them. No transaction is opened here, so undoing the earlier statements after an error is up to
 * the caller.
 */
#include "corvane/lifecycle/imports/snapshot_import_sources.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/json/write.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"

namespace corvane::lifecycle {
namespace {

namespace sf = snapshot_format;

// The left join keeps items that have no translation row and reads their revision as 0, so such an
// item starts again at revision 1.
constexpr std::string_view k_existing_items_sql =
    "SELECT i.source_id,i.kind,i.relative_path,i.id,COALESCE(t.revision,0)\n"
    "        FROM items i LEFT JOIN candidate_description_translations t ON t.item_id=i.id";
constexpr std::string_view k_insert_source_sql =
    "INSERT INTO sources(id,provider_id,provider_key,name,locator,revision,provider_state_json,"
    "metadata_json,\n"
    "         portable_configuration_json,status,last_error_code,last_error_message,present)\n"
    "         VALUES(?1,?2,?3,?4,?5,'',?6,?7,?8,?9,?10,NULL,1)";
// Items go in with an empty hash, an empty read token and present 0; only the descriptive fields
// come from the candidate.
constexpr std::string_view k_insert_item_sql =
    "INSERT INTO items(id,source_id,kind,name,relative_path,description,content_hash,"
    "read_token_json,present)\n"
    "         VALUES(?1,?2,?3,?4,?5,?6,'','{}',0)";
constexpr std::string_view k_insert_decision_sql =
    "INSERT INTO decisions(item_id,decision) VALUES(?1,?2)";
constexpr std::string_view k_insert_translation_sql =
    "INSERT INTO candidate_description_translations(item_id,draft_text,draft_target_language,"
    "draft_source_hash,\n"
    "             confirmed_text,confirmed_target_language,confirmed_source_hash,revision) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
// What a deferred source stores as its state and metadata.
constexpr std::string_view k_deferred_state_json = R"({"version":1})";

// Returned when a source has no resolution, when a candidate id cannot be derived, and when a
// stored revision cannot be raised.
persistence::StateStoreError import_state_invalid() {
  return persistence::StateStoreError::unreadable(std::string(invalid_account_import_state));
}

using ItemKey = std::tuple<std::string, std::string, std::string>;

// Stays wholly empty when a side has no translation, so a draft without a confirmed text, or the
// reverse, can still share one row.
struct TranslationValues {
  std::optional<std::string> text;
  std::optional<std::string> target_language;
  std::optional<std::string> source_hash;
};

TranslationValues translation_values(const std::optional<sf::PortableTranslation>& translation) {
  if (!translation) return {};
  return {translation->text, translation->target_language, translation->source_hash};
}

}  // namespace

persistence::StoreResult<ImportedItemIds> import_sources_and_items(
    persistence::Connection& connection,
    const std::map<std::string, std::string>& local_source_keys,
    const AccountImportRequest& request, const base::Clock& clock) {
  // Turned round from id-to-key into key-to-id for the lookups below; if two ids share a key,
  // emplace keeps the first, which is the smaller id.
  std::map<std::string, std::string> local_ids;
  for (const auto& [id, key] : local_source_keys) local_ids.emplace(key, id);

  // Must run before the delete, because the loop below still needs the old ids and revisions once
  // the old rows are gone.
  const auto items = CORVANE_TRY(persistence::store_result(connection.query_all(
      k_existing_items_sql, persistence::read_columns<std::string, std::string, std::string,
                                                      std::string, std::int64_t>)));
  std::map<ItemKey, std::pair<std::string, std::int64_t>> existing;
  std::map<std::string, std::int64_t> revisions;
  for (const auto& [source_id, kind, path, id, revision] : items) {
    existing.emplace(ItemKey{source_id, kind, path}, std::make_pair(id, revision));
    revisions.emplace(id, revision);
  }

  // Every source goes, also those the target does not name: the import replaces the local set and
  // does not merge with it.
  CORVANE_TRY(persistence::store_result(connection.execute("DELETE FROM sources")));

  ImportedItemIds result;
  for (const auto& [source_key, source] : request.target.sources) {
    const auto local = local_ids.find(source_key);
    const auto resolution = request.resolutions.find(source_key);
    if (resolution == request.resolutions.end()) return std::unexpected(import_state_invalid());
    const RestoredSourceConfiguration* restored = resolution->second.if_resolved();
    // A restored source is scanned again under the id its provider's refresh derives from the
    // provider and key, and its candidates under the ids that scan derives for them: a new
    // random id here would leave the refresh a second row of the same provider key, which the
    // store refuses, so the source could never be read again. Where the local source's id is
    // that id already (it was added or refreshed here), this keeps it.
    const std::optional<std::string> local_id =
        local != local_ids.end() ? std::optional<std::string>(local->second) : std::nullopt;
    // A deferred source keeps its local id, and gets a fresh UUID only when no local source has
    // its key.
    const std::string source_id =
        restored != nullptr
            ? content_contracts::source_id(source.object.provider_id, restored->provider_key)
        : local_id ? *local_id
                   : base::Uuid::new_v7(clock).to_string();

    std::string provider_key;
    std::string locator;
    std::string provider_state;
    std::string metadata;
    std::string status;
    std::string error_code;
    if (restored != nullptr) {
      provider_key = restored->provider_key;
      locator = restored->locator;
      // As every writer of these columns: compact, members in ascending key order.
      provider_state = json::to_compact_string(restored->provider_state);
      metadata = json::to_compact_string(restored->metadata);
      status = "failed";
      error_code = k_source_restore_scan_required;
    } else {
      // With no real provider key to store, the prefixed source key serves as both key and
      // locator, which keeps different deferred sources distinct.
      provider_key = std::string(k_portable_source_prefix) + source_key;
      locator = provider_key;
      provider_state = k_deferred_state_json;
      metadata = k_deferred_state_json;
      status = "provider_unavailable";
      error_code = resolution->second.if_deferred()->code;
    }
    const std::string portable = CORVANE_TRY(
        import_source_rows_step(content_contracts::clone_portable_configuration(source.object)));
    CORVANE_TRY(persistence::store_result(connection.execute(
        k_insert_source_sql, source_id, source.object.provider_id, provider_key, source.object.name,
        locator, provider_state, metadata, portable, status, error_code)));

    for (const auto& [candidate_key, candidate] : source.candidates) {
      std::string item_id;
      std::optional<std::int64_t> prior;
      // Looked up under the old local id even for a restored source, since source_id may by now be
      // a different, derived one.
      const auto kept =
          local_id ? existing.find(ItemKey{*local_id, candidate.kind, candidate.relative_path})
                   : existing.end();
      if (kept != existing.end()) prior = kept->second.second;
      if (restored != nullptr) {
        auto derived = content_contracts::candidate_id(source_id, candidate.relative_path);
        if (!derived) return std::unexpected(import_state_invalid());
        item_id = std::move(*derived);
        // Translation work begun on a row of this id, whichever source held it, is outdated.
        if (const auto held = revisions.find(item_id); held != revisions.end()) {
          // The higher revision wins: with 3 on the matching item and 5 on the row that held this
          // id, prior becomes 5 and the new revision 6.
          prior = std::max(prior.value_or(held->second), held->second);
        }
      } else if (kept != existing.end()) {
        item_id = kept->second.first;
      } else {
        item_id = base::Uuid::new_v7(clock).to_string();
      }
      std::int64_t revision = 1;
      if (prior) {
        // A prior revision of 4 gives 5, and no prior gives 1. The largest 64-bit value is refused
        // because adding one would overflow, and a negative value is refused as invalid state.
        if (*prior == std::numeric_limits<std::int64_t>::max() || *prior < 0) {
          return std::unexpected(import_state_invalid());
        }
        revision = *prior + 1;
      }
      CORVANE_TRY(persistence::store_result(
          connection.execute(k_insert_item_sql, item_id, source_id, candidate.kind, candidate.name,
                             candidate.relative_path, candidate.description)));
      CORVANE_TRY(persistence::store_result(
          connection.execute(k_insert_decision_sql, item_id,
                             std::string(sf::candidate_disposition_text(candidate.decision)))));
      // With neither translation no row is written, so the revision worked out above is stored
      // only along with a draft or confirmed text.
      if (candidate.draft_translation || candidate.confirmed_translation) {
        const TranslationValues draft = translation_values(candidate.draft_translation);
        const TranslationValues confirmed = translation_values(candidate.confirmed_translation);
        CORVANE_TRY(persistence::store_result(connection.execute(
            k_insert_translation_sql, item_id, draft.text, draft.target_language, draft.source_hash,
            confirmed.text, confirmed.target_language, confirmed.source_hash, revision)));
      }
      result.emplace(std::make_pair(source_key, candidate_key), item_id);
    }
  }
  return result;
}

}  // namespace corvane::lifecycle
