/*
 * Reads sources and their candidate items from the state database and turns raw rows into checked
 * values. The listing first collects the present sources as plain text rows, then runs one item
 * query per source on the same connection, and only after that parses the source's own JSON,
 * configuration and status. Loading a single item goes through the same row reader, which depends
 * on the column order of the shared SELECT. Row readers report typed database errors, and the
 * functions that list or load turn them into messages.
 */
#include "corvane/persistence/discovery/discovery_reads.hpp"

#include <array>

#include "corvane/json/reader.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/records/portable_source_configuration.hpp"
#include "corvane/persistence/records/source_provider_error.hpp"

namespace corvane::persistence {
namespace {

using DiscoveryReadFamily = LibraryTextFamily;

// read_stored_item reads these columns by position, so this order and the indexes there must
// change together. The inner join on decisions leaves out an item that has no decision row. The
// text ends in WHERE, so whoever uses it appends a condition.
constexpr std::string_view candidate_columns =
    "SELECT i.id, i.source_id, s.provider_id, s.provider_key, s.name, s.locator, s.revision, "
    "s.provider_state_json, s.metadata_json, i.name, i.kind, i.relative_path, i.description, "
    "i.content_hash, i.read_token_json, d.decision "
    "FROM items i JOIN sources s ON s.id = i.source_id "
    "JOIN decisions d ON d.item_id = i.id WHERE ";

// The source's own present flag is not tested here, because list_present_sources has already
// filtered on it. Sorting by kind as well settles the order of items that share a relative path.
const std::string source_items_sql =
    std::string(candidate_columns) +
    "i.source_id = ?1 AND i.present = 1 ORDER BY i.relative_path, i.kind";

// Swaps the typed database error for its text, so that CORVANE_TRY can pass it on from a function
// returning MessageResult. The void case needs its own branch because there is no value to move
// out.
template <typename T>
base::MessageResult<T> text_of(DbResult<T> result) {
  if (!result) return std::unexpected(result.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A stored row that breaks one of the rules a candidate row must keep.
std::unexpected<DatabaseError> invalid_row() {
  return std::unexpected(DatabaseError::invalid_query());
}

// Malformed JSON becomes the same error as any other broken row and the parser's detail is
// dropped; source_json keeps that detail.
DbResult<json::Value> json_column(const Row& row, int index) {
  auto text = CORVANE_TRY(row.text(index));
  auto value = json::json_value_from_slice(text);
  if (!value) return invalid_row();
  return std::move(*value);
}

// Searches by comparing with decision_text, which keeps the spelling in one place. A new Decision
// must be added to this list too, or rows holding it are rejected by read_stored_item.
std::optional<Decision> decision_of(std::string_view text) {
  static constexpr std::array<Decision, 3> decisions = {Decision::pending, Decision::managed,
                                                        Decision::ignored};
  for (Decision decision : decisions) {
    if (decision_text(decision) == text) return decision;
  }
  return std::nullopt;
}

// A status outside this list gives nullopt, which list_source_items reports as an error together
// with the stored text.
std::optional<SourceStatus> status_of(std::string_view text) {
  static constexpr std::array<SourceStatus, 3> statuses = {
      SourceStatus::ready, SourceStatus::failed, SourceStatus::provider_unavailable};
  for (SourceStatus status : statuses) {
    if (source_status_text(status) == text) return status;
  }
  return std::nullopt;
}

// Reads the source columns before the item's own, so that a broken source decides the error.
DbResult<StoredItem> read_stored_item(const Row& row) {
  StoredItem item;
  item.source_provider_id = CORVANE_TRY(row.text(2));
  if (!parse_source_provider_id(item.source_provider_id)) return invalid_row();
  item.source_id = CORVANE_TRY(row.text(1));
  item.source_provider_key = CORVANE_TRY(row.text(3));
  item.source_name = CORVANE_TRY(row.text(4));
  item.source_locator = CORVANE_TRY(row.text(5));
  item.source_revision = CORVANE_TRY(row.text(6));
  item.source_provider_state = CORVANE_TRY(json_column(row, 7));
  item.source_metadata = CORVANE_TRY(json_column(row, 8));
  item.id = CORVANE_TRY(row.text(0));
  item.name = CORVANE_TRY(row.text(9));
  item.kind = CORVANE_TRY(row.text(10));
  // Another kind is an error for the row, not a reason to skip it.
  if (item.kind != "skill") return invalid_row();
  item.relative_path = CORVANE_TRY(row.text(11));
  item.description = CORVANE_TRY(row.optional_text(12));
  auto content_hash = CORVANE_TRY(row.text(13));
  // An empty column stands for "no hash", so the optional stays unset instead of holding an empty
  // string.
  if (!content_hash.empty()) item.content_hash = std::move(content_hash);
  item.read_token = CORVANE_TRY(json_column(row, 14));
  const auto decision = decision_of(CORVANE_TRY(row.text(15)));
  if (!decision) return invalid_row();
  item.decision = *decision;
  return item;
}

// Copies text without judging it: JSON, status and provider id are checked later in
// list_source_items. The indexes follow the SELECT in list_present_sources.
DbResult<SourceRow> read_source_row(const Row& row) {
  SourceRow source;
  source.id = CORVANE_TRY(row.text(0));
  source.provider_id = CORVANE_TRY(row.text(1));
  source.provider_key = CORVANE_TRY(row.text(2));
  source.name = CORVANE_TRY(row.text(3));
  source.locator = CORVANE_TRY(row.text(4));
  source.revision = CORVANE_TRY(row.text(5));
  source.provider_state_json = CORVANE_TRY(row.text(6));
  source.metadata_json = CORVANE_TRY(row.text(7));
  source.status = CORVANE_TRY(row.text(8));
  source.last_error_code = CORVANE_TRY(row.optional_text(9));
  source.last_error_message = CORVANE_TRY(row.optional_text(10));
  source.portable_configuration_json = CORVANE_TRY(row.optional_text(11));
  return source;
}

base::MessageResult<json::Value> source_json(std::string_view text) {
  auto value = json::json_value_from_slice(text);
  if (!value) return std::unexpected(value.error().to_string());
  return std::move(*value);
}

}  // namespace

// Here the source's flag is tested too, so an item still marked present is not found once its
// source is absent.
const std::string candidate_item_sql =
    std::string(candidate_columns) + "i.id = ?1 AND i.present = 1 AND s.present = 1";

// Items are read before the source's own columns are checked, which decides the error. With an
// invalid provider id, a source that has items fails in read_stored_item with the general
// invalid-query text, while a source without items reaches the check below and gets the message
// naming the id.
base::MessageResult<StoredSource> list_source_items(Connection& connection, const SourceRow& row) {
  auto statement = CORVANE_TRY(text_of(connection.prepare_cached(source_items_sql)));
  CORVANE_TRY(text_of(statement.bind(row.id)));
  StoredSource source;
  source.items = CORVANE_TRY(text_of(statement.query_all(read_stored_item)));
  if (!parse_source_provider_id(row.provider_id)) {
    return std::unexpected("invalid source provider id: " + row.provider_id);
  }
  source.provider_state = CORVANE_TRY(source_json(row.provider_state_json));
  source.metadata = CORVANE_TRY(source_json(row.metadata_json));
  // A null column leaves the configuration unset and is no error; text that is there has to parse.
  if (row.portable_configuration_json) {
    auto configuration = parse_portable_source_configuration(*row.portable_configuration_json);
    if (!configuration) {
      return std::unexpected(portable_configuration_failure_text(configuration.error()));
    }
    source.portable_configuration = std::move(*configuration);
  }
  const auto status = status_of(row.status);
  if (!status) return std::unexpected("invalid source status: " + row.status);
  source.status = *status;
  source.id = row.id;
  source.provider_id = row.provider_id;
  source.provider_key = row.provider_key;
  source.name = row.name;
  source.locator = row.locator;
  source.revision = row.revision;
  source.last_error_code = row.last_error_code;
  source.last_error_message = row.last_error_message;
  return source;
}

base::MessageResult<std::vector<StoredSource>> list_present_sources(const StateStore& store) {
  return with_connection<DiscoveryReadFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<std::vector<StoredSource>> {
        const auto rows = CORVANE_TRY(text_of(c.query_all(
            "SELECT id, provider_id, provider_key, name, locator, revision, provider_state_json, "
            "metadata_json, status, last_error_code, last_error_message, "
            "portable_configuration_json FROM sources WHERE present = 1 "
            "ORDER BY provider_id, name, id",
            read_source_row)));
        std::vector<StoredSource> sources;
        sources.reserve(rows.size());
        // One query for the sources plus one for each: three present sources take four. The first
        // source that fails ends the loop, and the ones already read are not returned.
        for (const auto& row : rows) sources.push_back(CORVANE_TRY(list_source_items(c, row)));
        return sources;
      });
}

base::MessageResult<std::optional<StoredItem>> load_candidate_item(const StateStore& store,
                                                                   std::string_view item_id) {
  return with_connection<DiscoveryReadFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<std::optional<StoredItem>> {
        auto statement = CORVANE_TRY(text_of(c.prepare_cached(candidate_item_sql)));
        return text_of(query_candidate_item(statement, item_id));
      });
}

// The statement must select the columns of candidate_columns in their order, as candidate_item_sql
// does. An id without a match gives an empty optional, not an error.
DbResult<std::optional<StoredItem>> query_candidate_item(Statement& statement,
                                                         std::string_view parameter) {
  CORVANE_TRY(statement.bind(parameter));
  return statement.query_optional(read_stored_item);
}

// Only the first column is read, so the statement must select the name there.
DbResult<std::optional<std::string>> query_candidate_name(Statement& statement,
                                                          std::string_view item_id) {
  CORVANE_TRY(statement.bind(item_id));
  return statement.query_optional(read_first_column<std::string>);
}

// The outer optional tells whether a row was found, the inner one whether its column holds text. A
// source stored without a configuration therefore gives a filled outer and an empty inner
// optional.
DbResult<std::optional<std::optional<std::string>>> query_portable_configuration(
    Statement& statement, std::string_view source_id) {
  CORVANE_TRY(statement.bind(source_id));
  return statement.query_optional(read_first_column<std::optional<std::string>>);
}

}  // namespace corvane::persistence
