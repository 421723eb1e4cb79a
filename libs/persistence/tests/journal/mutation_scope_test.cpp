/*
 * Checks how a new change is held back by unfinished ones that touch the same things. Paths are
 * compared by component, scopes by shared ids and overlapping paths, and the journal check turns
 * each unfinished row into a scope through a builder function before comparing it with the
 * requested one. A conflict, a row without a scope and a payload that cannot be read all give the
 * same "application_recovery_required" error.
 */
#include "corvane/persistence/journal/mutation_scope.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::persistence {
namespace mutation_scope_test {

using test_support::StoreTest;

TEST(PathsOverlap, ComparesComponentsNotTextPrefixes) {
  struct Case {
    const char* a;
    const char* b;
    bool overlap;
  };
  // Both orders of the parent and sibling pairs are listed because the answer must not depend on
  // which path comes first. "pdf" and "pdf-old" share a text prefix but are different components.
  // A trailing slash and a "." are ignored, while letter case counts.
  const Case cases[] = {
      {"/home/u/.claude/skills/pdf", "/home/u/.claude/skills/pdf", true},
      {"/home/u/.claude/skills", "/home/u/.claude/skills/pdf", true},
      {"/home/u/.claude/skills/pdf", "/home/u/.claude/skills", true},
      {"/home/u/.claude/skills/pdf", "/home/u/.claude/skills/pdf-old", false},
      {"/home/u/.claude/skills/pdf-old", "/home/u/.claude/skills/pdf", false},
      {"/home/u/.claude/skills/pdf/", "/home/u/.claude/skills/pdf", true},
      {"/home/u/./.claude/skills/pdf", "/home/u/.claude/skills/pdf/x", true},
      {"/home/u/a", "/home/u/b", false},
      {"/home/U/a", "/home/u/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_overlap(c.a, c.b), c.overlap) << c.a << " vs " << c.b;
  }
}

TEST(EntryScopeBlocks, SharedMembersAndNestedPathsBlock) {
  MutationScope entry;
  entry.center_ids = {"c1"};
  entry.agent_ids = {"claude"};
  entry.paths = {"/h/.claude/skills/pdf"};

  // Differs from the entry in each set, with a path that is only a textual near miss. The cases
  // below change one set at a time, so that set alone causes the block.
  MutationScope unrelated;
  unrelated.center_ids = {"c2"};
  unrelated.agent_ids = {"codex"};
  unrelated.paths = {"/h/.claude/skills/pdf-old"};
  EXPECT_FALSE(entry_scope_blocks(entry, unrelated));

  MutationScope same_center = unrelated;
  same_center.center_ids.insert("c1");
  EXPECT_TRUE(entry_scope_blocks(entry, same_center));

  MutationScope parent_folder = unrelated;
  parent_folder.paths = {"/h/.claude"};
  EXPECT_TRUE(entry_scope_blocks(entry, parent_folder));

  // Nothing to tell it apart by: it blocks everything.
  MutationScope only_items;
  only_items.item_ids = {"i"};
  EXPECT_TRUE(entry_scope_blocks(only_items, unrelated));
}

// "a" is in both sets and ends up there once. The target keeps its "/x" although the source has no
// paths.
TEST(MergeMutationScope, UnitesEverySet) {
  MutationScope target;
  target.item_ids = {"a"};
  target.paths = {"/x"};
  MutationScope source;
  source.item_ids = {"a", "b"};
  source.subagent_name_keys = {"reviewer"};
  merge_mutation_scope(target, source);
  EXPECT_EQ(target.item_ids, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(target.subagent_name_keys, (std::set<std::string>{"reviewer"}));
  EXPECT_EQ(target.paths, (std::set<std::filesystem::path>{"/x"}));
}

class OverlapCheckTest : public StoreTest {
 protected:
  // Scopes every entry as touching center "c1" of agent "claude", except unscopable "ingest".
  static base::MessageResult<std::optional<MutationScope>> build(std::string_view kind,
                                                                 std::string_view payload) {
    // An empty optional means that the kind has no scope at all, which is a different answer from
    // the error below. The kind is tested first, so an ingest payload is never read.
    if (kind == "ingest") return std::nullopt;
    if (payload == "broken") return std::unexpected(std::string("bad payload"));
    MutationScope scope;
    scope.center_ids = {"c1"};
    scope.agent_ids = {"claude"};
    return scope;
  }
  MutationScope other() {
    MutationScope scope;
    scope.center_ids = {"c2"};
    scope.agent_ids = {"codex"};
    return scope;
  }
};

TEST_F(OverlapCheckTest, AnEmptyJournalNeverBlocks) {
  EXPECT_TRUE(check_pending_mutation_overlap(store(), other(), build));
}

TEST_F(OverlapCheckTest, UnfinishedEntriesBlockByScopeAndUnscopableOnesAlways) {
  seed_mutation("a", "sync_skill", "prepared");
  EXPECT_TRUE(check_pending_mutation_overlap(store(), other(), build));
  // Shares only the center "c1" with the row; the agent still differs. One common member is
  // enough.
  MutationScope same = other();
  same.center_ids.insert("c1");
  EXPECT_EQ(check_pending_mutation_overlap(store(), same, build),
            std::unexpected(std::string("application_recovery_required")));

  // other() passed while only "a" was there, so this row is what blocks it now.
  seed_mutation("b", "ingest", "prepared");
  EXPECT_EQ(check_pending_mutation_overlap(store(), other(), build),
            std::unexpected(std::string("application_recovery_required")));
}

TEST_F(OverlapCheckTest, FinishedEntriesNeverBlockAndBrokenPayloadsAlwaysDo) {
  seed_mutation("a", "ingest", "rolled_back");
  seed_mutation("b", "remove_managed", "completed");
  // A completed row is never scoped, even one whose payload no builder could read.
  seed_mutation("b2", "sync_skill", "completed", "broken");
  // An ingest is finished once committed, so it does not block although its kind has no scope.
  seed_mutation("b3", "ingest", "committed");
  EXPECT_TRUE(check_pending_mutation_overlap(store(), other(), build));
  // The builder's own "bad payload" text does not reach the caller.
  seed_mutation("c", "restore_skill", "committed", "broken");
  EXPECT_EQ(check_pending_mutation_overlap(store(), other(), build),
            std::unexpected(std::string("application_recovery_required")));
}

}  // namespace mutation_scope_test
}  // namespace corvane::persistence
