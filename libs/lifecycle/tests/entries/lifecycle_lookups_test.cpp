/*
 * Checks the lookups that read single facts from the store's database, and the comparisons of
 * paths and entry records. Each database test starts from one source, one item and one center that
 * share a content hash, and adds or changes rows with exec(). Lookups run on a connection whose
 * guard stays held between calls, so a test releases it before its next exec(). A missing row must
 * come back as an empty value, while a column of the wrong type must come back as a failure.
 */
#include "corvane/lifecycle/entries/lifecycle_lookups.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::lifecycle {
namespace lifecycle_lookups_test {

class LifecycleLookupsTest : public persistence::test_support::StoreTest {
 protected:
  void SetUp() override {
    persistence::test_support::StoreTest::SetUp();
    // The item i1 belongs to s1 and has the same hash as the center c1, but no origin, version or
    // managed entry ties them together yet; tests add those rows themselves.
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES ('s1', 'local', 'k', 'Source', '/src', 'r1', '{}', '{\"a\":1}', 'ready', 1)");
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES ('i1', 's1', 'skill', 'pdf', 'skills/pdf', 'v2-h', "
        "'{}', 1)");
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES ('c1', 'skill', 'PDF', 'pdf', 'v2-h')");
  }

  // The lock is not re-entrant: the guard of an earlier call is let go first.
  persistence::Connection& connection() {
    guard_.reset();
    guard_.emplace(std::move(*store().lock_connection()));
    return guard_->connection();
  }
  void release() { guard_.reset(); }
  // The guard belongs to the store, so it goes before the base class takes the store down.
  void TearDown() override {
    guard_.reset();
    persistence::test_support::StoreTest::TearDown();
  }

  // Held in the fixture so that the reference returned by connection() outlives the call; it ends
  // at the next connection() or release().
  std::optional<persistence::ConnectionGuard> guard_;
};

// value() throws on a failed lookup, so each line also proves that a missing row is a success
// holding nothing.
TEST_F(LifecycleLookupsTest, NameOwnerAndMissingRowsAreNoneNotFailures) {
  EXPECT_EQ(query_skill_name_owner(connection(), "pdf").value(), std::optional<std::string>("c1"));
  EXPECT_EQ(query_skill_name_owner(connection(), "docx").value(), std::nullopt);
  EXPECT_EQ(query_managed_skill_center(connection(), "c1").value(),
            std::optional(ManagedSkillCenter{"c1", "PDF", "v2-h"}));
  EXPECT_EQ(query_managed_skill_center(connection(), "nope").value(), std::nullopt);
  EXPECT_EQ(query_original_record(connection(), "o1").value(), std::nullopt);
  EXPECT_EQ(query_version_artifact(connection(), "v1", "c1").value(), std::nullopt);
}

TEST_F(LifecycleLookupsTest, CountsAndFlagsAreZeroWhenNothingMatches) {
  EXPECT_EQ(query_version_count(connection(), "c1").value(), 0u);
  EXPECT_EQ(query_artifact_center_count(connection(), "v2-other").value(), 0u);
  EXPECT_EQ(query_artifact_center_count(connection(), "v2-h").value(), 1u);
  EXPECT_FALSE(query_content_baseline(connection(), "c1").value());
  EXPECT_FALSE(query_version_exists(connection(), "c1", "v2-h").value());
  release();
  exec("INSERT INTO content_versions VALUES ('v1', 'c1', 'v2-h', 'abc', 'baseline', 5)");
  EXPECT_EQ(query_version_count(connection(), "c1").value(), 1u);
  EXPECT_TRUE(query_content_baseline(connection(), "c1").value());
  EXPECT_TRUE(query_version_exists(connection(), "c1", "v2-h").value());
  EXPECT_EQ(query_version_artifact(connection(), "v1", "c1").value(),
            std::optional<std::string>("v2-h"));
  // The version must belong to the center asked for: v1 is a version of c1, so asking with c2
  // finds nothing.
  EXPECT_EQ(query_version_artifact(connection(), "v1", "c2").value(), std::nullopt);
}

TEST_F(LifecycleLookupsTest, CandidateHashNeedsItemAndSourcePresentButConflictFactsDoNot) {
  EXPECT_EQ(query_candidate_content_hash(connection(), "i1").value(),
            std::optional<std::string>("v2-h"));
  EXPECT_EQ(query_conflict_source_item(connection(), "i1").value(),
            std::optional(ConflictSourceItem{"r1", "/src", "{\"a\":1}", "skills/pdf", true}));
  release();
  exec("UPDATE sources SET present = 0");
  EXPECT_EQ(query_candidate_content_hash(connection(), "i1").value(), std::nullopt);
  // The item's own flag is still 1; the absent source alone turns present to false, yet the facts
  // are returned.
  auto facts = query_conflict_source_item(connection(), "i1").value();
  ASSERT_TRUE(facts.has_value());
  EXPECT_FALSE(facts->present);
  release();
  // The source is restored first so that only the item's flag can explain the missing hash.
  exec("UPDATE sources SET present = 1");
  exec("UPDATE items SET present = 0");
  EXPECT_EQ(query_candidate_content_hash(connection(), "i1").value(), std::nullopt);
}

TEST_F(LifecycleLookupsTest, OriginSourceOfACenter) {
  EXPECT_EQ(query_center_origin_source(connection(), "c1").value(), std::nullopt);
  release();
  // The origin names only the item; the source s1 in the result comes from the item's row.
  exec("INSERT INTO origins VALUES ('c1', 'i1')");
  EXPECT_EQ(query_center_origin_source(connection(), "c1").value(),
            std::optional(CenterOriginSource{"s1", "i1"}));
}

TEST_F(LifecycleLookupsTest, ManagedEntryAndCenterEntriesKeepANullIdentityAbsent) {
  // Inserted b before a, while the list below comes back with a first, so its order is not that of
  // insertion.
  exec("INSERT INTO managed_entries VALUES ('b', 'pdf', 'c1', '/h/b/pdf', '/t', 'v2-h', NULL)");
  exec(
      "INSERT INTO managed_entries VALUES ('a', 'pdf', 'c1', '/h/a/pdf', '/t', 'v2-h', "
      "'{\"device\":1,\"inode\":2}')");
  auto entry = query_managed_entry(connection(), "b", "pdf").value();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry, (ManagedEntryLookup{"c1", "/h/b/pdf", "/t", std::nullopt}));
  EXPECT_EQ(query_managed_entry(connection(), "b", "docx").value(), std::nullopt);
  auto entries = query_center_entries(connection(), "c1").value();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].entry_path, "/h/a/pdf");
  EXPECT_EQ(entries[0].entry_identity_json,
            std::optional<std::string>("{\"device\":1,\"inode\":2}"));
  // A NULL column stays absent instead of turning into an empty text.
  EXPECT_EQ(entries[1].entry_identity_json, std::nullopt);
  EXPECT_TRUE(query_center_entries(connection(), "c2").value().empty());
}

TEST_F(LifecycleLookupsTest, AColumnOfTheWrongStorageClassFailsTheLookup) {
  // X'00' is a blob where text is expected. The row exists, so the lookup must fail and not answer
  // as if nothing had matched.
  exec("UPDATE items SET content_hash = X'00'");
  EXPECT_FALSE(query_candidate_content_hash(connection(), "i1").has_value());
}

TEST(PathsEq, ComparesPosixPathsByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Repeated and trailing slashes and an inner "." make no difference. Case, a leading slash, ".."
  // and a leading "./" do, and a backslash is an ordinary character. So "/home/u/x/../skills/pdf"
  // is not resolved to "/home/u/skills/pdf".
  const Case cases[] = {
      {"/home/u/skills/pdf", "/home/u/skills/pdf", true},
      {"/home/u/skills/pdf", "/home//u/skills/pdf", true},
      {"/home/u/skills/pdf", "/home/u/skills/pdf/", true},
      {"/home/u/skills/pdf", "/home/u/./skills/pdf", true},
      {"/home/u/skills/pdf", "/home/u/skills/PDF", false},
      {"/home/u/skills/pdf", "home/u/skills/pdf", false},
      {"/home/u/skills/pdf", "/home/u/x/../skills/pdf", false},
      {"./a", "a", false},
      {"a\\b", "a/b", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths_eq(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(PathsEq, ListsCompareInOrder) {
  using Paths = std::vector<std::filesystem::path>;
  EXPECT_TRUE(path_lists_eq(Paths{"/a", "/b/"}, Paths{"/a/", "/b"}));
  EXPECT_FALSE(path_lists_eq(Paths{"/a", "/b"}, Paths{"/b", "/a"}));
  // A list that is a prefix of the other is not equal to it, whichever elements they share.
  EXPECT_FALSE(path_lists_eq(Paths{"/a"}, Paths{"/a", "/a"}));
  EXPECT_TRUE(path_lists_eq(Paths{}, Paths{}));
}

// The comparison accepts lists of this local type, so it works by the fields and not by one fixed
// record type.
struct Reference {
  std::string subagent_id;
  std::string name;
  std::uint64_t revision = 0;
  std::vector<std::string> agent_ids;
};

TEST(EntryRecordListsEq, AgentIdOrderRevisionAndLengthMatter) {
  using List = std::vector<Reference>;
  // Each unequal list below differs from this one in a single respect, so a failure points at the
  // field that was not compared.
  const List base = {{"s1", "Rev", 2, {"a", "b"}}};
  EXPECT_TRUE(entry_record_lists_eq(base, List{{"s1", "Rev", 2, {"a", "b"}}}));
  EXPECT_FALSE(entry_record_lists_eq(base, List{{"s1", "Rev", 2, {"b", "a"}}}));
  EXPECT_FALSE(entry_record_lists_eq(base, List{{"s1", "Rev", 3, {"a", "b"}}}));
  EXPECT_FALSE(entry_record_lists_eq(base, List{{"s1", "rev", 2, {"a", "b"}}}));
  EXPECT_FALSE(entry_record_lists_eq(base, List{}));
}

}  // namespace lifecycle_lookups_test
}  // namespace corvane::lifecycle
