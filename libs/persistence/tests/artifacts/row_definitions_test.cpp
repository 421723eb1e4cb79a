// The recovery and classification headers share the row readers' row types, so code that
// classifies entries while resuming the journal can include all three.
#include <gtest/gtest.h>

#include <type_traits>

#include "corvane/persistence/artifacts/entry_classification.hpp"
#include "corvane/persistence/artifacts/unfinished_mutations.hpp"
#include "corvane/persistence/db/row_readers.hpp"

namespace corvane::persistence {
namespace {

TEST(RowDefinitions, RecoveryAndClassificationTakeTheRowReadersRows) {
  using KeepRows =
      std::vector<UnfinishedMutation> (*)(const std::vector<JournalRow>&, const CleanupChecks&);
  static_assert(std::is_convertible_v<decltype(&keep_unfinished_mutations), KeepRows>);
  const std::vector<ManagedEntryRow> rows = {{"codex", "/h/a", "/s/a", std::nullopt}};
  const JournalRow row{"m1", "ingest", "prepared", "{}"};
  EXPECT_EQ(rows.front().agent_id, "codex");
  EXPECT_EQ(row, (JournalRow{"m1", "ingest", "prepared", "{}"}));
}

}  // namespace
}  // namespace corvane::persistence
