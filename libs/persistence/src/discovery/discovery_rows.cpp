/*
 * Changes decisions, removes sources and answers small queries about stored items and providers.
 * Both writes run in an immediate transaction and compare the number of changed rows with one, so
 * a missing row becomes an error message instead of a silent success. Removal also takes a plan
 * prepared beforehand and goes ahead only if it still matches the stored associations.
 */
#include "corvane/persistence/discovery/discovery_rows.hpp"

#include <array>

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/records/source_provider_error.hpp"

namespace corvane::persistence {
namespace {

using DiscoveryFamily = LibraryTextFamily;

}  // namespace

// The enum value is the index, so the order must match the enumerators of Decision. The same texts
// are stored in the decisions table and matched by decision_of when rows are read.
std::string_view decision_text(Decision decision) {
  static constexpr std::array<std::string_view, 3> texts = {"pending", "managed", "ignored"};
  return texts[static_cast<std::size_t>(decision)];
}

base::MessageResult<void> set_candidate_decision(const StateStore& store, std::string_view item_id,
                                                 Decision decision) {
  return with_immediate_transaction<DiscoveryFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<void> {
        // An unknown id, a missing decision row and an absent item or source all change zero rows
        // and get the same message. Setting the decision an item already has still counts as one
        // changed row.
        const std::size_t changed = CORVANE_TRY(statement_result(
            c.execute("UPDATE decisions SET decision = ?2 WHERE item_id = ?1 AND EXISTS ("
                      "SELECT 1 FROM items i JOIN sources s ON s.id = i.source_id "
                      "WHERE i.id = ?1 AND i.present = 1 AND s.present = 1)",
                      item_id, decision_text(decision))));
        if (changed != 1) {
          return std::unexpected("candidate was not found: " + std::string(item_id));
        }
        return {};
      });
}

base::MessageResult<void> remove_source_rows(const StateStore& store, std::string_view source_id,
                                             const SourceRemovalPlan& plan) {
  return with_immediate_transaction<DiscoveryFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<void> {
        // The immediate transaction holds the write lock before this read, so no other connection
        // can change the associations between the comparison and the deletes.
        const auto current = CORVANE_TRY(statement_result(c.query_all(
            "SELECT o.center_id, o.item_id FROM origins o JOIN items i ON i.id = o.item_id "
            "WHERE i.source_id = ?1 ORDER BY o.center_id, o.item_id",
            read_columns_at<std::string, std::string>(0, 1), source_id)));
        bool same = current.size() == plan.size();
        // Compares position by position, so the plan must be sorted by center id, then item id. A
        // plan of (b, 1), (a, 2) is refused against rows (a, 2), (b, 1) although the pairs agree.
        // The size test above keeps both indexes in range.
        for (std::size_t index = 0; same && index < plan.size(); ++index) {
          same = std::get<0>(current[index]) == plan[index].first &&
                 std::get<1>(current[index]) == plan[index].second;
        }
        if (!same) {
          return std::unexpected("source removal plan is stale for source: " +
                                 std::string(source_id));
        }
        for (const auto& [center_id, item_id] : plan) {
          const std::size_t deleted = CORVANE_TRY(statement_result(c.execute(
              "DELETE FROM origins WHERE center_id = ?1 AND item_id = ?2", center_id, item_id)));
          if (deleted != 1) {
            return std::unexpected("source association changed before commit: " + item_id);
          }
        }
        // An empty plan is valid for a source without associations, and the loop then does
        // nothing. An unknown source id with an empty plan also passes the comparison and is
        // caught by the count below.
        const std::size_t deleted = CORVANE_TRY(
            statement_result(c.execute("DELETE FROM sources WHERE id = ?1", source_id)));
        if (deleted != 1) {
          return std::unexpected("source was not found: " + std::string(source_id));
        }
        return {};
      });
}

// Absent items are included, and an unknown source gives an empty list instead of an error.
base::MessageResult<std::vector<std::string>> list_source_item_ids(const StateStore& store,
                                                                   std::string_view source_id) {
  return with_connection<DiscoveryFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<std::vector<std::string>> {
        return statement_result(c.query_all("SELECT id FROM items WHERE source_id=?1 ORDER BY id",
                                            read_first_column<std::string>, source_id));
      });
}

// EXISTS counts an item once however many associations it has: an absent item with three origins
// adds 1, one with none adds 0.
base::MessageResult<std::uint64_t> count_absent_items_in_library(const StateStore& store,
                                                                 std::string_view source_id) {
  return with_connection<DiscoveryFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<std::uint64_t> {
        return statement_result(
            c.query_row("SELECT count(*) FROM items WHERE source_id=?1 AND present=0 "
                        "AND EXISTS(SELECT 1 FROM origins WHERE origins.item_id = items.id)",
                        read_first_column<std::uint64_t>, source_id));
      });
}

base::MessageResult<std::vector<std::string>> list_present_provider_ids(const StateStore& store) {
  return with_connection<DiscoveryFamily>(
      store.database(), [&](Connection& c) -> base::MessageResult<std::vector<std::string>> {
        auto ids = CORVANE_TRY(statement_result(
            c.query_all("SELECT DISTINCT provider_id FROM sources WHERE present=1 ORDER BY "
                        "provider_id",
                        read_first_column<std::string>)));
        // One id that does not parse fails the call, so callers get either a fully checked list or
        // an error.
        for (const auto& id : ids) {
          if (!parse_source_provider_id(id)) {
            return std::unexpected("invalid source provider id: " + id);
          }
        }
        return ids;
      });
}

}  // namespace corvane::persistence
