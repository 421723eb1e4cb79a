/*
 * Runs the storing, loading and checking of subagent configuration against a state store opened in
 * a temporary root. Store-backed tests build a mutation from before and after sides, then either
 * commit it or only check it. A commit needs a prepared journal entry under the same id, so the
 * fixture's helper journals first and applies second. Results are read back through the load
 * functions or with SQL on a raw connection, which also shows the journal state. The equality test
 * at the end needs no store.
 */
#include "corvane/lifecycle/subagents/subagent_store.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/testing/temp_root.hpp"

namespace corvane::lifecycle {
namespace subagent_store_test {

using content_contracts::NativeConfigContent;
using content_contracts::Subagent;
using content_contracts::SubagentInstallation;
using content_contracts::SubagentInstallationChange;

// Equal to the default id of `commit`, so `entry_state()` without an argument reads the entry that
// a default commit journaled. Change both together.
constexpr const char* entry_id = "0190c3d2-0000-7000-8000-0000000000a1";

// Members are given as skill name keys such as "lint", not as center ids; the strings are taken by
// value so they can be moved into the result.
Subagent subagent(std::string id, std::string name, std::uint64_t revision = 1,
                  std::vector<std::string> members = {}) {
  Subagent value{std::move(id), std::move(name), "describes", "acts", revision, {}};
  for (auto& member : members) value.members.push_back({std::move(member)});
  return value;
}

// `home` is copied, not moved, because the file path is built from it afterwards. The path and
// content do not depend on the agent: installations for codex and claude with the default home
// both hold /home/u/.codex/config.toml and differ only in `agent_id`.
SubagentInstallation installation(std::string subagent_id, std::string agent_id,
                                  std::string home = "/home/u") {
  return SubagentInstallation{
      std::move(subagent_id),
      std::move(agent_id),
      1,
      home,
      {{home + "/.codex/config.toml",
        NativeConfigContent::json_entry({"agents", "helper"}, json::Value("on"))}}};
}

// An empty before side with a filled after side means creation. Deletion is the reverse, and an
// update fills both.
persistence::SubagentChange create(Subagent after) {
  return persistence::SubagentChange{std::nullopt, std::move(after)};
}
SubagentInstallationChange install(SubagentInstallation after) {
  return SubagentInstallationChange{std::nullopt, std::move(after)};
}

class SubagentStoreTest : public persistence::test_support::TempRootTest {
 protected:
  void SetUp() override {
    // The base goes first because `root_`, which the open below uses, belongs to it.
    persistence::test_support::TempRootTest::SetUp();
    auto opened = persistence::StateStore::open(root_, platform::create_process_host());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_.emplace(std::move(*opened));
    auto connection = raw_connection();
    // Subagent members refer to these rows through `normalized_name`, so tests can use the members
    // "code review" and "lint"; any other member has no skill behind it.
    ASSERT_TRUE(connection.execute_batch(
        "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES"
        "('center-review', 'skill', 'Code Review', 'code review', 'v2-a'),"
        "('center-lint', 'skill', 'Lint', 'lint', 'v2-b');"));
  }

  // Journals and commits `mutation` as one configure_subagents change.
  base::MessageResult<void> commit(const persistence::SubagentMutation& mutation,
                                   std::string id = "0190c3d2-0000-7000-8000-0000000000a1") {
    // The entry has to exist before the commit, which refuses an id without a prepared entry. The
    // separate text "journal failed" keeps a failure here from passing as one of the store's own
    // error codes.
    if (!persistence::insert_subagent_mutation(*store_, id, "{}"))
      return std::unexpected("journal failed");
    return commit_subagent_configuration(*store_, mutation, id);
  }

  std::int64_t count(std::string_view sql) {
    auto connection = raw_connection();
    return persistence::test_support::scalar(connection, sql);
  }

  // Gives "none" when the query yields no value, so a missing entry shows up as a plain mismatch
  // in the comparing test.
  std::string entry_state(std::string_view id = entry_id) {
    auto connection = raw_connection();
    auto state = connection.query_row("SELECT state FROM mutations WHERE id = ?1",
                                      persistence::read_first_column<std::string>, std::string(id));
    return state.value_or("none");
  }

  // A failed load is recorded as a test failure, but the test goes on with an empty state, since a
  // function that returns a value cannot use ASSERT.
  persistence::SubagentsState load() {
    auto state = load_subagents(*store_);
    EXPECT_TRUE(state.has_value()) << state.error();
    return state.value_or(persistence::SubagentsState{});
  }

  // Two subagents, Helper installed in codex and claude.
  void store_helper() {
    // Committed under its own id, ending in f0, so that a later commit with the default id or with
    // the ids of the refusal cases does not meet an entry already there.
    persistence::SubagentMutation mutation;
    mutation.subagents = {create(subagent("s-helper", "Helper", 2, {"lint"}))};
    mutation.installations = {install(installation("s-helper", "codex")),
                              install(installation("s-helper", "claude"))};
    ASSERT_TRUE(commit(mutation, "0190c3d2-0000-7000-8000-0000000000f0"));
  }

  std::optional<persistence::StateStore> store_;
};

TEST_F(SubagentStoreTest, AnEmptyStoreLoadsEmptyLists) {
  const persistence::SubagentsState state = load();
  EXPECT_TRUE(state.subagents.empty());
  EXPECT_TRUE(state.installations.empty());
  EXPECT_TRUE(list_subagents_using_center(*store_, "center-review")->empty());
  EXPECT_TRUE(list_subagents_using_center(*store_, "no-such-center")->empty());
}

// The input is deliberately out of order: "beta" comes before "Alpha" and "lint" before "code
// review". Loading returns Alpha first, sorts the members of beta, and lists the installation of
// s-1 before that of s-2.
TEST_F(SubagentStoreTest, CommitStoresTheRowsAndLoadsThemInNameKeyOrder) {
  persistence::SubagentMutation mutation;
  mutation.subagents = {create(subagent("s-2", "beta", 1, {"lint", "code review"})),
                        create(subagent("s-1", "Alpha", 4))};
  mutation.installations = {install(installation("s-2", "codex")),
                            install(installation("s-1", "claude"))};
  ASSERT_TRUE(commit(mutation));
  EXPECT_EQ(entry_state(), "committed");

  const persistence::SubagentsState state = load();
  ASSERT_EQ(state.subagents.size(), 2u);
  EXPECT_EQ(state.subagents[0], subagent("s-1", "Alpha", 4));
  EXPECT_EQ(state.subagents[1], subagent("s-2", "beta", 1, {"code review", "lint"}));
  ASSERT_EQ(state.installations.size(), 2u);
  EXPECT_EQ(state.installations[0], installation("s-1", "claude"));
  EXPECT_EQ(state.installations[1], installation("s-2", "codex"));
}

// The cases go straight to the commit without a prior check, so the commit itself has to refuse
// them. Comparing the whole state with `before` also catches a partial write, such as the first of
// two subagents being kept when the second fails.
TEST_F(SubagentStoreTest, ARefusedWriteStoresNothingAndLeavesTheEntryPrepared) {
  store_helper();
  const persistence::SubagentsState before = load();
  struct Case {
    const char* name;
    persistence::SubagentMutation mutation;
  };
  // "Reviewer" and "reviewer" have different ids but fold to the same name key.
  persistence::SubagentMutation same_key;
  same_key.subagents = {create(subagent("s-a", "Reviewer")), create(subagent("s-b", "reviewer"))};
  persistence::SubagentMutation missing_skill;
  missing_skill.subagents = {create(subagent("s-a", "Writer", 1, {"no such skill"}))};
  // Deletes Helper but removes only its codex installation, so the claude one would be left
  // without a subagent.
  persistence::SubagentMutation orphaned_installation;
  orphaned_installation.subagents = {
      persistence::SubagentChange{subagent("s-helper", "Helper", 2, {"lint"}), std::nullopt}};
  orphaned_installation.installations = {
      SubagentInstallationChange{installation("s-helper", "codex"), std::nullopt}};
  persistence::SubagentMutation neither_side;
  neither_side.installations = {SubagentInstallationChange{}};
  const std::vector<Case> cases = {
      {"two names with one key", same_key},
      {"member without a skill", missing_skill},
      {"deleted subagent keeps an installation", orphaned_installation},
      {"installation change without sides", neither_side}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets an entry of its own, because a refused one stays in the journal as prepared.
    // One digit is appended, giving ids ending in 0 to 3; an eleventh case would make the id too
    // long for a UUID.
    const std::string id = "0190c3d2-0000-7000-8000-00000000000" + std::to_string(n++);
    auto result = commit(c.mutation, id);
    ASSERT_FALSE(result.has_value()) << c.name;
    // Either code is accepted, since the cases are refused for different reasons; a "journal
    // failed" from the helper would not pass.
    EXPECT_TRUE(result.error() == "subagent_storage_failed" ||
                result.error() == "subagent_state_invalid")
        << c.name << ": " << result.error();
    EXPECT_EQ(entry_state(id), "prepared") << c.name;
    EXPECT_EQ(load(), before) << c.name;
  }
}

// The counterpart of the orphaned case above: with both installations listed, the deletion goes
// through. The before sides repeat exactly what `store_helper` stored.
TEST_F(SubagentStoreTest, DeletingASubagentWithAllItsInstallationsSucceeds) {
  store_helper();
  persistence::SubagentMutation mutation;
  mutation.subagents = {
      persistence::SubagentChange{subagent("s-helper", "Helper", 2, {"lint"}), std::nullopt}};
  mutation.installations = {
      SubagentInstallationChange{installation("s-helper", "codex"), std::nullopt},
      SubagentInstallationChange{installation("s-helper", "claude"), std::nullopt}};
  // The check has to precede the commit; afterwards the before sides would no longer match the
  // stored state.
  ASSERT_TRUE(check_subagent_configuration(*store_, mutation));
  ASSERT_TRUE(commit(mutation));
  EXPECT_EQ(count("SELECT COUNT(*) FROM subagents"), 0);
  // The mutation names no member rows, yet the one linking Helper to "lint" must go with its
  // subagent.
  EXPECT_EQ(count("SELECT COUNT(*) FROM subagent_skills"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subagent_installations"), 0);
}

// Calls the store function directly, because the fixture's `commit` would journal an entry first
// and hide both refusals.
TEST_F(SubagentStoreTest, CommitMarksOnlyItsOwnPreparedEntry) {
  persistence::SubagentMutation mutation;
  mutation.subagents = {create(subagent("s-a", "Writer"))};
  // No entry at all: nothing is stored.
  EXPECT_EQ(commit_subagent_configuration(*store_, mutation, entry_id).error(),
            "subagent_state_invalid");
  EXPECT_EQ(count("SELECT COUNT(*) FROM subagents"), 0);
  // An entry that recovery already rolled back is not revived.
  ASSERT_TRUE(persistence::insert_subagent_mutation(*store_, entry_id, "{}"));
  ASSERT_TRUE(persistence::update_native_mutation_state(*store_, entry_id, "rolled_back"));
  EXPECT_EQ(commit_subagent_configuration(*store_, mutation, entry_id).error(),
            "subagent_state_invalid");
  EXPECT_EQ(entry_state(), "rolled_back");
  EXPECT_EQ(count("SELECT COUNT(*) FROM subagents"), 0);
}

// Only the codex row is damaged and the claude row stays readable, yet both queries fail as a
// whole instead of returning the readable part.
TEST_F(SubagentStoreTest, AnUnreadableInstallationFailsEveryLoad) {
  store_helper();
  auto connection = raw_connection();
  ASSERT_TRUE(
      connection.execute("UPDATE subagent_installations SET configuration_json = 'not json' WHERE "
                         "agent_id = 'codex'"));
  EXPECT_EQ(load_subagents(*store_).error(), "subagent_state_invalid");
  EXPECT_EQ(list_subagents_using_center(*store_, "center-lint").error(), "subagent_state_invalid");
}

// All cases run in turn against the same stored Helper at revision 2 with two installations. They
// rely on the check writing nothing: an applied change would alter what later cases are compared
// with.
TEST_F(SubagentStoreTest, ChecksAChangeAgainstTheStoredState) {
  store_helper();
  const Subagent helper = subagent("s-helper", "Helper", 2, {"lint"});
  SubagentInstallation codex = installation("s-helper", "codex");
  SubagentInstallation claude = installation("s-helper", "claude");

  struct Case {
    const char* name;
    persistence::SubagentMutation mutation;
    // Empty means the check must accept the mutation; otherwise the error must match exactly.
    std::optional<std::string> error;
  };
  // Lets each table row fill in only the fields it is about; the rest of the mutation stays empty.
  auto with = [](auto edit) {
    persistence::SubagentMutation m;
    edit(m);
    return m;
  };
  // Revision 3 against the stored 2, with everything else equal, so the revision alone makes it
  // stale.
  Subagent raised = helper;
  raised.revision = 3;
  // "HELPER" has the same key as the stored "Helper". The update is accepted because the key
  // belongs to the subagent being updated.
  Subagent renamed_case = helper;
  renamed_case.name = "HELPER";
  renamed_case.revision = 3;
  // Spelled differently but the same location: the doubled and trailing slashes and the "." step
  // must not make the before side stale.
  SubagentInstallation moved_home = codex;
  moved_home.home_path = "/home/u//";
  moved_home.files[0].path = "/home/u/./.codex//config.toml";
  SubagentInstallation other_agent = codex;
  other_agent.agent_id = "opencode";
  SubagentInstallation older = codex;
  older.revision = 0;
  const std::vector<Case> cases = {
      {"observed as stored", with([&](auto& m) { m.observed_subagents = {helper}; }), std::nullopt},
      {"observed revision raised elsewhere",
       with([&](auto& m) { m.observed_subagents = {raised}; }), "subagent_state_stale"},
      {"observed but unknown", with([&](auto& m) { m.observed_subagents = {subagent("x", "X")}; }),
       "subagent_state_stale"},
      {"installation set in stored order", with([&](auto& m) {
         // Claude before codex is the stored order, although `store_helper` lists codex first.
         m.installation_sets["s-helper"] = {claude, codex};
       }),
       std::nullopt},
      {"installation set misses one",
       with([&](auto& m) { m.installation_sets["s-helper"] = {claude}; }), "subagent_state_stale"},
      {"empty set of a subagent with installations",
       with([&](auto& m) { m.installation_sets["s-helper"] = {}; }), "subagent_state_stale"},
      {"empty set of a subagent without", with([&](auto& m) { m.installation_sets["s-x"] = {}; }),
       std::nullopt},
      {"create over an existing id", with([&](auto& m) { m.subagents = {create(helper)}; }),
       "subagent_state_stale"},
      {"update from an outdated definition", with([&](auto& m) {
         m.subagents = {persistence::SubagentChange{raised, helper}};
       }),
       "subagent_state_stale"},
      {"update that changes only letter case", with([&](auto& m) {
         m.subagents = {persistence::SubagentChange{helper, renamed_case}};
       }),
       std::nullopt},
      {"update that changes the id", with([&](auto& m) {
         // Both sides are valid by themselves, but the after side brings a new id with the name
         // key that s-helper holds, and this is reported as a name conflict, not as stale.
         m.subagents = {persistence::SubagentChange{helper, subagent("s-new", "Helper")}};
       }),
       "subagent_name_conflict"},
      {"new name with a stored name's key",
       with([&](auto& m) { m.subagents = {create(subagent("s-new", "helper"))}; }),
       "subagent_name_conflict"},
      {"change without sides",
       with([&](auto& m) { m.subagents = {persistence::SubagentChange{}}; }),
       "subagent_state_invalid"},
      {"installation paths compared as paths", with([&](auto& m) {
         m.installations = {SubagentInstallationChange{moved_home, codex}};
       }),
       std::nullopt},
      {"installation before outdated", with([&](auto& m) {
         m.installations = {SubagentInstallationChange{older, codex}};
       }),
       "subagent_state_stale"},
      {"installation created twice", with([&](auto& m) { m.installations = {install(codex)}; }),
       "subagent_state_stale"},
      {"installation after names another agent", with([&](auto& m) {
         // The before side matches the store, so the refusal comes from the two sides naming
         // different agents; moving an installation to another agent is not an update.
         m.installations = {SubagentInstallationChange{codex, other_agent}};
       }),
       "subagent_state_invalid"},
      {"installation change without sides",
       with([&](auto& m) { m.installations = {SubagentInstallationChange{}}; }),
       "subagent_state_invalid"},
  };
  for (const auto& c : cases) {
    auto result = check_subagent_configuration(*store_, c.mutation);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
    }
  }
}

// The lookup takes a center id, while members hold name keys. Linter uses another skill and must
// not appear, and the agents come back as claude, codex although they were installed the other way
// round.
TEST_F(SubagentStoreTest, ListsTheSubagentsThatUseASkillByItsNameKey) {
  persistence::SubagentMutation mutation;
  mutation.subagents = {create(subagent("s-r", "Reviewer", 5, {"code review"})),
                        create(subagent("s-l", "Linter", 1, {"lint"}))};
  mutation.installations = {install(installation("s-r", "codex")),
                            install(installation("s-r", "claude"))};
  ASSERT_TRUE(commit(mutation));
  // Renaming the skill to another spelling of the same key keeps the reference.
  auto connection = raw_connection();
  // Only the display name changes; `normalized_name` stays "code review", the key that Reviewer's
  // member carries.
  ASSERT_TRUE(
      connection.execute("UPDATE centers SET name = 'CODE REVIEW' WHERE id = 'center-review'"));
  auto references = list_subagents_using_center(*store_, "center-review");
  ASSERT_TRUE(references.has_value()) << references.error();
  ASSERT_EQ(references->size(), 1u);
  EXPECT_EQ((*references)[0],
            (RemovalSubagentReference{"s-r", "Reviewer", 5, {"claude", "codex"}}));
  // Compares the encoded text literally, so renaming or reordering a field of the record fails
  // here.
  EXPECT_EQ(*persistence::encode_stored_record((*references)[0]),
            R"({"subagentId":"s-r","name":"Reviewer","revision":5,"agentIds":["claude","codex"]})");
}

TEST_F(SubagentStoreTest, APoisonedLockIsReportedAsTheRepositoryFailure) {
  {
    // The inner scope releases the guard before the store is called again, since those calls need
    // the same connection; the poisoning outlasts the guard.
    auto guard = store_->lock_connection();
    ASSERT_TRUE(guard.has_value());
    guard->poison();
  }
  const std::string poisoned = "library repository failed: database lock is poisoned";
  EXPECT_EQ(load_subagents(*store_).error(), poisoned);
  // No entry is journaled under this id, which would otherwise give "subagent_state_invalid", so
  // the lock failure has to be reported ahead of the entry check.
  EXPECT_EQ(
      commit_subagent_configuration(*store_, persistence::SubagentMutation{}, entry_id).error(),
      poisoned);
  EXPECT_EQ(check_subagent_configuration(*store_, persistence::SubagentMutation{}).error(),
            poisoned);
}

// Covers the comparisons directly: list order and length count, while a path that differs only by
// a "." step is still equal.
TEST(SubagentEquality, InstallationListsCompareInOrderAndPathsAsPaths) {
  const SubagentInstallation a = installation("s", "codex");
  SubagentInstallation same = a;
  same.files[0].path = "/home/u/.codex/./config.toml";
  SubagentInstallation other_value = a;
  other_value.files[0].content =
      NativeConfigContent::json_entry({"agents", "helper"}, json::Value(1));
  // The integer 1 and the floating-point 1.0 must stay different values, even though they are
  // numerically equal.
  SubagentInstallation float_value = a;
  float_value.files[0].content =
      NativeConfigContent::json_entry({"agents", "helper"}, json::Value(1.0));
  const SubagentInstallation b = installation("s", "claude");
  EXPECT_TRUE(installation_lists_eq(std::vector{a, b}, std::vector{same, b}));
  EXPECT_FALSE(installation_lists_eq(std::vector{a, b}, std::vector{b, a}));
  EXPECT_FALSE(installation_lists_eq(std::vector{a}, std::vector{a, b}));
  EXPECT_FALSE(installation_eq(a, other_value));
  EXPECT_FALSE(installation_eq(other_value, float_value));
  // Letter case counts for equality, unlike for name keys, so a change from "A" to "a" is still
  // seen as a change.
  EXPECT_FALSE(subagent_eq(subagent("s", "A"), subagent("s", "a")));
}

}  // namespace subagent_store_test
}  // namespace corvane::lifecycle
