// The managed library port's changes on a real store, real folders and the real version
// ledger: a skill's content replaced with a candidate's, the batch release of managed items, the
// reads for a comparison and the lookups.
#include "corvane/lifecycle/ports/managed_library_port.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "corvane/content_contracts/names.hpp"
#include "corvane/lifecycle/content/center_content_replacement.hpp"
#include "corvane/lifecycle/ingest/library_ingest.hpp"
#include "corvane/lifecycle/ports/catalog_port.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/lifecycle/removal/managed_releases.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::lifecycle {
namespace managed_library_port_test {

namespace fs = std::filesystem;
using content::k_replacement_mismatch;
using content::k_replacement_requires_git;
using content_contracts::LibraryError;
using persistence::UnmanagedDecision;

// The result depends on nothing but the two arguments, so a test can rebuild the exact bytes of a
// seeded skill. For "Review", add_skill uses the description "Does Review things.", and several
// tests below count on repeating it.
std::string skill_text(const std::string& name, const std::string& description) {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n# " + name + "\n";
}

// An existing file is truncated and written in place, which is how the tests imitate an agent
// editing a stored skill through its link.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A store folder with the raw helpers the tests seed and read it with.
class LibraryWorld {
 public:
  LibraryWorld() {
    // mkdtemp replaces the six X characters in the buffer it is given, so the pattern has to be a
    // writable string and holds the real folder name after the call.
    std::string pattern = (fs::temp_directory_path() / "corvane-library-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    fs::create_directories(data());
  }
  ~LibraryWorld() { fs::remove_all(folder_); }
  // The destructor deletes the folder, so a copy would delete it while the other object still uses
  // it.
  LibraryWorld(const LibraryWorld&) = delete;
  LibraryWorld& operator=(const LibraryWorld&) = delete;

  fs::path data() const { return folder_ / "data"; }

  // Opens the store anew for each statement, so seeding goes through a connection apart from the
  // fixture's and shows up there as stored data. The ASSERT macros leave this function and not the
  // calling test: a failed seed is reported, and the test goes on to its next line.
  template <typename... Args>
  void exec(std::string_view sql, const Args&... values) const {
    auto store = persistence::StateStore::open(data(), platform::create_process_host());
    ASSERT_TRUE(store.has_value());
    auto guard = store->lock_connection();
    ASSERT_TRUE(guard.has_value());
    auto done = guard->connection().execute(sql, values...);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  // A library skill with a stored artifact and no origin.
  void add_skill(const std::string& id, const std::string& name) const {
    // The bundle's origin is empty because no item stands behind a seeded skill; add_source links
    // one later when a test needs it.
    auto bundle = persistence::new_content_bundle(
        name, "", {{"SKILL.md", skill_text(name, "Does " + name + " things."), false}}, {});
    // The artifact is staged and published before the row is written, so the center never names a
    // folder that does not exist. The staging id contains the skill's id, which keeps two seeded
    // skills apart.
    auto staged = persistence::stage_artifact(data() / "content", "seed-" + id, bundle);
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(persistence::publish_staged_artifact(data() / "content", *staged).has_value());
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES (?1, 'skill', ?2, ?3, ?4)",
        id, name, content_contracts::name_key(name), staged->artifact_hash);
  }

  // The first column of the first row as text.
  std::string text(std::string_view sql) const {
    auto store = persistence::StateStore::open(data(), platform::create_process_host());
    if (!store) return "<store>";
    auto guard = store->lock_connection();
    if (!guard) return "<lock>";
    auto value =
        guard->connection().query_optional(sql, persistence::read_first_column<std::string>);
    if (!value) return "<error>";
    return value->value_or("<none>");
  }

 private:
  fs::path folder_;
};

// The store's lookups, with the releases of shared origins recorded instead: those are the
// port's own one-item release.
class RecordingLibrary final : public LibraryResolver {
 public:
  // The repository is built from a handle on the same store, so the lookups see the rows as they
  // are when a flow asks, including changes made earlier in the batch.
  explicit RecordingLibrary(persistence::StateStore store)
      : store_(std::make_shared<persistence::StateStoreLibraryRepository>(std::move(store))) {}

  persistence::LibraryResult<std::optional<persistence::CenterSnapshot>> center_by_origin_item(
      std::string_view item_id) override {
    return store_->center_of_item(item_id);
  }
  persistence::LibraryResult<std::uint64_t> origin_count(std::string_view center_id) override {
    return store_->count_origins(center_id);
  }
  // Records the call and writes nothing. The item's origin row and decision therefore stay as they
  // were, and tests check `released` and not the tables for shared origins.
  persistence::LibraryResult<void> remove_shared_origin(std::string_view item_id,
                                                        UnmanagedDecision decision) override {
    released.emplace_back(item_id, decision);
    return {};
  }

  // Kept in call order, with the decision each item was to be given back with.
  std::vector<std::pair<std::string, UnmanagedDecision>> released;

 private:
  std::shared_ptr<persistence::StateStoreLibraryRepository> store_;
};

// The flows behind the port, with their outcomes and the release's lookups in the test's hands.
class LibraryFlows {
 public:
  // An empty locator is allowed and means that there is no Git; current_git turns it into an empty
  // path.
  LibraryFlows(persistence::StateStore store, GitLocator git)
      : store_(std::move(store)), git_(std::move(git)) {}

  persistence::LibraryResult<content::ContentChangeOutcome> replace_center_content(
      std::string_view center_id, const persistence::ContentBundle& replacement) const {
    return content::replace_center_content(store_, center_id, replacement, current_git(),
                                           recovery::default_entry_scope_builder());
  }
  persistence::LibraryResult<persistence::ContentBundle> read_center_content(
      const persistence::CenterSnapshot& center) const {
    return content::read_center_content(store_, center);
  }
  persistence::LibraryResult<std::string> measure_center_content(std::string_view hash) const {
    return content::measure_center_content(store_, hash);
  }
  std::expected<void, RemovalBatchFailure> remove_managed_items(
      LibraryResolver& library, const std::vector<RemovalRequest>& requests) const {
    // The namespace is needed: inside this class the plain name means this very method, which
    // hides the free function.
    return lifecycle::remove_managed_items(store_, library, current_git(),
                                           recovery::default_entry_scope_builder(), requests);
  }

 private:
  // The locator is asked on each call, so a flow sees whether Git is there at that moment and not
  // when this object was made.
  std::optional<fs::path> current_git() const { return git_ ? git_() : std::nullopt; }

  persistence::StateStore store_;
  GitLocator git_;
};

class ManagedLibraryPortTest : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, whatever the order written here.
  // The folder and the host must exist before open() uses them, and the store before the catalog
  // is built on it.
  ManagedLibraryPortTest()
      : host_(platform::create_process_host()),
        store_(open()),
        catalog_(std::make_shared<lifecycle::StateStoreCatalogPort>(
            store_, lifecycle::recovery::default_cleanup_checks(store_).leftovers)) {}

  // Throws on failure because the constructor calls it, where an ASSERT cannot be used.
  persistence::StateStore open() {
    auto store = persistence::StateStore::open(world_.data(), host_);
    if (!store) throw std::runtime_error("store did not open");
    // Makes "claude-code" the one active agent. Tests that need a blocked skill add an application
    // for "codex", which is inactive for that reason.
    store->with_active_agents({"claude-code"});
    return std::move(*store);
  }

  // The adapters change the library for callers that hold mutation.lock, as the discovery
  // service's decisions and source removal do; the tests hold it the same way.
  auto hold_mutation_lock() {
    // The lock is returned by value and released when the caller's variable ends, so a test has to
    // keep the result in a local that outlives its calls.
    auto lock = store_.acquire_mutation_lock();
    if (!lock) throw std::runtime_error("mutation.lock is held elsewhere");
    return std::move(*lock);
  }

  // Passing false hands over an empty locator, so the case without Git can be tested on a machine
  // that has it.
  LibraryFlows adapters(bool with_git = true) const {
    return LibraryFlows(store_, with_git ? git_ : GitLocator());
  }

  // A source with one item per name, each the origin of the given center when one is named.
  void add_source(const std::string& source_id,
                  const std::vector<std::pair<std::string, std::string>>& items,
                  const std::string& provider = "local-directory") {
    world_.exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES (?1, ?2, ?1, 'Team', '/team', 'r1', '{}', '{}', 'ready', 1)",
        source_id, provider);
    // Each pair is an item id and a center id. An empty center id makes the item a pending
    // candidate without an origin row; any other makes it managed and links it. The center should
    // be seeded first, as the origin row refers to it.
    for (const auto& [item_id, center_id] : items) {
      world_.exec(
          "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
          "read_token_json, present) VALUES (?1, ?2, 'skill', ?1, ?1, '', '{}', 1)",
          item_id, source_id);
      world_.exec("INSERT INTO decisions (item_id, decision) VALUES (?1, ?2)", item_id,
                  std::string(center_id.empty() ? "pending" : "managed"));
      if (center_id.empty()) continue;
      world_.exec("INSERT INTO origins (center_id, item_id) VALUES (?1, ?2)", center_id, item_id);
    }
  }

  persistence::CenterSnapshot center(const std::string& id) {
    auto loaded = catalog_->load_center(id);
    if (!loaded || !*loaded) throw std::runtime_error("center is gone");
    return **loaded;
  }

  // The first column of the first row as text.
  std::string count(const std::string& sql) {
    // The argument is the rest of a SELECT, so it can be more than a count. "COUNT(*) FROM
    // centers" becomes a scalar subquery cast to text, which is why the tests compare with strings
    // such as "1".
    return world_.text("SELECT CAST((SELECT " + sql + ") AS TEXT)");
  }

  // A candidate's content: its origin names the candidate item.
  persistence::ContentBundle bundle(const std::string& name, const std::string& body,
                                    const std::string& item_id = "item-new") {
    // The item id matters beyond labelling: after a replacement, the item named here becomes the
    // skill's origin.
    return persistence::new_content_bundle(name, item_id,
                                           {{"SKILL.md", skill_text(name, body), false}}, {});
  }

  // Declared first, so it is also destroyed last: the temporary folder is deleted after the store
  // and the catalog that use it are gone.
  LibraryWorld world_;
  platform::ProcessOwner host_;
  persistence::StateStore store_;
  std::shared_ptr<lifecycle::StateStoreCatalogPort> catalog_;
  // The system's Git program, when it is installed.
  GitLocator git_ = []() -> std::optional<fs::path> {
    // Without Git at this path the locator answers with nothing, and tests that need versions skip
    // themselves.
    if (!fs::exists("/usr/bin/git")) return std::nullopt;
    return fs::path("/usr/bin/git");
  };
};

TEST_F(ManagedLibraryPortTest, AReplacementCarriesTheSkillsStoredNameAndIsAVersion) {
  if (!git_()) GTEST_SKIP() << "git is not installed";
  auto lock = hold_mutation_lock();
  world_.add_skill("skill-1", "Review");
  add_source("source-1", {{"item-old", "skill-1"}, {"item-new", ""}});
  // "  review " has the same name key as "Review", so the replacement is accepted as the same
  // skill, while the spelling already stored wins over the candidate's.
  auto replaced = adapters().replace_center_content("skill-1", bundle("  review ", "New text."));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(replaced->center.name, "Review");
  auto stored = adapters().read_center_content(center("skill-1"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->name, "Review");
  EXPECT_NE(stored->files.at(0).bytes.find("New text."), std::string::npos);
  EXPECT_EQ(count("COUNT(*) FROM content_versions WHERE reason = 'conflict_resolution'"), "1");
  // The stored folder was not edited before the replacement, so there was nothing to keep as a
  // version of its own.
  EXPECT_EQ(count("COUNT(*) FROM content_versions WHERE reason = 'center_changes'"), "0");
  // The candidate whose content the skill now holds is its origin.
  EXPECT_EQ(count("group_concat(item_id) FROM origins WHERE center_id = 'skill-1'"), "item-new");
}

TEST_F(ManagedLibraryPortTest, ContentEditedInPlaceIsKeptAsAVersionBeforeItIsReplaced) {
  if (!git_()) GTEST_SKIP() << "git is not installed";
  auto lock = hold_mutation_lock();
  world_.add_skill("skill-1", "Review");
  add_source("source-1", {{"item-new", ""}});
  auto path = catalog_->artifact_path(center("skill-1").artifact_hash);
  ASSERT_TRUE(path.has_value());
  // Changes the published folder itself. The center row keeps its old hash, and the difference
  // between the two is how the edit can be noticed.
  write_file(*path / "SKILL.md", skill_text("Review", "Edited through an agent."));

  auto replaced = adapters().replace_center_content("skill-1", bundle("Review", "New text."));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(count("COUNT(*) FROM content_versions WHERE reason = 'center_changes'"), "1");
  EXPECT_EQ(count("COUNT(*) FROM content_versions WHERE reason = 'conflict_resolution'"), "1");
  // Order matters here: the edited content has to be recorded before the text that replaces it.
  // The rowid settles the order when both versions carry the same creation time.
  EXPECT_EQ(count("reason FROM content_versions WHERE reason IN ('center_changes', "
                  "'conflict_resolution') ORDER BY created_at, rowid LIMIT 1"),
            "center_changes");
}

// A replacement the library could not keep is refused before the content edited in place is
// saved as a version: nothing is written, and the answer names the skill.
TEST_F(ManagedLibraryPortTest, AReplacementOverTheLibrarysBoundsIsRefusedBeforeAnyVersion) {
  if (!git_()) GTEST_SKIP() << "git is not installed";
  auto lock = hold_mutation_lock();
  world_.add_skill("skill-1", "Review");
  add_source("source-1", {{"item-new", ""}});
  const std::string hash = center("skill-1").artifact_hash;
  auto path = catalog_->artifact_path(hash);
  ASSERT_TRUE(path.has_value());
  write_file(*path / "SKILL.md", skill_text("Review", "Edited through an agent."));
  persistence::ContentBundle deep = bundle("Review", "New text.");
  // The loop appends one "/d" for each allowed level to a path that already has one, so it ends
  // exactly one level too deep. With a limit of 2 the path would be "d/d/d".
  std::string nested = "d";
  for (std::uint32_t i = 0; i < content_contracts::k_skill_max_depth; ++i) nested += "/d";
  deep.directories.push_back(nested);

  auto refused = adapters().replace_center_content("skill-1", deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error(),
      LibraryError::repository(
          "skill_too_large: " + std::string(content_contracts::k_skill_too_deep) + ": Review"));
  // The center, the versions, the journal and the origins are checked one by one, as the refusal
  // has to come before the first write to any of them. The edit made above is still in the folder
  // and can be kept later.
  EXPECT_EQ(center("skill-1").artifact_hash, hash);
  EXPECT_EQ(count("COUNT(*) FROM content_versions"), "0");
  EXPECT_EQ(count("COUNT(*) FROM mutations"), "0");
  EXPECT_EQ(count("COUNT(*) FROM origins WHERE item_id = 'item-new'"), "0");
}

TEST_F(ManagedLibraryPortTest, AReplacementIsRefusedBeforeAnythingChanges) {
  world_.add_skill("skill-1", "Review");
  const std::string hash = center("skill-1").artifact_hash;
  struct Case {
    std::string name;
    std::string center_id;
    persistence::ContentBundle replacement;
    bool with_git;
    std::string message;
  };
  // The last case repeats the seeded description, so its bytes equal the stored content. It is
  // refused all the same: Git is required for a replacement even when nothing would change. The
  // first two are refused for the skill they name, whether or not Git is installed, so this test
  // does not skip.
  const Case cases[] = {
      {"unknown skill", "nope", bundle("Review", "x"), true, "Skill was not found: nope"},
      {"other name", "skill-1", bundle("Refactor", "x"), true, std::string(k_replacement_mismatch)},
      {"no git, same content", "skill-1", bundle("Review", "Does Review things."), false,
       std::string(k_replacement_requires_git)},
  };
  for (const auto& c : cases) {
    auto refused = adapters(c.with_git).replace_center_content(c.center_id, c.replacement);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().public_code(), "library_failed") << c.name;
    // Looks for the text inside the message, as the repository error puts words of its own around
    // it.
    EXPECT_NE(refused.error().message().find(c.message), std::string::npos)
        << c.name << ": " << refused.error().message();
  }
  EXPECT_EQ(center("skill-1").artifact_hash, hash);
}

TEST_F(ManagedLibraryPortTest, AReplacementForAnInactiveAgentsSkillNamesTheAgents) {
  world_.add_skill("skill-1", "Review");
  world_.exec(
      "INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) "
      "VALUES ('skill-1', 'codex', 'x')");
  auto refused = adapters().replace_center_content("skill-1", bundle("Review", "x"));
  ASSERT_FALSE(refused.has_value());
  // The error carries the agents' ids, so a caller can say which extensions have to be active
  // before the skill can change.
  EXPECT_EQ(refused.error(), LibraryError::agent_extensions_inactive({"codex"}));
}

TEST_F(ManagedLibraryPortTest, ReadingContentThatIsNotStoredIsCenterContentMissing) {
  world_.add_skill("skill-1", "Review");
  persistence::CenterSnapshot gone = center("skill-1");
  // Only the snapshot is altered, not the row. The hash is well formed but has no folder, so the
  // read fails for missing content and not for a malformed hash.
  gone.artifact_hash = "v2-" + std::string(64, 'a');
  auto read = adapters().read_center_content(gone);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), LibraryError::repository("center_content_missing"));
  EXPECT_FALSE(adapters().measure_center_content(gone.artifact_hash).has_value());
  auto measured = adapters().measure_center_content(center("skill-1").artifact_hash);
  ASSERT_TRUE(measured.has_value());
  // Measuring recomputes the hash from the stored bytes; for a folder nobody has edited it gives
  // back the hash it is stored under.
  EXPECT_EQ(*measured, center("skill-1").artifact_hash);
}

TEST_F(ManagedLibraryPortTest, ABatchRemovesWholeSkillsAndReleasesSharedOrigins) {
  auto lock = hold_mutation_lock();
  world_.add_skill("solo", "Solo");
  world_.add_skill("shared", "Shared");
  // item-solo is the one origin of its skill, while item-a and item-b share theirs. That count
  // decides between removing the whole skill and giving back a single item.
  add_source("source-1", {{"item-solo", "solo"}, {"item-a", "shared"}, {"item-b", "shared"}});
  RecordingLibrary library(store_);

  auto report = adapters().remove_managed_items(
      library, {{"item-solo", UnmanagedDecision::ignored}, {"item-a", UnmanagedDecision::pending}});
  EXPECT_TRUE(report.has_value()) << report.error().error.message();
  EXPECT_EQ(count("COUNT(*) FROM centers WHERE id = 'solo'"), "0");
  EXPECT_EQ(count("decision FROM decisions WHERE item_id = 'item-solo'"), "ignored");
  // The skill with another origin stays; only the item is given back.
  EXPECT_EQ(count("COUNT(*) FROM centers WHERE id = 'shared'"), "1");
  // The shared item went through the resolver, which only records here, and item-solo did not.
  // Removing a whole skill is the flow's own work.
  EXPECT_EQ(library.released, (std::vector<std::pair<std::string, UnmanagedDecision>>{
                                  {"item-a", UnmanagedDecision::pending}}));
  // An empty batch is a success and not an error.
  EXPECT_TRUE(adapters().remove_managed_items(library, {}).has_value());
}

TEST_F(ManagedLibraryPortTest, ABlockedEntryStopsTheBatchBeforeAnythingIsRemoved) {
  world_.add_skill("first", "First");
  world_.add_skill("second", "Second");
  add_source("source-1", {{"item-1", "first"}, {"item-2", "second"}, {"item-3", ""}});
  // Blocks the second skill, as "codex" is not among the store's active agents. The blocked item
  // stands in the middle of the batch so that there is one request before it and one after it.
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
  // item-1 comes before the blocked item and is still pending, which shows that the whole batch is
  // checked for inactive agents before the first removal. The failed item is reported by itself
  // and is not repeated among the pending ones.
  EXPECT_EQ(report.error().pending_item_ids, (std::vector<std::string>{"item-1", "item-3"}));
  EXPECT_EQ(count("COUNT(*) FROM centers"), "2");
}

TEST_F(ManagedLibraryPortTest, AnEntryWithoutASkillFailsTheRemovalAfterTheOnesBeforeIt) {
  auto lock = hold_mutation_lock();
  world_.add_skill("first", "First");
  world_.add_skill("third", "Third");
  add_source("source-1", {{"item-1", "first"}, {"item-2", ""}, {"item-3", "third"}});
  RecordingLibrary library(store_);

  // item-2 has no origin row and so no skill. Unlike a blocked agent, this does not stop the batch
  // beforehand: item-1 is already removed when the failure is reported, and item-3 is left
  // untouched.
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
  EXPECT_EQ(failure.removed_item_ids, std::vector<std::string>{"item-1"});
  EXPECT_EQ(failure.pending_item_ids, std::vector<std::string>{"item-3"});
  // The removal that came before the failure stands and is not rolled back, so a caller has to go
  // by the reported lists and cannot assume all or nothing.
  EXPECT_EQ(count("group_concat(id) FROM centers"), "third");
}

// Two skills of one content share its stored folder, which the first skill's agents edit in
// place through their links. A skill taken in with that content would take the edits as the
// source's, and its first version would hold them: it is refused, and nothing is taken in.
TEST_F(ManagedLibraryPortTest, TakingInContentWhoseFolderHoldsAnotherSkillsEditsIsRefused) {
  if (!git_()) GTEST_SKIP() << "git is not installed";
  auto lock = hold_mutation_lock();
  world_.add_skill("skill-1", "Review");
  add_source("source-1", {{"item-new", ""}});
  // Byte for byte what add_skill stored, so content built from it leads to the same hash and the
  // same folder as skill-1.
  const std::string original = skill_text("Review", "Does Review things.");
  const auto folder = catalog_->artifact_path(center("skill-1").artifact_hash);
  ASSERT_TRUE(folder.has_value());
  const std::string edited = skill_text("Review", "Edited through an agent's link.");
  // From here on the folder's bytes no longer match the hash in its name, and no version holds the
  // edit.
  write_file(*folder / "SKILL.md", edited);

  ManagedLibraryPort port(store_, git_);
  // The name differs from the library skill's, so a clash of names cannot be the reason for the
  // refusal; only the content is shared.
  const auto copy = persistence::new_content_bundle("review-copy", "item-new",
                                                    {{"SKILL.md", original, false}}, {});
  IngestBatchResult result = port.ingest_batch({copy});
  ASSERT_TRUE(result.failure.has_value());
  // An ASSERT, because the next check dereferences the conflict and would have nothing to point to
  // for another kind of error.
  ASSERT_TRUE(result.failure->is<LibraryError::ContentConflict>()) << result.failure->message();
  // It names the library skill whose edits are to be kept first, not the one refused.
  EXPECT_EQ(result.failure->get_if<LibraryError::ContentConflict>()->with, "Review");
  EXPECT_TRUE(result.ingested.empty());
  EXPECT_EQ(count("COUNT(*) FROM centers"), "1");
  EXPECT_EQ(count("COUNT(*) FROM content_versions"), "0");
  std::ifstream kept(*folder / "SKILL.md", std::ios::binary);
  // The refusal must leave the edited bytes alone: writing the original back over them would lose
  // the one copy of the edit.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), edited);
}

// The refused bundle comes last in a batch: the bundles before it go in, and what the batch
// reports as taken in is what the library then holds.
TEST_F(ManagedLibraryPortTest, BundlesBeforeContentWithUnkeptEditsAreTakenInAsReported) {
  if (!git_()) GTEST_SKIP() << "git is not installed";
  auto lock = hold_mutation_lock();
  world_.add_skill("skill-1", "Review");
  add_source("source-1", {{"item-d", ""}, {"item-c", ""}, {"item-b", ""}});
  const std::string original = skill_text("Review", "Does Review things.");
  const auto folder = catalog_->artifact_path(center("skill-1").artifact_hash);
  ASSERT_TRUE(folder.has_value());
  write_file(*folder / "SKILL.md", skill_text("Review", "Edited through an agent's link."));

  // Two skills of one other content, then a copy of the edited skill's original content.
  const std::string other = skill_text("Lint", "Lints.");
  ManagedLibraryPort port(store_, git_);
  // The first two bundles share one content that nobody has edited, so sharing a folder is not
  // refused in itself. The third leads to the edited folder and fails, which ends the batch.
  IngestBatchResult result = port.ingest_batch({
      persistence::new_content_bundle("lint-d", "item-d", {{"SKILL.md", other, false}}, {}),
      persistence::new_content_bundle("lint-c", "item-c", {{"SKILL.md", other, false}}, {}),
      persistence::new_content_bundle("review-copy", "item-b", {{"SKILL.md", original, false}}, {}),
  });
  ASSERT_TRUE(result.failure.has_value());
  EXPECT_TRUE(result.failure->is<LibraryError::ContentConflict>()) << result.failure->message();
  std::vector<std::string> reported;
  // Each bundle was given an item id as its origin, so the origin is set on each center taken in
  // and can be dereferenced.
  for (const auto& taken : result.ingested) reported.push_back(*taken.origin_item_id);
  EXPECT_EQ(reported, (std::vector<std::string>{"item-d", "item-c"}));
  // The one seeded skill plus the two taken in make 3. Counting the rows guards against a center
  // that was written but not reported, or the reverse.
  EXPECT_EQ(count("COUNT(*) FROM centers"), std::to_string(1 + result.ingested.size()));
  for (const auto& taken : result.ingested) {
    EXPECT_EQ(count("COUNT(*) FROM origins WHERE item_id = '" + *taken.origin_item_id +
                    "' AND center_id = '" + taken.id + "'"),
              "1");
    // Each reported skill must also have its content on disk, since rows alone would not make it
    // usable.
    const auto stored = catalog_->artifact_path(taken.artifact_hash);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(fs::is_regular_file(*stored / "SKILL.md"));
  }
  EXPECT_EQ(count("COUNT(*) FROM origins WHERE item_id = 'item-b'"), "0");
  // No operation may be left half done: the bundles that went in are finished in the journal, and
  // the refused one leaves no open entry behind.
  EXPECT_EQ(count("COUNT(*) FROM mutations WHERE state NOT IN ('committed', 'completed')"), "0");
}

// Once the edits are a version and no skill lives on the old folder any more, the folder gives
// way: the skill taken in gets the content it was taken in with.
TEST_F(ManagedLibraryPortTest, AnOldFolderWhoseEditsAreAVersionGivesWayToContentTakenIn) {
  if (!git_()) GTEST_SKIP() << "git is not installed";
  auto lock = hold_mutation_lock();
  world_.add_skill("skill-1", "Review");
  add_source("source-1", {{"item-1", ""}, {"item-new", ""}});
  const std::string original = skill_text("Review", "Does Review things.");
  const auto folder = catalog_->artifact_path(center("skill-1").artifact_hash);
  ASSERT_TRUE(folder.has_value());
  write_file(*folder / "SKILL.md", skill_text("Review", "Edited through an agent's link."));
  // The edits kept as a version, and the skill moved on to other content.
  ASSERT_TRUE(adapters()
                  .replace_center_content("skill-1", bundle("Review", "New text.", "item-1"))
                  .has_value());

  ManagedLibraryPort port(store_, git_);
  const auto copy = persistence::new_content_bundle("review-copy", "item-new",
                                                    {{"SKILL.md", original, false}}, {});
  IngestBatchResult result = port.ingest_batch({copy});
  ASSERT_FALSE(result.failure.has_value()) << result.failure->message();
  ASSERT_EQ(result.ingested.size(), 1U);
  const auto taken = catalog_->artifact_path(result.ingested.front().artifact_hash);
  ASSERT_TRUE(taken.has_value());
  std::ifstream stored(*taken / "SKILL.md", std::ios::binary);
  // Reads the bytes from disk and does not rely on the hash, because a reused folder would still
  // carry the right name while holding the old edit.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), original);
}

TEST_F(ManagedLibraryPortTest, TheLibraryLookupAnswersFromTheStoresRepository) {
  world_.add_skill("skill-1", "Review");
  add_source("source-1", {{"item-1", "skill-1"}});
  ManagedLibraryPort lookup(store_, git_);
  auto by_item = lookup.find_item_center("item-1");
  ASSERT_TRUE(by_item.has_value() && by_item->has_value());
  EXPECT_EQ((*by_item)->id, "skill-1");
  // No such item was seeded. The lookup succeeds with an empty value, so a caller can tell "no
  // skill" from a failed read.
  EXPECT_FALSE(lookup.find_item_center("item-2").value().has_value());
  // The port finds by name key as the catalog does: the leading space and the capitals are dropped
  // before the comparison.
  auto by_name = lookup.find_center_by_name(" REVIEW");
  ASSERT_TRUE(by_name.has_value() && by_name->has_value());
  EXPECT_EQ((*by_name)->id, "skill-1");
  auto origins = lookup.list_item_origins("item-1");
  ASSERT_TRUE(origins.has_value());
}

}  // namespace managed_library_port_test
}  // namespace corvane::lifecycle
