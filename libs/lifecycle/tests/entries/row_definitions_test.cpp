// The recovery and classification headers share the row readers' row types, so code that
// classifies entries while resuming the journal can include all three.
#include <gtest/gtest.h>

#include <type_traits>

#include "corvane/lifecycle/entries/entry_classification.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/journal/unfinished_mutations.hpp"

namespace corvane::lifecycle {
namespace row_definitions_test {

TEST(RowDefinitions, RecoveryAndClassificationTakeTheRowReadersRows) {
  using KeepRows = std::vector<persistence::UnfinishedMutation> (*)(
      const std::vector<persistence::JournalRow>&, const persistence::CleanupChecks&);
  static_assert(std::is_convertible_v<decltype(&persistence::keep_unfinished_mutations), KeepRows>);
  const std::vector<persistence::ManagedEntryRow> rows = {{"codex", "/h/a", "/s/a", std::nullopt}};
  const persistence::JournalRow row{"m1", "ingest", "prepared", "{}"};
  EXPECT_EQ(rows.front().agent_id, "codex");
  EXPECT_EQ(row, (persistence::JournalRow{"m1", "ingest", "prepared", "{}"}));
}

}  // namespace row_definitions_test
}  // namespace corvane::lifecycle
