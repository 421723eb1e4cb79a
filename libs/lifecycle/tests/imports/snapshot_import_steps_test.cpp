// The snapshot import's own checks and row writer, on a real store: the source resolutions, the
// guard, the native path rule, the rewrite of sources and items, and the content a whole import
// stores.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/lifecycle/imports/account_import_request.hpp"
#include "corvane/lifecycle/imports/snapshot_import.hpp"
#include "corvane/lifecycle/imports/snapshot_import_content.hpp"
#include "corvane/lifecycle/imports/snapshot_import_guard.hpp"
#include "corvane/lifecycle/imports/snapshot_import_planning.hpp"
#include "corvane/lifecycle/imports/snapshot_import_sources.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/records/portable_source_configuration.hpp"
#include "corvane/persistence/snapshot/captured_snapshot_writer.hpp"
#include "corvane/persistence/snapshot/snapshot_state_port.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"
#include "import_test_support.hpp"

namespace corvane::lifecycle {
namespace snapshot_import_steps_test {

namespace fs = std::filesystem;
namespace sf = snapshot_format;

// The key of a source is computed from its object, and the path goes into both name and locator,
// so two different paths give two sources with different keys.
sf::PortableSource folder_source(const std::string& path) {
  sf::PortableSource source;
  source.object.provider_id = "local-directory";
  source.object.name = "Folder " + path;
  source.object.configuration_version = 1;
  source.object.locator.value = content_contracts::PortableLocator::HomeRelative{path};
  return source;
}

// The result is dereferenced without a check, so the source must be one for which a key can be
// formed, as those of folder_source are.
std::string key_of(const sf::PortableSource& source) { return *sf::source_key(source.object); }

// Builds a provider state with the version first and, when padding is given, a member "p" that
// serves to bring the serialized state to an exact size. The version is any JSON value, so that
// malformed versions can be built too.
json::Value state_with(json::Value version, std::string padding = {}) {
  json::Object object;
  object.push_back("version", std::move(version));
  if (!padding.empty()) object.push_back("p", json::Value(std::move(padding)));
  return json::Value(std::move(object));
}

// Only the provider key and the state vary between cases. The locator and the metadata
// {"version":1} are fixed and well formed, so a refusal comes from one of the two arguments or
// from how the resolutions relate to the sources.
PreparedSourceConfiguration resolved(std::string key, json::Value state) {
  return PreparedSourceConfiguration{
      RestoredSourceConfiguration{key, "/somewhere", state, state_with(json::Value(1))}};
}

// A deferral carries just a code, the reason why the source could not be restored on this device.
// It has no provider key, so two deferred sources cannot collide with each other.
PreparedSourceConfiguration deferred(std::string code) {
  return PreparedSourceConfiguration{PreparedSourceConfiguration::Deferred{std::move(code)}};
}

// The public code of the refusal, with the detail of a format failure after a colon.
std::string refusal(const AccountImportResult<void>& result) {
  if (result) return "ok";
  const auto error = to_snapshot_import_error(result.error());
  std::string text(error.code());
  // An incomplete mapping, for example, reads "snapshot_invalid:incomplete_source_resolution",
  // while an error without a format failure stays a bare code such as
  // "snapshot_import_source_mapping_conflict".
  if (error.format_error()) text += ":" + error.format_error()->detail();
  return text;
}

// skill_content_hash works on the snapshot skill directly, while content_hash works on the bundle
// made from it. The import names stored content by this hash, so if the two ever differed, content
// would be looked up under a name it was not stored under.
TEST(SnapshotSkillContent, ItsHashIsTheHashOfTheBundleItBecomes) {
  struct File {
    const char* path;
    std::string bytes;
    bool executable;
  };
  // Order matters to the hash. In bytes '-' is 0x2D, '.' 0x2E, '/' 0x2F and '0' 0x30, so the paths
  // run a-b.txt, a/b.sh, a/b/c/d.txt, a0.txt, which differs from visiting folder a as one block.
  // Likewise 0xC3 is 195 unsigned but -61 as a signed char: the accented name belongs after z.md,
  // and a signed comparison would put it before SKILL.md.
  struct Case {
    const char* name;
    std::vector<File> files;
    std::set<std::string> empty;
  };
  // Paths whose byte order differs from a signed char's, a prefix, a separator against the
  // characters just below and above it, nested and empty folders.
  const std::vector<Case> cases = {
      {"one file", {{"SKILL.md", "# One\n", false}}, {}},
      {"no files", {}, {"only"}},
      {"folders and flags",
       {{"SKILL.md", "# Two\n", false},
        {"a/b.sh", "echo\n", true},
        {"a-b.txt", "dash", false},
        {"a0.txt", "zero", false},
        {"a/b/c/d.txt", "deep", false}},
       {"a/e", "f/g/h"}},
      {"bytes above 0x7f",
       {{"SKILL.md", "x", false},
        {"\xC3\xA9t\xC3\xA9.md", std::string("\xFF\x00\x01", 3), false},
        {"z.md", "", true}},
       {"\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    snapshot_format::PortableSkill skill;
    skill.object.name = c.name;
    for (const File& file : c.files) {
      // The bytes are taken as a std::string with its own length, so the file that contains a zero
      // byte keeps all three of its bytes.
      skill.content.emplace(file.path, snapshot_format::SnapshotFile{file.bytes, file.executable});
    }
    // Empty folders are listed apart from the files, since no file path would reveal them. The
    // case without files has nothing else to hash.
    skill.empty_directories.empty_directories = c.empty;
    EXPECT_EQ(skill_content_hash(skill),
              content_contracts::content_hash(skill_content_bundle(skill)))
        << c.name;
  }
}

// The table covers three kinds of rule: each resolution must be well formed, the set of
// resolutions must match the set of sources key for key, and no two restored sources may share one
// local source.
TEST(SourceResolutions, EachSourceHasExactlyOneWellFormedResolution) {
  const auto one = folder_source("one");
  const auto two = folder_source("two");
  const std::string one_key = key_of(one);
  const std::string two_key = key_of(two);
  // The fixed part is 18 bytes before the padding and 2 after it, 20 in all, so 65516 characters
  // of padding give exactly 65536 bytes. One more "x" makes 65537 and is refused.
  const std::string at_limit(65536 - 20, 'x');  // {"version":1,"p":"…"} at 65536 bytes

  struct Case {
    const char* name;
    std::map<std::string, PreparedSourceConfiguration> resolutions;
    bool two_sources;
    const char* expected;
  };
  // Versions are whole numbers from 1 to 4294967295, which is the largest 32-bit unsigned value;
  // 4294967296 is the first one too large. U+0085 is a control character encoded as the bytes C2
  // 85, neither of which is below 0x20, so a check for low bytes alone would miss it. The "another
  // key" case has as many resolutions as sources, so comparing the counts is not enough either.
  const std::vector<Case> cases = {
      {"one restored", {{one_key, resolved("k", state_with(json::Value(1)))}}, false, "ok"},
      {"largest version",
       {{one_key, resolved("k", state_with(json::Value(std::uint64_t{4294967295})))}},
       false,
       "ok"},
      {"state at its limit",
       {{one_key, resolved("k", state_with(json::Value(1), at_limit))}},
       false,
       "ok"},
      {"state over its limit",
       {{one_key, resolved("k", state_with(json::Value(1), at_limit + "x"))}},
       false,
       "snapshot_invalid:invalid_source_resolution"},
      {"version 0",
       {{one_key, resolved("k", state_with(json::Value(0)))}},
       false,
       "snapshot_invalid:invalid_source_resolution"},
      {"version -1",
       {{one_key, resolved("k", state_with(json::Value(-1)))}},
       false,
       "snapshot_invalid:invalid_source_resolution"},
      {"version 1.5",
       {{one_key, resolved("k", state_with(json::Value(1.5)))}},
       false,
       "snapshot_invalid:invalid_source_resolution"},
      {"version too large",
       {{one_key, resolved("k", state_with(json::Value(std::uint64_t{4294967296})))}},
       false,
       "snapshot_invalid:invalid_source_resolution"},
      {"no version",
       {{one_key, resolved("k", json::Value(json::Object{}))}},
       false,
       "snapshot_invalid:invalid_source_resolution"},
      {"empty provider key",
       {{one_key, resolved("", state_with(json::Value(1)))}},
       false,
       "snapshot_invalid:invalid_source_resolution"},
      {"empty deferral",
       {{one_key, deferred("")}},
       false,
       "snapshot_invalid:invalid_source_resolution"},
      {"deferral with a tab",
       {{one_key, deferred("a\tb")}},
       false,
       "snapshot_invalid:invalid_source_resolution"},
      {"deferral with U+0085",
       {{one_key, deferred("a\xC2\x85")}},
       false,
       "snapshot_invalid:invalid_source_resolution"},
      {"missing resolution", {}, false, "snapshot_invalid:incomplete_source_resolution"},
      {"extra resolution",
       {{one_key, deferred("x")}, {two_key, deferred("x")}},
       false,
       "snapshot_invalid:incomplete_source_resolution"},
      {"another key",
       {{two_key, deferred("x")}},
       false,
       "snapshot_invalid:incomplete_source_resolution"},
      {"two deferred", {{one_key, deferred("x")}, {two_key, deferred("x")}}, true, "ok"},
      {"one local source for two",
       {{one_key, resolved("same", state_with(json::Value(1)))},
        {two_key, resolved("same", state_with(json::Value(2)))}},
       true,
       "snapshot_import_source_mapping_conflict"},
  };
  for (const Case& c : cases) {
    AccountImportRequest request;
    request.target.sources.emplace(one_key, one);
    // With the second source absent, a resolution for two_key is one too many; with it present,
    // the same resolution is required.
    if (c.two_sources) request.target.sources.emplace(two_key, two);
    request.resolutions = c.resolutions;
    EXPECT_EQ(refusal(verify_import_source_resolutions(request)), c.expected) << c.name;
  }
  // No sources and no resolutions match each other trivially, so an import of skills alone passes
  // this check.
  AccountImportRequest empty;
  EXPECT_EQ(refusal(verify_import_source_resolutions(empty)), "ok");
}

// Fixture for the steps that need a store. local_ plays the part of the captured library, and
// tests write matching rows to the database themselves, so the two must be kept in agreement by
// going through add_local_skill.
class SnapshotImportStepsTest : public test_support::ImportStoreTest {
 protected:
  // A local skill as the capture lists it, and the same skill in a snapshot.
  void add_local_skill(const std::string& key, const std::string& bytes) {
    // The file in the snapshot part is left empty on purpose of the format used here: the real
    // bytes are described by the size and SHA-256 in local_.content, so a comparison with a target
    // has to use those.
    sf::PortableSkill skill;
    skill.object.name = key;
    skill.content.emplace("SKILL.md", sf::SnapshotFile{{}, false});
    local_.snapshot.skills.emplace(key, skill);
    local_.content.emplace(key,
                           persistence::CapturedSkillContent{
                               key, {}, {{"SKILL.md", {bytes.size(), base::sha256_hex(bytes)}}}});
    // The artifact hash in this row is a fixed filler and is not computed from the bytes. The key
    // goes into the SQL text unquoted and also serves as the normalized name, so use plain
    // lowercase names without quotes. The row id is "c-" plus the key, which the tests rely on
    // when they add related rows.
    run("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('c-" + key +
        "', 'skill', '" + key + "', '" + key + "', 'v2-" + std::string(64, 'a') + "')");
  }
  // Unlike the captured form above, a target skill carries its bytes itself. The name is set to
  // the key, because targets list their skills under their names.
  static sf::PortableSkill snapshot_skill(const std::string& key, const std::string& bytes) {
    sf::PortableSkill skill;
    skill.object.name = key;
    skill.content.emplace("SKILL.md", sf::SnapshotFile{bytes, false});
    return skill;
  }
  // Gives the public code followed by the agents concerned, each after a space, as in
  // "agent_extension_inactive codex", so one string comparison covers both.
  std::string guard(const sf::AccountSnapshot& target) {
    auto checked = check_import_guard(*store_, local_, target);
    if (checked) return "ok";
    const auto error = to_snapshot_import_error(checked.error());
    std::string text(error.code());
    for (const auto& agent : error.agent_ids()) text += " " + agent;
    return text;
  }

  // A request to replace the library with `skill` alone, reviewed against the library as it is.
  AccountImportRequest request_for(const sf::PortableSkill& skill,
                                   persistence::SourceConfigurationExporter& exporter) {
    AccountImportRequest request;
    // The digest is that of the library at the moment of this call. Call it after all rows and
    // files of the test are in place, since a later change to the library would make the reviewed
    // state differ from the one the import finds.
    auto local = persistence::capture_local_snapshot(*store_, exporter);
    // A function that returns a value cannot use ASSERT, so a failed capture is recorded here and
    // the digest is then left unset.
    EXPECT_TRUE(local.has_value());
    if (local) request.reviewed_local_digest = *persistence::captured_snapshot_digest(*local);
    request.target.skills.emplace(skill.object.name, skill);
    return request;
  }

  // Starts empty for each test, because gtest builds a new fixture object every time, and grows
  // with each call of add_local_skill.
  persistence::SnapshotCapture local_;
};

TEST_F(SnapshotImportStepsTest, TheGuardProtectsSavedOriginalsAndSkillsOfInactiveAgents) {
  store_->with_active_agents({"claude-code"});
  add_local_skill("kept", "kept\n");
  add_local_skill("used", "used\n");
  // This ties the skill "used" to codex, which is not among the active agents. From here on,
  // changing or removing that skill would affect an agent that cannot be updated.
  run("INSERT INTO agent_applications VALUES('c-used', 'codex', 'x')");

  sf::AccountSnapshot same;
  same.skills.emplace("kept", snapshot_skill("kept", "kept\n"));
  same.skills.emplace("used", snapshot_skill("used", "used\n"));
  // Neither skill differs from the captured one, so the application held by the inactive agent is
  // no obstacle. This is the baseline the variants below depart from one change at a time.
  EXPECT_EQ(guard(same), "ok");

  // Only its translation differs: the skill is unchanged for the guard.
  sf::AccountSnapshot translated = same;
  translated.skills.at("used").object.description_translation =
      sf::PortableTranslation{"übersetzt", "manual", "h"};
  EXPECT_EQ(guard(translated), "ok");

  // Both a changed file and a removed skill would leave codex with something out of date, so both
  // give the same refusal and name the agent.
  sf::AccountSnapshot changed = same;
  changed.skills.at("used") = snapshot_skill("used", "changed\n");
  EXPECT_EQ(guard(changed), "agent_extension_inactive codex");
  sf::AccountSnapshot removed = same;
  removed.skills.erase("used");
  EXPECT_EQ(guard(removed), "agent_extension_inactive codex");

  // A skill whose agents' own folders are saved must be restored before it can go, even when
  // no agent uses it any more.
  run("INSERT INTO agent_original_contents(id, center_id, agent_id, record_json) VALUES('o1', "
      "'c-kept', 'claude-code', '{}')");
  // The agent of the saved original, claude-code, is active, so this refusal is separate from the
  // one for inactive agents. It concerns removal: with "kept" still in the target, the last check
  // passes despite the saved original.
  sf::AccountSnapshot without_kept = same;
  without_kept.skills.erase("kept");
  EXPECT_EQ(guard(without_kept), "agent_original_restore_required");
  EXPECT_EQ(guard(same), "ok");
}

// A device without agents.
class NoAgentsHere final : public AgentSet {
 public:
  // The set needs a home folder even without agents. It is stored by value because home() returns
  // a reference to it.
  explicit NoAgentsHere(fs::path home) : home_(std::move(home)) {}
  const fs::path& home() const override { return home_; }
  std::vector<fs::path> agent_roots() const override { return {}; }
  // Every request for a place to put a skill is refused, so an import with this set can store
  // content and rows but cannot link a skill into an agent's folder.
  AgentSetResult<persistence::AgentEntryPlan> agent_skill_target(std::string_view, std::string_view,
                                                                 const fs::path&) const override {
    return std::unexpected(AgentSetError{"agent_unavailable", "none"});
  }
  // An empty set that stays empty has not changed, so an import using it is not stopped on the
  // ground that the agents moved under it.
  bool agents_unchanged() const override { return true; }
  bool is_agent_available(std::string_view) const override { return false; }
  AgentSetResult<NativeSubagentPlan> agent_subagent_plan(
      std::string_view, const NativeSubagentDefinition&) const override {
    return std::unexpected(AgentSetError{"agent_unavailable", "none"});
  }

 private:
  fs::path home_;
};

// The guard and the planning look at different things. The guard compares contents and finds none
// changed, while the planning sees that no agent is available here and that the codex application
// would therefore be dropped.
TEST_F(SnapshotImportStepsTest, PlanningWillNotForgetWhatAnInactiveAgentStillUses) {
  store_->with_active_agents({"claude-code"});
  add_local_skill("used", "used\n");
  run("INSERT INTO agent_applications VALUES('c-used', 'codex', 'x')");
  AccountImportRequest request;
  request.target.skills.emplace("used", snapshot_skill("used", "used\n"));
  // Passing the guard first shows that the refusal below comes from the planning.
  ASSERT_TRUE(check_import_guard(*store_, local_, request.target));

  const NoAgentsHere agents(root_ / "home");
  // The caller supplies the id of the import, and the ids of the artifacts' own operations are
  // formed from it, as the last check of this test shows.
  const std::string id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  auto planned = prepare_account_import(*store_, id, request, local_, agents);
  ASSERT_FALSE(planned.has_value());
  const auto error = to_snapshot_import_error(planned.error());
  EXPECT_EQ(error.code(), "agent_extension_inactive");
  EXPECT_EQ(error.agent_ids(), std::vector<std::string>{"codex"});

  // With the agent's extension active the application is forgotten, and said so.
  store_->with_active_agents({"claude-code", "codex"});
  // The same request and the same empty agent set now succeed, since what changed is that the
  // store counts codex as active. The relation is given up openly: it is listed as forgotten and
  // also reported as the problem "entry_unmanaged".
  planned = prepare_account_import(*store_, id, request, local_, agents);
  ASSERT_TRUE(planned.has_value()) << planned.error().code();
  EXPECT_EQ(planned->entries.forgotten_relations,
            (std::vector<persistence::ForgottenRelation>{{"codex", "used"}}));
  ASSERT_EQ(planned->entries.problems.size(), 1u);
  EXPECT_EQ(planned->entries.problems[0].code, "entry_unmanaged");
  // One skill means one content to stage. Its operation id is the import's id with "-0" appended.
  ASSERT_EQ(planned->artifacts.size(), 1u);
  EXPECT_EQ(planned->artifacts[0].descriptor.operation_id, id + "-0");
}

TEST_F(SnapshotImportStepsTest, NativePathsFromExtensionsStayBelowTheHomeWithoutLinks) {
  const fs::path home = root_ / "home";
  fs::create_directories(home / ".claude/agents");
  fs::create_directories(root_ / "elsewhere");
  // The link lies inside the home but leads out of it, so a path through it looks fine as text and
  // can be caught just by looking at the file system.
  fs::create_directory_symlink(root_ / "elsewhere", home / ".linked");
  // The file itself does not exist yet, which is the normal case for a path about to be written,
  // so a missing last component must not be an error.
  EXPECT_TRUE(check_native_import_path(home, home / ".claude/agents/Reviewer.md"));
  // The paths contain a "." part, a ".." that leaves the home, a ".." that ends at x.md still
  // inside the home, a place outside, a way through the link, and a relative path. The third shows
  // that dot parts are refused as such, not just when the result escapes.
  for (const fs::path& unsafe :
       {home / ".claude/./agents/Reviewer.md", home / ".claude/../../etc/passwd",
        home / ".claude/agents/../../x.md", root_ / "elsewhere/Reviewer.md",
        home / ".linked/agents/Reviewer.md", fs::path(".claude/agents/Reviewer.md")}) {
    EXPECT_EQ(check_native_import_path(home, unsafe).error(), "subagent_native_config_unsafe")
        << unsafe;
  }
}

// Runs the row writer alone, without guard or planning, on one source that is restored and one
// that is deferred. The local rows are chosen so that each outcome for an item occurs: kept, kept
// without translation, dropped and new.
TEST_F(SnapshotImportStepsTest, SourcesAndItemsTakeTheirIdsAndRaiseTranslationRevisions) {
  const auto team = folder_source("team");
  const auto fresh = folder_source("fresh");
  const std::string team_key = key_of(team);
  const std::string fresh_key = key_of(fresh);
  // The id follows from the provider and the provider key "/team" that the resolution below
  // supplies, not from the local row s-team, whose provider key is still "/old".
  const std::string team_id = content_contracts::source_id("local-directory", "/team");
  // s-team is the local form of the imported source, and s-other already occupies the provider key
  // "/team" that the restored source is about to take. All three items are present, and the
  // translation of i-kept stands at revision 3.
  run("INSERT INTO sources VALUES('s-team', 'local-directory', '/old', 'Old', '/old', 'r', '{}', "
      "'{}', NULL, 'ready', NULL, NULL, 1);"
      "INSERT INTO sources VALUES('s-other', 'local-directory', '/team', 'Other', '/team', 'r', "
      "'{}', '{}', NULL, 'ready', NULL, NULL, 1);"
      "INSERT INTO items VALUES('i-kept', 's-team', 'skill', 'Kept', 'kept', NULL, 'h', '{}', 1);"
      "INSERT INTO items VALUES('i-plain', 's-team', 'skill', 'Plain', 'plain', NULL, 'h', '{}', "
      "1);"
      "INSERT INTO items VALUES('i-gone', 's-team', 'skill', 'Gone', 'gone', NULL, 'h', '{}', 1);"
      "INSERT INTO candidate_description_translations(item_id, confirmed_text, "
      "confirmed_target_language, confirmed_source_hash, revision) VALUES('i-kept', 'old', "
      "'manual', 'h', 3);");

  AccountImportRequest request;
  sf::PortableSource target_team = team;
  // The translation repeats what is stored for i-kept word for word, so any rise of the revision
  // comes from the import itself and not from a difference in text.
  sf::CandidateObject kept{"skill",
                           "Kept",
                           std::nullopt,
                           "kept",
                           sf::CandidateDisposition::managed,
                           std::nullopt,
                           sf::PortableTranslation{"old", "manual", "h"}};
  sf::CandidateObject plain{
      "skill",      "Plain",     std::nullopt, "plain", sf::CandidateDisposition::pending,
      std::nullopt, std::nullopt};
  // Here the translation is in the sixth member, where kept has its own in the seventh. Both lead
  // to a row in candidate_description_translations.
  sf::CandidateObject translated{"skill",
                                 "Plain",
                                 std::nullopt,
                                 "plain",
                                 sf::CandidateDisposition::ignored,
                                 sf::PortableTranslation{"d", "en", "h"},
                                 std::nullopt};
  target_team.candidates.emplace(sf::candidate_key("skill", "kept"), kept);
  target_team.candidates.emplace(sf::candidate_key("skill", "plain"), plain);
  sf::PortableSource target_fresh = fresh;
  // This candidate has the same key as the plain one of the other source. Candidate keys are
  // unique within a source only, which is why the ids come back under the pair of source key and
  // candidate key.
  target_fresh.candidates.emplace(sf::candidate_key("skill", "plain"), translated);
  request.target.sources.emplace(team_key, target_team);
  request.target.sources.emplace(fresh_key, target_fresh);
  // The restored source names the local provider key of another local source: that source is
  // replaced, not kept, since its source key is not this one.
  request.resolutions.emplace(team_key, resolved("/team", state_with(json::Value(1))));
  // The code of the deferral is not just a message: it ends up in last_error_code of the stored
  // source.
  request.resolutions.emplace(fresh_key, deferred("provider_not_found"));

  base::ManualClock clock(1720000000000);
  std::string written;
  {
    // The connection stays locked for the length of this block. The one id that is needed
    // afterwards is copied into written, which is declared outside.
    auto guard = store_->lock_connection();
    ASSERT_TRUE(guard.has_value());
    // The map says that the local row s-team is the source with this key. s-other is not listed,
    // so nothing links it to an imported source.
    auto ids =
        import_sources_and_items(guard->connection(), {{"s-team", team_key}}, request, clock);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    // The restored source and its candidates take the ids a refresh of "/team" derives, so that
    // scanning it again updates these rows.
    EXPECT_EQ(ids->at({team_key, sf::candidate_key("skill", "kept")}),
              *content_contracts::candidate_id(team_id, "kept"));
    EXPECT_EQ(ids->at({team_key, sf::candidate_key("skill", "plain")}),
              *content_contracts::candidate_id(team_id, "plain"));
    // This source has no local provider key to derive an id from, so the test takes the id that
    // was assigned and uses it to find the rows.
    written = ids->at({fresh_key, sf::candidate_key("skill", "plain")});
  }
  // Two sources were there before and two are there now, but neither old row is among them: the
  // checks below find one under the derived id and the other as a portable source.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 2);
  // The source is stored as failed with a scan required, since its configuration is restored but
  // its folder has not been read. In SQL, joining with NULL gives NULL, so this comparison also
  // proves that none of the four columns is empty.
  EXPECT_EQ(text("SELECT provider_key||' '||status||' '||last_error_code||' '||provider_state_json "
                 "FROM sources WHERE id='" +
                 team_id + "'"),
            "/team failed source_restore_scan_required {\"version\":1}");
  // A source without a provider uses "portable:" and its source key as both provider key and
  // locator, so it cannot clash with a real local path and can be recognized by its key later.
  EXPECT_EQ(text("SELECT provider_key||' '||locator||' '||status||' '||last_error_code||' '||"
                 "metadata_json FROM sources WHERE id<>'" +
                 team_id + "'"),
            "portable:" + fresh_key + " portable:" + fresh_key +
                " provider_unavailable provider_not_found {\"version\":1}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE id='i-gone'"), 0);
  // Imported items are known but not yet seen on this device, so none counts as present until a
  // scan finds it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE present=1"), 0);
  // Kept with a translation: its revision is raised even though its text did not change.
  EXPECT_EQ(count("SELECT revision FROM candidate_description_translations WHERE item_id='" +
                  *content_contracts::candidate_id(team_id, "kept") + "'"),
            4);
  // Kept without one and none imported: still none. New with one: revision 1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidate_description_translations WHERE "
                  "item_id='" +
                  *content_contracts::candidate_id(team_id, "plain") + "'"),
            0);
  EXPECT_EQ(count("SELECT revision FROM candidate_description_translations WHERE item_id='" +
                  written + "'"),
            1);
  EXPECT_EQ(text("SELECT decision FROM decisions WHERE item_id='" + written + "'"), "ignored");
  // The portable configuration is stored in a form the column's reader takes back.
  auto stored = persistence::parse_portable_source_configuration(
      text("SELECT portable_configuration_json FROM sources WHERE id='" + team_id + "'"));
  // Reading the column back through its own parser and comparing with a clone of the original
  // shows that nothing was lost on the way, which a comparison of text would tie to one particular
  // spelling.
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, content_contracts::clone_portable_configuration(team.object));
}

// A restored source's provider state and metadata are stored as the other writers of these
// columns store them: compact, object members in ascending key order, whatever order the
// provider built them in.
TEST_F(SnapshotImportStepsTest, RestoredSourceJsonColumnsAreWrittenWithKeysAscending) {
  // Both levels are built in descending order, with version before cursor and z before a. Sorting
  // the outer members alone would therefore still fail the comparison.
  const auto team = folder_source("team");
  const std::string team_key = key_of(team);
  json::Object inner;
  inner.push_back("z", 1u);
  inner.push_back("a", 2u);
  json::Object state;
  state.push_back("version", 1u);
  state.push_back("cursor", json::Value(std::move(inner)));
  json::Object metadata;
  metadata.push_back("watch", true);
  metadata.push_back("version", 1u);
  AccountImportRequest request;
  request.target.sources.emplace(team_key, team);
  request.resolutions.emplace(team_key, PreparedSourceConfiguration{RestoredSourceConfiguration{
                                            "/team", "/team", json::Value(std::move(state)),
                                            json::Value(std::move(metadata))}});
  base::ManualClock clock(1720000000000);
  {
    auto guard = store_->lock_connection();
    ASSERT_TRUE(guard.has_value());
    // The map of local sources is empty, so the source is inserted as new. The single row left is
    // what lets the query below do without a WHERE.
    auto ids = import_sources_and_items(guard->connection(), {}, request, clock);
    ASSERT_TRUE(ids.has_value()) << ids.error();
  }
  EXPECT_EQ(text("SELECT provider_state_json||' '||metadata_json FROM sources"),
            R"({"cursor":{"a":2,"z":1},"version":1} {"version":1,"watch":true})");
}

// A library without sources has nothing to export.
class NoSourceExports final : public persistence::SourceConfigurationExporter {
 public:
  // Every request is answered with an error, so this exporter fits just those tests whose library
  // has no source rows.
  std::expected<content_contracts::SourceObject, content_contracts::SourceProviderError>
  export_source_configuration(std::string_view, const persistence::SavedSource&) override {
    return std::unexpected(
        content_contracts::SourceProviderError::make("source_io", "no sources here", false));
  }
};

// The store names content by its hash, so an import could skip writing what seems to be there
// already. These cases show that such content is compared with the snapshot before it is used, and
// that a mismatch ends the import and undoes it.
TEST_F(SnapshotImportStepsTest, ContentTheStoreAlreadyHeldIsReadBackBeforeTheCommitTakesIt) {
  sf::PortableSkill skill = snapshot_skill("writing", "# Writing\n");
  skill.content.emplace("scripts/run.sh", sf::SnapshotFile{"#!/bin/sh\necho hi\n", true});
  skill.content.emplace("notes/a.md", sf::SnapshotFile{"a\n", false});
  const std::string hash = skill_content_hash(skill);
  // The path depends on the store's root and the hash alone, so it is valid for all cases, whether
  // or not the folder exists at the time.
  const fs::path held = persistence::artifact_path(store_->content_root(), hash);

  struct Case {
    std::string name;
    // The artifact is already in the store (no row names it), with this file's bytes changed.
    bool held;
    std::string changed_file;
    std::string expected;
  };
  // The two damaged cases need different checks. "a\n" becomes "b\n", which has the same length,
  // so comparing sizes would not notice it; run.sh is cut to "#!" but keeps its executable mode,
  // so there the mode gives nothing away.
  const std::vector<Case> cases{
      {"new content, written by the import", false, "", "ok"},
      {"held content as it should be", true, "", "ok"},
      {"held content with a file changed", true, "notes/a.md", "snapshot_content_not_saved"},
      {"held content with a file cut short", true, "scripts/run.sh", "snapshot_content_not_saved"},
  };
  NoSourceExports exporter;
  const NoAgentsHere agents(root_ / "home");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty library, and with no mutation row left the later query for
    // the state sees just the row of its own import.
    run("DELETE FROM centers; DELETE FROM mutations;");
    // In the first case nothing is stored under this hash yet, so deleting an artifact that is
    // absent has to count as success.
    ASSERT_TRUE(persistence::delete_stored_artifact(store_->content_root(), hash));
    if (c.held) {
      // Staging and publishing go through the store's own functions, so the held folder has the
      // layout and flags of real content and differs from it just where the case changes a file.
      auto staged =
          persistence::stage_artifact(store_->content_root(), "held", skill_content_bundle(skill));
      ASSERT_TRUE(staged.has_value());
      ASSERT_TRUE(persistence::publish_staged_artifact(store_->content_root(), *staged));
    }
    if (!c.changed_file.empty()) {
      const fs::path file = held / c.changed_file;
      // The file is removed and created again instead of being written over, because
      // create_new_file makes a new file. The mode is given anew for the same reason: 0755 for the
      // script and 0644 for the note.
      ASSERT_TRUE(platform::remove_tree(file));
      ASSERT_TRUE(platform::create_new_file(file, c.changed_file == "notes/a.md" ? "b\n" : "#!",
                                            c.changed_file == "notes/a.md" ? 0644 : 0755));
    }
    // The request is built after the case is set up, so that its reviewed digest belongs to the
    // library the import will meet.
    const AccountImportRequest request = request_for(skill, exporter);
    auto imported = import_snapshot(*store_, request, exporter, agents);
    EXPECT_EQ(imported ? std::string("ok") : std::string(imported.error().code()), c.expected);
    if (imported) {
      // The library now captures, from the store, to the imported snapshot's digest.
      auto library = persistence::capture_local_snapshot(*store_, exporter);
      ASSERT_TRUE(library.has_value());
      // Two independent ways to the same digest: one reads the library back from the store, the
      // other, in the next check, is computed from the request without the store.
      EXPECT_EQ(*persistence::captured_snapshot_digest(*library), imported->target_digest);
      EXPECT_EQ(imported->target_digest, *snapshot_model_digest(request.target));
      EXPECT_EQ(text("SELECT state FROM mutations"), "completed");
    } else {
      // Nothing of the import is kept, and what the store held before stays.
      EXPECT_EQ(count("SELECT COUNT(*) FROM centers"), 0);
      // The mutation row outlives the rollback as a record of the failed attempt, although the
      // skill it was for is gone.
      EXPECT_EQ(text("SELECT state FROM mutations"), "rolled_back");
      // The folder was there before the import, so the rollback must leave it alone, damaged file
      // included. It takes back what the import itself published.
      EXPECT_TRUE(fs::exists(held / c.changed_file));
    }
  }
}

// The snapshot's content is what a library skill held before an agent edited its folder through
// a link and the edits were kept as a version: the skill moved on to the edited content, and the
// old folder was left under the old name with the edited files. The import gives the skill the
// snapshot's files, not the folder's.
TEST_F(SnapshotImportStepsTest, AnOldFolderWhoseEditsAreAVersionGivesWayToTheSnapshotsContent) {
  sf::PortableSkill skill = snapshot_skill("writing", "# Writing\n");
  skill.content.emplace("notes/a.md", sf::SnapshotFile{"a\n", false});
  const std::string hash = skill_content_hash(skill);
  sf::PortableSkill edited = skill;
  // insert_or_assign is needed here: emplace would leave the existing notes/a.md as it is, and
  // both skills would have the same hash.
  edited.content.insert_or_assign("notes/a.md", sf::SnapshotFile{"edited by an agent\n", false});
  const std::string edited_hash = skill_content_hash(edited);
  // Both contents are published intact first, so the edited one is complete in the store under its
  // own hash before the old folder is altered.
  for (const sf::PortableSkill* content : {&skill, &edited}) {
    auto staged =
        persistence::stage_artifact(store_->content_root(), "held", skill_content_bundle(*content));
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(persistence::publish_staged_artifact(store_->content_root(), *staged));
  }
  const fs::path old_folder = persistence::artifact_path(store_->content_root(), hash);
  // Now the folder named after the original hash holds the files of the edited content. In the
  // previous test such a mismatch stops the import; here it may be replaced, as the same edited
  // content is also held under edited_hash.
  ASSERT_TRUE(platform::remove_tree(old_folder / "notes" / "a.md"));
  ASSERT_TRUE(
      platform::create_new_file(old_folder / "notes" / "a.md", "edited by an agent\n", 0644));
  run("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('c-writing', "
      "'skill', 'writing', 'writing', '" +
      edited_hash + "')");
  // This version row is what records that the edits are kept. The skill's own row names the same
  // hash, but the import moves that one back to the snapshot's content.
  run("INSERT INTO content_versions VALUES('v1', 'c-writing', '" + edited_hash +
      "', 'r1', 'center_changes', 1)");

  NoSourceExports exporter;
  const NoAgentsHere agents(root_ / "home");
  const AccountImportRequest request = request_for(skill, exporter);
  auto imported = import_snapshot(*store_, request, exporter, agents);
  ASSERT_TRUE(imported.has_value()) << imported.error().code();
  // The skill is back on the snapshot's hash. The next check reads the file from the folder of
  // that name, because the row alone would look right even if the folder still held the edits.
  EXPECT_EQ(text("SELECT artifact_hash FROM centers"), hash);
  // Opened in binary mode so that line ends are compared as stored, without any translation.
  std::ifstream stored(old_folder / "notes" / "a.md", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "a\n");
  auto library = persistence::capture_local_snapshot(*store_, exporter);
  ASSERT_TRUE(library.has_value());
  EXPECT_EQ(*persistence::captured_snapshot_digest(*library), imported->target_digest);
}

TEST_F(SnapshotImportStepsTest, ALargeImportStoresEveryContentAndTellsItsProgressInOrder) {
  // Enough distinct contents for the staging to be shared out, each with an executable file and
  // an empty folder, and two skills with the same content.
  AccountImportRequest request;
  for (int i = 0; i < 70; ++i) {
    const std::string name = "skill" + std::to_string(i);
    sf::PortableSkill skill = snapshot_skill(name, "# " + name + "\n");
    // The file texts include the skill's name, so the 70 contents differ even where the notes
    // repeat, which they do after 26 letters.
    skill.content.emplace("bin/run", sf::SnapshotFile{"#!/bin/sh\necho " + name + "\n", true});
    skill.content.emplace("docs/deep/notes.md",
                          sf::SnapshotFile{std::string(5000, 'a' + i % 26), false});
    skill.empty_directories.empty_directories.insert("cache");
    request.target.skills.emplace(name, std::move(skill));
  }
  // The twin is a copy with another name. There are then 71 skills but 70 contents, and the
  // progress total of 70 below counts the contents.
  sf::PortableSkill twin = request.target.skills.at("skill7");
  // emplace returns the place of the new entry, which is used to give the skill the name it is
  // listed under, as for the others.
  request.target.skills.emplace("skill7x", twin).first->second.object.name = "skill7x";
  NoSourceExports exporter;
  auto local = persistence::capture_local_snapshot(*store_, exporter);
  ASSERT_TRUE(local.has_value());
  // The digest is taken from the still empty library, directly and not through request_for, which
  // builds a request for one skill.
  request.reviewed_local_digest = *persistence::captured_snapshot_digest(*local);

  std::vector<std::pair<std::size_t, std::size_t>> told;
  bool elsewhere = false;
  const auto caller = std::this_thread::get_id();
  SnapshotImportOptions options;
  // The callback writes to told and elsewhere without a lock. That is sound as long as the import
  // calls it on the caller's own thread, even while the staging is shared out, and this is what
  // elsewhere records.
  options.progress = [&](std::size_t done, std::size_t total) {
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    told.emplace_back(done, total);
  };
  const NoAgentsHere agents(root_ / "home");
  auto imported = import_snapshot(*store_, request, exporter, agents, options);
  ASSERT_TRUE(imported.has_value()) << imported.error().code();

  auto library = persistence::capture_local_snapshot(*store_, exporter);
  ASSERT_TRUE(library.has_value());
  EXPECT_EQ(*persistence::captured_snapshot_digest(*library),
            *snapshot_model_digest(request.target));
  // All staged content has been moved to its final place, so the staging folder itself remains but
  // is empty.
  EXPECT_TRUE(fs::is_empty(store_->content_root() / persistence::k_staging_folder));
  EXPECT_FALSE(elsewhere);
  ASSERT_FALSE(told.empty());
  // The last report must be the complete one, since a caller may take it as the sign that all
  // contents are done.
  EXPECT_EQ(told.back(), (std::pair<std::size_t, std::size_t>{70, 70}));
  // The count must rise with each report, so no step is told twice and none arrives late, though
  // steps may be skipped. The total must stay the same throughout.
  for (std::size_t i = 1; i < told.size(); ++i) {
    EXPECT_LT(told[i - 1].first, told[i].first);
    EXPECT_EQ(told[i].second, 70u);
  }
}

TEST_F(SnapshotImportStepsTest, TheCommitTakesOnlyTheTargetsOwnDigestForASmallOrLargeTarget) {
  // A large target is digested beside the flush of its staged content, a small one in the commit.
  const auto target_of = [&](int skills) {
    sf::AccountSnapshot target;
    for (int i = 0; i < skills; ++i) {
      const std::string name = "skill" + std::to_string(i);
      sf::PortableSkill skill = snapshot_skill(name, "# " + name + "\n");
      skill.content.emplace("bin/run", sf::SnapshotFile{"#!/bin/sh\necho " + name + "\n", true});
      skill.content.emplace("docs/notes.md",
                            sf::SnapshotFile{std::string(3000, 'a' + i % 26), false});
      target.skills.emplace(name, std::move(skill));
    }
    return target;
  };
  struct Case {
    std::string name;
    // 2 and 100 stand for the small and the large target, so that each way of computing the digest
    // meets each kind of given digest.
    int skills;
    // The digest the caller hands in: none, the target's own, or one of another snapshot.
    enum class Given { none, own, other } given;
    std::string expected;
  };
  using Given = Case::Given;
  const std::vector<Case> cases{
      {"small, none given", 2, Given::none, "ok"},
      {"small, its own", 2, Given::own, "ok"},
      {"small, another's", 2, Given::other, "state_failed"},
      {"large, none given", 100, Given::none, "ok"},
      {"large, its own", 100, Given::own, "ok"},
      {"large, another's", 100, Given::other, "state_failed"},
  };
  NoSourceExports exporter;
  const NoAgentsHere agents(root_ / "home");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run("DELETE FROM centers; DELETE FROM mutations;");
    // The content of an earlier case goes, so that every case publishes its own.
    if (fs::exists(store_->content_root())) {
      for (const auto& entry : fs::directory_iterator(store_->content_root())) {
        // The staging folder is kept, because the check after the import looks into it. What goes
        // are the published contents, so that a folder found or missing later is the work of the
        // current case.
        if (entry.path().filename() != persistence::k_staging_folder) {
          ASSERT_TRUE(platform::remove_tree(entry.path()));
        }
      }
    }
    auto local = persistence::capture_local_snapshot(*store_, exporter);
    ASSERT_TRUE(local.has_value());
    AccountImportRequest request;
    request.reviewed_local_digest = *persistence::captured_snapshot_digest(*local);
    request.target = target_of(c.skills);
    if (c.given == Given::own) request.target_digest = *snapshot_model_digest(request.target);
    // A snapshot of skill0 alone is well formed, so its digest is a real one that simply belongs
    // to something else. It equals neither that of 2 skills nor that of 100.
    if (c.given == Given::other) request.target_digest = *snapshot_model_digest(target_of(1));

    auto imported = import_snapshot(*store_, request, exporter, agents);
    EXPECT_EQ(imported ? std::string("ok") : std::string(imported.error().code()), c.expected);
    // Checked before the outcomes part: a refused import must clear its staging just as a
    // completed one does.
    EXPECT_TRUE(fs::is_empty(store_->content_root() / persistence::k_staging_folder));
    if (imported) {
      auto library = persistence::capture_local_snapshot(*store_, exporter);
      ASSERT_TRUE(library.has_value());
      EXPECT_EQ(*persistence::captured_snapshot_digest(*library), imported->target_digest);
      EXPECT_EQ(imported->target_digest, *snapshot_model_digest(request.target));
      // Every skill has its own row, so this gives 2 or 100 and would expose a large import that
      // stored just part of its target.
      EXPECT_EQ(count("SELECT COUNT(*) FROM centers"), c.skills);
      EXPECT_EQ(text("SELECT state FROM mutations"), "completed");
    } else {
      // The rows are not written and the content the import published is taken back.
      EXPECT_EQ(count("SELECT COUNT(*) FROM centers"), 0);
      EXPECT_EQ(text("SELECT state FROM mutations"), "rolled_back");
      // skill0 is in targets of either size, so it serves as the sample. Its folder was cleared
      // before the case, so its absence here means that the import removed what it had published.
      EXPECT_FALSE(fs::exists(persistence::artifact_path(
          store_->content_root(), skill_content_hash(request.target.skills.at("skill0")))));
    }
  }
}

}  // namespace snapshot_import_steps_test
}  // namespace corvane::lifecycle
