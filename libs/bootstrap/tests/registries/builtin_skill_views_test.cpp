// The built-in skills of the skills view, over a real state store: the built-in source and its
// items as a refresh stores them, library skills taken from them (or holding their names), and
// the store's own library lookups.
#include "corvane/bootstrap/registries/builtin_skill_views.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../support/temp_folder.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::bootstrap {
namespace builtin_skill_views_test {

using content_contracts::LibraryError;
using testing::TempFolder;

// Builds an item's id from the source's identity and the definition id, for the stored rows and
// the expected views alike. value() throws when there is no id, so pass only definition ids that
// candidate_id accepts.
std::string item_of(std::string_view definition_id) {
  return content_contracts::candidate_id(bundled_source_identity(), definition_id).value();
}

// Runs the view builder over a real store in a temporary folder. The two lookups go to the store's
// library repository and record each call, so a test can check what was looked up as well as what
// came out. A test stores its rows first and then calls views(); it may replace a lookup in
// between to make it fail.
class BuiltinViews : public ::testing::Test {
 protected:
  BuiltinViews()
      : store_(
            persistence::StateStore::open(folder_.path(), platform::create_process_host()).value()),
        library_(std::make_shared<persistence::StateStoreLibraryRepository>(store_)) {
    lookups_.library_skill_for_item = [this](std::string_view item_id) {
      ++for_item_calls_;
      return library_->center_of_item(item_id);
    };
    lookups_.library_skill_by_name = [this](std::string_view name) {
      by_name_calls_.emplace_back(name);
      return library_->center_by_name(name);
    };
  }

  template <typename... Args>
  void exec(std::string_view sql, const Args&... values) {
    // The guard holds the connection for one statement and lets it go on return, before a test
    // reads through the repository. A failed ASSERT leaves just this function, not the calling
    // test, which goes on but is marked as failed.
    auto guard = store_.lock_connection();
    ASSERT_TRUE(guard.has_value());
    auto done = guard->connection().execute(sql, values...);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  // The built-in source with these definitions in its metadata.
  void store_builtin_source(const std::string& metadata_json) {
    // The identity and revision come from the application's own functions, not from copies in the
    // test, so the row follows them if they change. It is marked present because sources() lists
    // only present ones.
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) VALUES (?1, 'bundled-skills', "
        "'bundle', 'Built-in Skills', 'bundled://skills', ?2, '{\"version\":1}', ?3, 'ready', 1)",
        bundled_source_identity(), bundled_source_revision(), metadata_json);
  }
  // A present item of the built-in source; an empty hash is stored as none.
  void store_item(const std::string& definition_id, const std::string& content_hash) {
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES (?1, ?2, 'skill', ?3, ?3, ?4, '{\"version\":1}', 1)",
        item_of(definition_id), bundled_source_identity(), definition_id, content_hash);
    exec("INSERT INTO decisions (item_id, decision) VALUES (?1, 'pending')",
         item_of(definition_id));
  }
  void store_skill(const std::string& id, const std::string& name, const std::string& hash,
                   const std::optional<std::string>& origin_definition = std::nullopt) {
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES (?1, 'skill', ?2, ?3, ?4)",
        id, name, content_contracts::name_key(name), hash);
    // The origin row is what makes a skill one taken from an item. Without it the skill only holds
    // a name, which is how the tests set up conflicts.
    if (origin_definition) {
      exec("INSERT INTO origins (center_id, item_id) VALUES (?1, ?2)", id,
           item_of(*origin_definition));
    }
  }

  std::vector<persistence::StoredSource> sources() {
    return persistence::list_present_sources(store_).value();
  }

  std::expected<std::vector<BuiltInSkillView>, LibraryError> views(
      const std::vector<catalog::SkillApplicationPlan>& library_skills = {},
      const std::set<std::string>& hidden = {}) {
    // The list stays in a local variable while the pointer found in it is used by both calls
    // below.
    const auto present = sources();
    const persistence::StoredSource* bundled = find_bundled_source(present);
    return build_builtin_skill_views(builtin_view_definitions(bundled), bundled, lookups_,
                                     library_skills, hidden);
  }

  TempFolder folder_;
  persistence::StateStore store_;
  std::shared_ptr<persistence::StateStoreLibraryRepository> library_;
  BuiltinSkillLookups lookups_;
  int for_item_calls_ = 0;
  std::vector<std::string> by_name_calls_;
};

// The parts are joined without escaping, so ids and names must not hold quotes or backslashes. The
// display name and both descriptions are made from the id, which keeps them apart from the name
// used in lookups.
std::string entry(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","displayName":"Display )" + id +
         R"(","zhCn":"中文 )" + id + R"(","en":"English )" + id + R"("})";
}

std::string metadata(const std::vector<std::string>& entries) {
  std::string text = R"({"version":1,"entries":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
  return text + "]}";
}

catalog::AgentApplicationPlan line(std::string agent, catalog::AgentEntryStateKind state) {
  catalog::AgentApplicationPlan plan;
  plan.agent.id = std::move(agent);
  plan.application.state = state;
  return plan;
}

// Two hashes of the same form that differ, so an item and a library skill can be given equal or
// changed content.
const std::string k_hash_a = "v2-" + std::string(64, 'a');
const std::string k_hash_b = "v2-" + std::string(64, 'b');

TEST_F(BuiltinViews, WithoutTheBuiltinSourceThereIsNothingToShow) {
  auto built = views();
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->empty());
  EXPECT_EQ(for_item_calls_, 0);
  EXPECT_TRUE(by_name_calls_.empty());
}

TEST_F(BuiltinViews, UnreadableStoredDefinitionsShowNothing) {
  // The entry lacks displayName, zhCn and en. Definitions that cannot be read count as none
  // instead of failing the call, and the stored item makes no difference.
  store_builtin_source(R"({"version":1,"entries":[{"id":"a","name":"A"}]})");
  store_item("a", k_hash_a);
  auto built = views();
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->empty());
  EXPECT_EQ(for_item_calls_, 0);
}

TEST_F(BuiltinViews, EachDefinitionInStoredOrderWithItsLibraryState) {
  // Eight definitions in different library states. Four are taken from their items (same, newer,
  // unhashed, elsewhere), two meet another skill with their name (conflict, decomposed), one has
  // lost its item and one is free.
  store_builtin_source(
      metadata({entry("same", "same-skill"), entry("newer", "newer-skill"),
                entry("unhashed", "unhashed-skill"), entry("conflict", "Tidy-Docs"),
                entry("missing", "missing-skill"), entry("elsewhere", "elsewhere-skill"),
                entry("free", "free-skill"), entry("decomposed", "Cafe\xCC\x81")}));
  // The std::string makes this a comparison of characters; two plain pointers would compare
  // addresses. Only newer gets the second hash, while its library skill below has the first, and
  // this difference is the available update.
  for (const char* id : {"same", "newer", "conflict", "elsewhere", "free", "decomposed"}) {
    store_item(id, id == std::string("newer") ? k_hash_b : k_hash_a);
  }
  store_item("unhashed", "");
  store_skill("center-same", "same-skill", k_hash_a, "same");
  store_skill("center-newer", "newer-skill", k_hash_a, "newer");
  store_skill("center-unhashed", "unhashed-skill", k_hash_a, "unhashed");
  // Names are compared by name key: letter case and Unicode normalisation do not matter.
  store_skill("center-tidy", "tidy-docs", k_hash_b);
  store_skill("center-cafe", "Caf\xC3\xA9", k_hash_b);
  // The definition's item is gone: the same name is no conflict, there is nothing to take.
  store_skill("center-missing", "missing-skill", k_hash_b);
  // Taken from the item, but not among the skills of this snapshot.
  store_skill("center-elsewhere", "elsewhere-skill", k_hash_a, "elsewhere");

  using State = catalog::AgentEntryStateKind;
  catalog::SkillApplicationPlan same;
  same.id = "center-same";
  same.applications = {line("claude-code", State::enabled), line("codex", State::needs_attention),
                       line("opencode", State::enabled), line("openclaw", State::unavailable)};
  catalog::SkillApplicationPlan newer;
  newer.id = "center-newer";
  newer.applications = {line("codex", State::disabled)};

  // The plans are given in the opposite order of the definitions, and one hidden id belongs to no
  // definition. Neither changes the list: its order comes from the stored metadata, and the
  // unknown id adds no view.
  auto built = views({newer, same}, {"newer", "missing", "not-a-definition"});
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_EQ(built->size(), 8u);
  std::map<std::string, BuiltInSkillView> by_id;
  std::vector<std::string> order;
  // The map makes single views easy to reach but loses their order, so the order is recorded
  // beside it.
  for (const auto& view : *built) {
    order.push_back(view.id);
    by_id[view.id] = view;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"same", "newer", "unhashed", "conflict", "missing",
                                             "elsewhere", "free", "decomposed"}));

  const BuiltInSkillView& first = by_id["same"];
  EXPECT_EQ(first.item_id, item_of("same"));
  EXPECT_EQ(first.name, "Display same");
  EXPECT_EQ(first.descriptions, (BuiltInSkillDescriptions{"中文 same", "English same"}));
  EXPECT_EQ(first.center_id, "center-same");
  // Of the four agents in the plan only the two in state enabled count as installed;
  // needs_attention and unavailable are left out.
  EXPECT_EQ(first.installed_agent_ids, (std::vector<std::string>{"claude-code", "opencode"}));
  EXPECT_FALSE(first.update_available);
  EXPECT_FALSE(first.name_conflict);
  EXPECT_EQ(first.conflicting_center_id, std::nullopt);
  EXPECT_FALSE(first.hidden);
  EXPECT_FALSE(first.source_missing);

  // Hidden, and every other field as usual.
  const BuiltInSkillView& newer_view = by_id["newer"];
  EXPECT_TRUE(newer_view.hidden);
  EXPECT_EQ(newer_view.center_id, "center-newer");
  EXPECT_TRUE(newer_view.update_available);
  EXPECT_TRUE(newer_view.installed_agent_ids.empty());

  EXPECT_EQ(by_id["unhashed"].center_id, "center-unhashed");
  EXPECT_FALSE(by_id["unhashed"].update_available);

  EXPECT_EQ(by_id["conflict"].center_id, std::nullopt);
  EXPECT_EQ(by_id["conflict"].conflicting_center_id, "center-tidy");
  EXPECT_TRUE(by_id["conflict"].name_conflict);
  EXPECT_EQ(by_id["decomposed"].conflicting_center_id, "center-cafe");
  EXPECT_TRUE(by_id["decomposed"].name_conflict);

  const BuiltInSkillView& missing = by_id["missing"];
  EXPECT_TRUE(missing.source_missing);
  EXPECT_TRUE(missing.hidden);
  EXPECT_FALSE(missing.name_conflict);
  EXPECT_EQ(missing.conflicting_center_id, std::nullopt);
  EXPECT_FALSE(missing.update_available);
  EXPECT_EQ(missing.center_id, std::nullopt);

  // The link to the library skill comes from the store lookup, the installed agents from the plans
  // passed in. A skill without a plan therefore keeps its id and shows no agents.
  EXPECT_EQ(by_id["elsewhere"].center_id, "center-elsewhere");
  EXPECT_TRUE(by_id["elsewhere"].installed_agent_ids.empty());

  const BuiltInSkillView& free = by_id["free"];
  EXPECT_EQ(free.center_id, std::nullopt);
  EXPECT_EQ(free.conflicting_center_id, std::nullopt);
  EXPECT_FALSE(free.name_conflict);
  EXPECT_FALSE(free.source_missing);

  // A name is looked up only for an item that is there and was not taken.
  EXPECT_EQ(for_item_calls_, 8);
  // Of the eight definitions four are taken and one has no item, which leaves three names in
  // stored order. They reach the lookup as written in the metadata, not as name keys.
  EXPECT_EQ(by_name_calls_, (std::vector<std::string>{"Tidy-Docs", "free-skill", "Cafe\xCC\x81"}));
}

// The library skill holds the definition's own name, so a lookup by name would find it and look
// like a conflict. Finding it by its item first is what prevents this.
TEST_F(BuiltinViews, ASkillTakenFromTheItemIsNoConflictWithItsOwnName) {
  store_builtin_source(metadata({entry("own", "own-skill")}));
  store_item("own", k_hash_a);
  store_skill("center-own", "own-skill", k_hash_a, "own");
  auto built = views();
  ASSERT_TRUE(built);
  ASSERT_EQ(built->size(), 1u);
  EXPECT_EQ((*built)[0].center_id, "center-own");
  EXPECT_FALSE((*built)[0].name_conflict);
  EXPECT_TRUE(by_name_calls_.empty());
}

TEST_F(BuiltinViews, ADefinitionIdThatNamesNoCandidateFailsTheWholeList) {
  // The first definition is valid, yet no partial list comes back once the second is refused. No
  // item is stored for the second, since item_of could not build its id either.
  store_builtin_source(metadata({entry("fine", "fine-skill"), entry("../escape", "bad")}));
  auto built = views();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(),
            "invalid content bundle: unsafe source relative path: ../escape");
}

TEST_F(BuiltinViews, ALookupFailureFailsTheWholeList) {
  store_builtin_source(metadata({entry("a", "a-skill"), entry("b", "b-skill")}));
  store_item("a", k_hash_a);
  store_item("b", k_hash_a);
  // Only the name lookup is replaced. The item lookup still asks the store and finds no skill for
  // a or b, so both go on to the name lookup, which answers the first with no skill and the second
  // with an error.
  lookups_.library_skill_by_name = [this](std::string_view name)
      -> std::expected<std::optional<persistence::CenterSnapshot>, LibraryError> {
    by_name_calls_.emplace_back(name);
    if (name == "b-skill") return std::unexpected(LibraryError::busy());
    return std::nullopt;
  };
  auto built = views();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), LibraryError::busy());
  // The lookup for a-skill had already succeeded, and its view is given up with the rest.
  EXPECT_EQ(by_name_calls_, (std::vector<std::string>{"a-skill", "b-skill"}));

  // Now the item lookup fails, the step before the name lookup. The caller gets that error
  // unchanged; it is not taken to mean that no skill was found.
  lookups_.library_skill_for_item = [](std::string_view)
      -> std::expected<std::optional<persistence::CenterSnapshot>, LibraryError> {
    return std::unexpected(LibraryError::repository("no such table: origins"));
  };
  built = views();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), LibraryError::repository("no such table: origins"));
}

}  // namespace builtin_skill_views_test
}  // namespace corvane::bootstrap
