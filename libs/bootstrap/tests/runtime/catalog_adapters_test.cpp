/*
 * Runs the catalog adapters, which replace, read, measure and remove managed skills, against a
 * real store, together with the library lookup, the refusal of built-in candidates and the event
 * filter. Tests seed skills, sources, items and origins partly by direct SQL, call an adapter, and
 * then judge both its result and the rows left behind. Replacements are expected to keep versions
 * and move the origin; removals either delete a whole skill or hand one item back through a
 * library port that records the call. Tests whose calls really change the library take the
 * mutation lock first, and those that need a working git are skipped without it.
 */
#include "corvane/bootstrap/runtime/catalog_adapters.hpp"

#include <gtest/gtest.h>

#include "../support/runtime_world.hpp"
#include "corvane/bootstrap/runtime/builtin_source.hpp"
#include "corvane/bootstrap/runtime/library_lookup.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"

namespace corvane::bootstrap {
namespace {

using persistence::UnmanagedDecision;
using testing::RuntimeWorld;
using testing::skill_text;
using testing::write_file;

// The store's library port, with the releases of shared origins recorded instead: those are the
// discovery service's own one-item release.
class RecordingLibrary final : public discovery::LibraryPort {
 public:
  // Builds a store-backed port that answers the lookups, so the adapters decide between removal
  // and release on real origin counts.
  explicit RecordingLibrary(persistence::StateStore store)
      : store_(std::make_shared<persistence::StateStoreLibraryRepository>(std::move(store))) {}

  // Tells the batch which skill an item belongs to; an empty answer is the case of an item without
  // a skill.
  LibraryResult<std::optional<persistence::CenterSnapshot>> find_item_center(
      std::string_view item_id) override {
    return store_.find_item_center(item_id);
  }
  // The deciding number for a removal: a skill with one origin goes as a whole, one with more
  // loses just the item.
  LibraryResult<std::uint64_t> count_center_origins(std::string_view center_id) override {
    return store_.count_center_origins(center_id);
  }
  // Notes the call and reports success without touching the store. After a batch the origin rows
  // of a shared skill are therefore still there, and tests must look at the released list to see
  // that the item was given back.
  LibraryResult<void> remove_managed_item(std::string_view item_id,
                                          UnmanagedDecision decision) override {
    released.emplace_back(item_id, decision);
    return {};
  }
  LibraryResult<persistence::SourceRemovalPlan> list_item_origins(
      std::string_view item_id) override {
    return store_.list_item_origins(item_id);
  }

  // Kept in call order with the decision passed along, so one comparison covers which items were
  // released, how often and with what decision.
  std::vector<std::pair<std::string, UnmanagedDecision>> released;

 private:
  discovery::StoreLibraryPort store_;
};

class CatalogAdaptersTest : public ::testing::Test {
 protected:
  // The initializers depend on each other in declaration order: open() uses world_ and host_, the
  // catalog uses store_, and the git search uses host_. The search gets a fixed PATH of two system
  // folders, so the developer's own PATH does not influence it.
  CatalogAdaptersTest()
      : host_(platform::create_process_host()),
        store_(open()),
        catalog_(std::make_shared<lifecycle::StateStoreCatalogPort>(
            store_, lifecycle::recovery::default_cleanup_checks(store_).leftovers)),
        git_(agent_detection::discover_system_git(
            host_, agent_detection::EnvironmentView::fixed({{"PATH", "/usr/bin:/bin"}}))) {}

  persistence::StateStore open() {
    auto store = persistence::StateStore::open(world_.data(), host_);
    if (!store) throw std::runtime_error("store did not open");
    // Makes claude-code the one active agent. Tests rely on this: an agent_applications row for
    // codex then ties a skill to an inactive agent and blocks its change.
    store->with_active_agents({"claude-code"});
    return std::move(*store);
  }

  // The adapters change the library for callers that hold mutation.lock, as the discovery
  // service's decisions and source removal do; the tests hold it the same way.
  auto hold_mutation_lock() {
    // Keep the result in a named local for the whole test, as the lock has to be held while the
    // adapters write.
    auto lock = store_.acquire_mutation_lock();
    if (!lock) throw std::runtime_error("mutation.lock is held elsewhere");
    return std::move(*lock);
  }

  // Builds fresh adapters for each call, so nothing carries over between calls except through the
  // store and catalog. Passing false hands over a null git locator, which stands for a runtime
  // without git.
  CatalogAdapters adapters(bool with_git = true) const {
    return CatalogAdapters(catalog_, store_, with_git ? git_ : nullptr);
  }

  // A source with one item per name, each the origin of the given center when one is named.
  void add_source(const std::string& source_id,
                  const std::vector<std::pair<std::string, std::string>>& items,
                  const std::string& provider = "local-directory") {
    // Parameter ?1 fills both id and provider_key, so each source id gives a distinct key. The
    // provider is a parameter because the built-in check depends on it.
    world_.exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES (?1, ?2, ?1, 'Team', '/team', 'r1', '{}', '{}', 'ready', 1)",
        source_id, provider);
    for (const auto& [item_id, center_id] : items) {
      // The item id doubles as name and relative path, which keeps items of one source apart
      // without more arguments.
      world_.exec(
          "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
          "read_token_json, present) VALUES (?1, ?2, 'skill', ?1, ?1, '', '{}', 1)",
          item_id, source_id);
      // An empty center id makes a candidate: {"item-new", ""} gets the decision "pending" and no
      // origin, while {"item-old", "skill-1"} gets "managed" and an origins row. The named skill
      // should have been added beforehand.
      world_.exec("INSERT INTO decisions (item_id, decision) VALUES (?1, ?2)", item_id,
                  std::string(center_id.empty() ? "pending" : "managed"));
      if (center_id.empty()) continue;
      world_.exec("INSERT INTO origins (center_id, item_id) VALUES (?1, ?2)", center_id, item_id);
    }
  }

  // Throws both when loading fails and when the skill does not exist. The snapshot is a copy, so
  // call this again after a change; an older one still carries the previous artifact hash.
  persistence::CenterSnapshot center(const std::string& id) {
    auto loaded = catalog_->load_center(id);
    if (!loaded || !*loaded) throw std::runtime_error("center is gone");
    return **loaded;
  }

  // The first column of the first row as text.
  std::string count(const std::string& sql) {
    // Takes the query without its leading SELECT and wraps it as a subquery: "COUNT(*) FROM
    // centers" becomes SELECT CAST((SELECT COUNT(*) FROM centers) AS TEXT). That is why results
    // are compared with strings such as "2", and why group_concat and plain columns work as well.
    return world_.text("SELECT CAST((SELECT " + sql + ") AS TEXT)");
  }

  // A candidate's content: its origin names the candidate item.
  persistence::ContentBundle bundle(const std::string& name, const std::string& body,
                                    const std::string& item_id = "item-new") {
    // The default item id matches the "item-new" candidate that the replacement tests seed; the
    // origin checks depend on the two agreeing.
    return persistence::new_content_bundle(name, item_id,
                                           {{"SKILL.md", skill_text(name, body), false}}, {});
  }

  // The order of these members matters: each later one is built from earlier ones, and reverse
  // destruction keeps world_, with the data folder, alive until the store is gone.
  RuntimeWorld world_;
  platform::ProcessOwner host_;
  persistence::StateStore store_;
  std::shared_ptr<lifecycle::StateStoreCatalogPort> catalog_;
  std::shared_ptr<agent_detection::SystemGitLocator> git_;
};

TEST_F(CatalogAdaptersTest, AReplacementCarriesTheSkillsStoredNameAndIsAVersion) {
  if (!git_->current()) GTEST_SKIP() << "git is not installed";
  auto lock = hold_mutation_lock();
  world_.add_skill("skill-1", "Review");
  add_source("source-1", {{"item-old", "skill-1"}, {"item-new", ""}});
  // "  review " differs from the stored "Review" in spaces and case. It has to count as the same
  // name, yet the skill keeps its stored spelling and does not take over the candidate's.
  auto replaced = adapters().replace_center_content("skill-1", bundle("  review ", "New text."));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(replaced->center.name, "Review");
  // The center is loaded again because the replacement changed its artifact hash; a snapshot from
  // before would point at the old content.
  auto stored = adapters().read_center_content(center("skill-1"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->name, "Review");
  EXPECT_NE(stored->files.at(0).bytes.find("New text."), std::string::npos);
  // The replacement itself is recorded once. Nobody edited the stored content beforehand, so no
  // separate version for such edits may appear.
  EXPECT_EQ(count("COUNT(*) FROM content_versions WHERE reason = 'conflict_resolution'"), "1");
  EXPECT_EQ(count("COUNT(*) FROM content_versions WHERE reason = 'center_changes'"), "0");
  // The candidate whose content the skill now holds is its origin.
  EXPECT_EQ(count("group_concat(item_id) FROM origins WHERE center_id = 'skill-1'"), "item-new");
}

TEST_F(CatalogAdaptersTest, ContentEditedInPlaceIsKeptAsAVersionBeforeItIsReplaced) {
  if (!git_->current()) GTEST_SKIP() << "git is not installed";
  auto lock = hold_mutation_lock();
  world_.add_skill("skill-1", "Review");
  add_source("source-1", {{"item-new", ""}});
  auto path = catalog_->artifact_path(center("skill-1").artifact_hash);
  ASSERT_TRUE(path.has_value());
  // Writes straight into the stored artifact's folder, behind the catalog's back, so the files no
  // longer match the content the skill was recorded with.
  write_file(*path / "SKILL.md", skill_text("Review", "Edited through an agent."));

  auto replaced = adapters().replace_center_content("skill-1", bundle("Review", "New text."));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  // Two versions this time: the edited text, which would otherwise be lost, and then the
  // replacement.
  EXPECT_EQ(count("COUNT(*) FROM content_versions WHERE reason = 'center_changes'"), "1");
  EXPECT_EQ(count("COUNT(*) FROM content_versions WHERE reason = 'conflict_resolution'"), "1");
  // Checks the order as well as the counts. Two versions may share a created_at value, so rowid
  // breaks the tie in order of insertion.
  EXPECT_EQ(count("reason FROM content_versions WHERE reason IN ('center_changes', "
                  "'conflict_resolution') ORDER BY created_at, rowid LIMIT 1"),
            "center_changes");
}

TEST_F(CatalogAdaptersTest, AReplacementIsRefusedBeforeAnythingChanges) {
  world_.add_skill("skill-1", "Review");
  // Taken before the refused calls and compared after the loop, to show that none of them changed
  // which content the skill points to.
  const std::string hash = center("skill-1").artifact_hash;
  struct Case {
    std::string name;
    std::string center_id;
    persistence::ContentBundle replacement;
    bool with_git;
    std::string message;
  };
  // Each case breaks one condition: the skill is unknown, the names differ, or there is no git
  // locator. The test has no skip for a missing git, so the first two refusals must come out the
  // same whether or not git is installed.
  const Case cases[] = {
      {"unknown skill", "nope", bundle("Review", "x"), true, "Skill was not found: nope"},
      {"other name", "skill-1", bundle("Refactor", "x"), true, std::string(k_replacement_mismatch)},
      {"no git, same content", "skill-1", bundle("Review", "Does Review things."), false,
       std::string(k_replacement_requires_git)},
  };
  // The public code is "library_failed" for each case, so the message is what tells them apart. It
  // is searched for as a part, which leaves room for text around it.
  for (const auto& c : cases) {
    auto refused = adapters(c.with_git).replace_center_content(c.center_id, c.replacement);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().public_code(), "library_failed") << c.name;
    EXPECT_NE(refused.error().message().find(c.message), std::string::npos)
        << c.name << ": " << refused.error().message();
  }
  EXPECT_EQ(center("skill-1").artifact_hash, hash);
}

TEST_F(CatalogAdaptersTest, AReplacementForAnInactiveAgentsSkillNamesTheAgents) {
  world_.add_skill("skill-1", "Review");
  // codex is not among the active agents set in open(), so this row alone is enough to block the
  // replacement. The error must carry the agent's id, so that the user can be told which one is in
  // the way.
  world_.exec(
      "INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) "
      "VALUES ('skill-1', 'codex', 'x')");
  auto refused = adapters().replace_center_content("skill-1", bundle("Review", "x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), LibraryError::agent_extensions_inactive({"codex"}));
}

TEST_F(CatalogAdaptersTest, ReadingContentThatIsNotStoredIsCenterContentMissing) {
  world_.add_skill("skill-1", "Review");
  persistence::CenterSnapshot gone = center("skill-1");
  // Points a copy of the snapshot at a hash under which nothing was stored. The database row stays
  // intact, so what is tested is missing content, not a missing skill.
  gone.artifact_hash = "v2-" + std::string(64, 'a');
  auto read = adapters().read_center_content(gone);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), LibraryError::repository("center_content_missing"));
  // Measuring takes the hash and not a snapshot. It fails when the content is absent, and for
  // untouched content gives back the hash it was asked about.
  EXPECT_FALSE(adapters().measure_center_content(gone.artifact_hash).has_value());
  auto measured = adapters().measure_center_content(center("skill-1").artifact_hash);
  ASSERT_TRUE(measured.has_value());
  EXPECT_EQ(*measured, center("skill-1").artifact_hash);
}

TEST_F(CatalogAdaptersTest, ABatchRemovesWholeSkillsAndReleasesSharedOrigins) {
  auto lock = hold_mutation_lock();
  world_.add_skill("solo", "Solo");
  world_.add_skill("shared", "Shared");
  // Sets up both outcomes: "solo" has one origin, while "shared" has two, item-a and item-b.
  add_source("source-1", {{"item-solo", "solo"}, {"item-a", "shared"}, {"item-b", "shared"}});
  RecordingLibrary library(store_);

  // item-solo is the last origin of its skill, so the adapters delete the skill themselves and
  // store the decision passed in, "ignored". item-a leaves item-b behind, so its release goes
  // through the library port and the skill stays.
  auto report = adapters().remove_managed_items(
      library, {{"item-solo", UnmanagedDecision::ignored}, {"item-a", UnmanagedDecision::pending}});
  EXPECT_TRUE(report.has_value()) << report.error().error.message();
  EXPECT_EQ(count("COUNT(*) FROM centers WHERE id = 'solo'"), "0");
  EXPECT_EQ(count("decision FROM decisions WHERE item_id = 'item-solo'"), "ignored");
  // The skill with another origin stays; only the item is given back.
  EXPECT_EQ(count("COUNT(*) FROM centers WHERE id = 'shared'"), "1");
  // item-solo must not show up here: a skill removed whole is not released a second time through
  // the port.
  EXPECT_EQ(library.released, (std::vector<std::pair<std::string, UnmanagedDecision>>{
                                  {"item-a", UnmanagedDecision::pending}}));
  // An empty batch is a success with nothing to do.
  EXPECT_TRUE(adapters().remove_managed_items(library, {}).has_value());
}

TEST_F(CatalogAdaptersTest, ABlockedEntryStopsTheBatchBeforeAnythingIsRemoved) {
  world_.add_skill("first", "First");
  world_.add_skill("second", "Second");
  // The blocked skill belongs to the second entry on purpose. item-1 could be removed by itself,
  // so its survival shows that the whole batch is checked for blocks before the first removal.
  add_source("source-1", {{"item-1", "first"}, {"item-2", "second"}, {"item-3", ""}});
  world_.exec(
      "INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) "
      "VALUES ('second', 'codex', 'x')");
  RecordingLibrary library(store_);

  auto report = adapters().remove_managed_items(library, {{"item-1", UnmanagedDecision::pending},
                                                          {"item-2", UnmanagedDecision::pending},
                                                          {"item-3", UnmanagedDecision::pending}});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().error, LibraryError::agent_extensions_inactive({"codex"}));
  EXPECT_EQ(report.error().failed_item_id, "item-2");
  EXPECT_TRUE(report.error().removed_item_ids.empty());
  // The entries before and after the failed one are both pending, as nothing was done; the failed
  // item is left out of the list. item-3 has no skill at all, but the block on item-2 is what gets
  // reported.
  EXPECT_EQ(report.error().pending_item_ids, (std::vector<std::string>{"item-1", "item-3"}));
  EXPECT_EQ(count("COUNT(*) FROM centers"), "2");
}

TEST_F(CatalogAdaptersTest, AnEntryWithoutASkillFailsTheRemovalAfterTheOnesBeforeIt) {
  auto lock = hold_mutation_lock();
  world_.add_skill("first", "First");
  world_.add_skill("third", "Third");
  // item-2 has no origin, so it belongs to no skill. Unlike an inactive agent, this does not stop
  // the batch up front but comes up when its turn arrives.
  add_source("source-1", {{"item-1", "first"}, {"item-2", ""}, {"item-3", "third"}});
  RecordingLibrary library(store_);

  auto report = adapters().remove_managed_items(library, {{"item-1", UnmanagedDecision::pending},
                                                          {"item-2", UnmanagedDecision::pending},
                                                          {"item-3", UnmanagedDecision::pending}});
  ASSERT_FALSE(report.has_value());
  const auto& failure = report.error();
  EXPECT_EQ(failure.error.public_code(), "skill_not_found");
  EXPECT_EQ(
      failure.error.message().find("managed Skill was not found for item-2") != std::string::npos,
      true)
      << failure.error.message();
  // With three entries and a failure at the second, item-1 is already removed and stays so, while
  // item-3 was never tried. Earlier removals are not rolled back, so a caller has to use these
  // lists to know where things stand.
  EXPECT_EQ(failure.removed_item_ids, std::vector<std::string>{"item-1"});
  EXPECT_EQ(failure.pending_item_ids, std::vector<std::string>{"item-3"});
  EXPECT_EQ(count("group_concat(id) FROM centers"), "third");
}

TEST_F(CatalogAdaptersTest, TheLibraryLookupAnswersFromTheStoresRepository) {
  world_.add_skill("skill-1", "Review");
  add_source("source-1", {{"item-1", "skill-1"}});
  RuntimeLibraryPort lookup(std::make_shared<discovery::StoreLibraryPort>(
                                std::make_shared<persistence::StateStoreLibraryRepository>(store_)),
                            std::make_shared<CatalogAdapters>(catalog_, store_, git_));
  auto by_item = lookup.find_item_center("item-1");
  ASSERT_TRUE(by_item.has_value() && by_item->has_value());
  EXPECT_EQ((*by_item)->id, "skill-1");
  // item-2 was never added. An unknown item gives a successful but empty answer, not an error, and
  // value() would throw if it were one.
  EXPECT_FALSE(lookup.find_item_center("item-2").value().has_value());
  // Lookup by name ignores the leading space and the case, in line with how a replacement's name
  // is compared.
  auto by_name = lookup.find_center_by_name(" REVIEW");
  ASSERT_TRUE(by_name.has_value() && by_name->has_value());
  EXPECT_EQ((*by_name)->id, "skill-1");
  auto origins = lookup.list_item_origins("item-1");
  ASSERT_TRUE(origins.has_value());
}

TEST_F(CatalogAdaptersTest, OnlyCandidatesOfTheBuiltInSourceAreRefused) {
  add_source("other", {{"item-other", ""}});
  // The source's provider id is what marks a candidate as built-in; the source id "bundled" plays
  // no part in it.
  add_source("bundled", {{"item-builtin", ""}}, "bundled-skills");
  EXPECT_TRUE(ensure_not_builtin_candidate(store_, "item-other").has_value());
  // An item the store does not know passes as well. This check refuses built-in candidates and
  // leaves unknown ones to others.
  EXPECT_TRUE(ensure_not_builtin_candidate(store_, "item-absent").has_value());
  auto refused = ensure_not_builtin_candidate(store_, "item-builtin");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "operation_not_supported");
  // get_if gives a pointer to the Coded form of the error, so this line also depends on the
  // refusal being of that form.
  EXPECT_EQ(refused.error().get_if<ServiceError::Coded>()->message,
            "Built-in Skills are managed in Skills");
}

// Records what reaches the shell.
class RecordingSink final : public discovery::DiscoveryEventSink {
 public:
  // Keeps a copy for each call, so the test can reuse one record for several events.
  void publish_status(const discovery::SourceOperationRecord& record) override {
    statuses.push_back(record);
  }
  void publish_preview(const discovery::PreviewEvent& event) override { previews.push_back(event); }
  std::vector<discovery::SourceOperationRecord> statuses;
  std::vector<discovery::PreviewEvent> previews;
};

TEST(BuiltinSourceEventFilter, KeepsTheBuiltInSourcesEventsAndInternalTextsFromTheShell) {
  auto sink = std::make_shared<RecordingSink>();
  BuiltinSourceEventFilter filter(sink);
  discovery::SourceOperationRecord record;
  record.id = "op-1";
  record.provider_id = "bundled-skills";
  filter.publish_status(record);
  // Differs from the built-in id by a suffix alone, so a filter that compared prefixes would
  // swallow it and the count of 1 below would fail.
  record.provider_id = "bundled-skills-extra";
  record.message = "internal detail";
  record.diagnostics = {SourceProviderError::make("network", "curl said no", true)};
  filter.publish_status(record);

  discovery::PreviewEvent event;
  event.provider_id = "bundled-skills";
  filter.publish_preview(event);
  event.provider_id = "local-directory";
  // The code is unknown, so no specific text exists for it. The raw message must give way to the
  // general one and not be passed on as a fallback.
  event.source.diagnostics = {SourceProviderError::make("no_such_code", "raw", false)};
  filter.publish_preview(event);

  ASSERT_EQ(sink->statuses.size(), 1u);
  EXPECT_EQ(sink->statuses[0].provider_id, "bundled-skills-extra");
  EXPECT_EQ(sink->statuses[0].message, std::nullopt);
  EXPECT_EQ(sink->statuses[0].diagnostics[0].message, "The source could not be reached.");
  EXPECT_TRUE(sink->statuses[0].diagnostics[0].retryable);
  ASSERT_EQ(sink->previews.size(), 1u);
  EXPECT_EQ(sink->previews[0].source.diagnostics[0].message,
            "The operation could not be completed.");
  // What the filter was given stays as it was.
  EXPECT_EQ(event.source.diagnostics[0].message, "raw");

  // With no sink the filter must drop events quietly, including those of other providers that it
  // would normally forward.
  BuiltinSourceEventFilter without_shell(nullptr);
  without_shell.publish_status(record);
  without_shell.publish_preview(event);
}

// The identity has to equal the id computed from the provider id and source key, so that a later
// start finds the row an earlier one stored.
TEST(BuiltinSource, TheIdentityAndRevisionAreFixed) {
  EXPECT_EQ(bundled_source_identity(), content_contracts::source_id("bundled-skills", "bundle"));
  EXPECT_EQ(bundled_source_revision(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace corvane::bootstrap
