/*
 * Checks how two account models, a local one and a target, are compared into an ordered list of
 * changes with digests and counts. Every test starts from library(), a small valid model built
 * afresh on each call, edits a side and passes both to build_import_preview. Expected entries are
 * made with change(), and team_key() names the one source that library() holds. Digests and counts
 * are compared with what encode_snapshot and snapshot_digest give for the same models directly.
 * The refusal tests expect an error in place of a preview when a model breaks the format rules.
 */
#include "corvane/membership_sync/preview/build_import_preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "corvane/content_contracts/names.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"

namespace corvane::membership_sync {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of SnapshotImportChange; inside the nested test namespace it would not be found and failures
// would print raw bytes. A missing name shows as (none), which keeps it apart from an empty one.
void PrintTo(const SnapshotImportChange& change, std::ostream* out) {
  *out << import_kind_text(change.kind) << " " << change.key << " "
       << import_action_text(change.action) << " " << change.before_name.value_or("(none)")
       << " -> " << change.after_name.value_or("(none)");
}

namespace build_import_preview_test {

namespace sf = snapshot_format;
using Kind = SnapshotImportKind;
using Action = SnapshotImportAction;

// The settings are pushed in a fixed order, depth then include, with hidden before links inside
// include. The case that reverses them relies on there being two members at both depths.
sf::SourceObject local_directory_source(std::string path, std::string name) {
  sf::SourceObject source;
  source.provider_id = "local-directory";
  source.name = std::move(name);
  source.configuration_version = 1;
  source.locator.value = sf::PortableLocator::HomeRelative{std::move(path)};
  source.configuration.push_back("depth", json::Value(2));
  source.configuration.push_back("include", json::Object{{"hidden", false}, {"links", true}});
  return source;
}

std::string key_of(const sf::SourceObject& source) { return sf::source_key(source).value(); }

// Both files matter to the tests: SKILL.md is the manifest whose removal makes a model invalid,
// and run.sh carries the executable flag that one case clears.
sf::PortableSkill skill_named(std::string name) {
  sf::PortableSkill skill;
  skill.object.name = std::move(name);
  skill.content.emplace("SKILL.md", sf::SnapshotFile{"---\ndescription: d\n---\n", false});
  skill.content.emplace("run.sh", sf::SnapshotFile{"#!/bin/sh\n", true});
  return skill;
}

sf::PortableSubagent subagent_named(std::string name) {
  sf::PortableSubagent subagent;
  subagent.object.name = std::move(name);
  subagent.object.description = "Helps";
  subagent.prompt = "You help.";
  return subagent;
}

// A small valid library: one source with one candidate, one skill from it, a subagent using
// the skill, and an agent that wants the skill and has saved arguments.
sf::AccountSnapshot library() {
  sf::AccountSnapshot s;
  // Goes together with the saved arguments given to the agent further down.
  s.preferences.agent_arguments_configured = true;
  s.preferences.theme = sf::Theme::dark;

  sf::PortableSource source{local_directory_source("skills", "Team skills"), {}};
  sf::CandidateObject candidate;
  candidate.kind = "skill";
  candidate.name = "Review";
  candidate.relative_path = "review";
  candidate.decision = sf::CandidateDisposition::managed;
  source.candidates.emplace(sf::candidate_key("skill", "review"), candidate);
  // Taken before the source is moved into the map, and needed twice: as the map key and in the
  // skill's origin, which must name the same source.
  const std::string source_key = key_of(source.object);
  s.sources.emplace(source_key, std::move(source));

  sf::PortableSkill review = skill_named("Review");
  // The kind and relative path repeat those of the candidate above, so the origin points at an
  // entry that exists in this source.
  review.object.origins.insert(sf::OriginReference{source_key, "skill", "review"});
  s.skills.emplace(content_contracts::name_key("Review"), std::move(review));

  sf::PortableSubagent reviewer = subagent_named("Reviewer");
  // Refers to the skill by its key "review", not by its display name "Review"; the agent's intent
  // below does the same.
  reviewer.object.skills.insert(sf::SkillReference{"skill", "review"});
  s.subagents.emplace("reviewer", std::move(reviewer));

  sf::PortableAgentSettings agent;
  // The argument list is itself optional, so an agent can have no list, an empty list or a filled
  // one.
  agent.invocation = std::vector<sf::AgentCliArgument>{{"--model", "opus"}};
  agent.skill_intents.emplace("review", true);
  s.agents.emplace("agent.claude-code", std::move(agent));
  return s;
}

// Built from the same arguments as the source in library(), so the two must be changed together or
// the at(team_key()) lookups will throw. The static makes the returned reference valid for the
// whole run and computes the key once.
const std::string& team_key() {
  static const std::string key = key_of(local_directory_source("skills", "Team skills"));
  return key;
}

// Shortens the expected lists. An add has no name before, a remove none after, a replace has both,
// and a preferences change has neither since preferences carry no name.
SnapshotImportChange change(Kind kind, std::string key, Action action,
                            std::optional<std::string> before, std::optional<std::string> after) {
  return SnapshotImportChange{kind, std::move(key), action, std::move(before), std::move(after)};
}

TEST(BuildImportPreview, IdenticalModelsChangeNothing) {
  const sf::AccountSnapshot local = library();
  // The target is a second, separately built library, so the empty result comes from comparing
  // values and not from both arguments being one object.
  auto preview = build_import_preview(local, library());
  ASSERT_TRUE(preview) << preview.error().text();
  EXPECT_TRUE(preview->changes.empty());
  EXPECT_TRUE(preview->source_problems.empty());
  EXPECT_EQ(preview->local_digest, preview->target_digest);

  const sf::SnapshotFiles files = sf::encode_snapshot(local).value();
  std::uint64_t bytes = 0;
  // Adds up the file contents alone, without paths or flags, because that is what target_bytes
  // counts.
  for (const auto& [path, file] : files) bytes += file.bytes.size();
  EXPECT_EQ(preview->target_files, files.size());
  EXPECT_EQ(preview->target_bytes, bytes);
  EXPECT_EQ(preview->target_digest, sf::snapshot_digest(files));
}

TEST(BuildImportPreview, EachDifferenceGivesItsChange) {
  // One edit and the changes it must cause. The edit is applied to the target while the local side
  // stays a plain library(), so "before" names come from library() and "after" names from the
  // edited model.
  struct Case {
    std::string name;
    std::function<void(sf::AccountSnapshot&)> edit_target;
    std::vector<SnapshotImportChange> expected;
  };
  const std::vector<Case> cases = {
      {"only the theme",
       [](sf::AccountSnapshot& s) { s.preferences.theme = sf::Theme::light; },
       {change(Kind::preferences, "preferences", Action::replace, std::nullopt, std::nullopt)}},
      {"a default agent carried as none",
       [](sf::AccountSnapshot& s) {
         // The assigned value is itself an empty optional, so the preference becomes present and
         // holds none. That is distinct from a preference that was not set, as in library(), and
         // so counts as a change.
         s.preferences.default_invocation_agent_id = std::optional<std::string>();
       },
       {change(Kind::preferences, "preferences", Action::replace, std::nullopt, std::nullopt)}},
      {"no arguments file against an empty list",
       [](sf::AccountSnapshot& s) {
         s.agents.at("agent.claude-code").invocation = std::vector<sf::AgentCliArgument>{};
       },
       {change(Kind::agent_configuration, "agent.claude-code", Action::replace, "agent.claude-code",
               "agent.claude-code")}},
      {"an argument's value",
       [](sf::AccountSnapshot& s) {
         (*s.agents.at("agent.claude-code").invocation)[0].value = "sonnet";
       },
       {change(Kind::agent_configuration, "agent.claude-code", Action::replace, "agent.claude-code",
               "agent.claude-code")}},
      {"an agent only in the target",
       [](sf::AccountSnapshot& s) { s.agents.emplace("agent.codex", sf::PortableAgentSettings{}); },
       {change(Kind::agent_configuration, "agent.codex", Action::add, std::nullopt,
               "agent.codex")}},
      {"a skill renamed under the same key",
       [](sf::AccountSnapshot& s) { s.skills.at("review").object.name = "REVIEW"; },
       {change(Kind::skill, "review", Action::replace, "Review", "REVIEW")}},
      {"only an executable flag",
       [](sf::AccountSnapshot& s) {
         // No byte of the file changes. The flag has to enter both the comparison and the digest,
         // or this case would give no change or equal digests.
         s.skills.at("review").content.at("run.sh").executable = false;
       },
       {change(Kind::skill, "review", Action::replace, "Review", "Review")}},
      {"an empty content folder",
       [](sf::AccountSnapshot& s) {
         // A folder without files leaves no trace in the content map, so it is recorded in a set
         // of its own and has to be compared separately.
         s.skills.at("review").empty_directories.empty_directories.insert("assets");
       },
       {change(Kind::skill, "review", Action::replace, "Review", "Review")}},
      {"a description translation",
       [](sf::AccountSnapshot& s) {
         s.skills.at("review").object.description_translation =
             sf::PortableTranslation{"审查", "zh-CN", "v2-" + std::string(64, 'a')};
       },
       {change(Kind::skill, "review", Action::replace, "Review", "Review")}},
      {"a subagent's prompt",
       [](sf::AccountSnapshot& s) { s.subagents.at("reviewer").prompt = "You review."; },
       {change(Kind::subagent, "reviewer", Action::replace, "Reviewer", "Reviewer")}},
      {"a candidate's description",
       [](sf::AccountSnapshot& s) {
         // library() gives the source one candidate, so begin() is that one. Candidates have no
         // change kind of their own; a difference in one is reported as a replace of the source
         // that holds it.
         s.sources.at(team_key()).candidates.begin()->second.description = "Reviews code";
       },
       {change(Kind::source, team_key(), Action::replace, "Team skills", "Team skills")}},
      {"a source setting's value",
       [](sf::AccountSnapshot& s) {
         // The depth goes from 2 to 3 while the source stays under the same map key, which makes
         // this a replace and not a remove with an add.
         s.sources.at(team_key()).object.configuration.insert_or_assign("depth", json::Value(3));
       },
       {change(Kind::source, team_key(), Action::replace, "Team skills", "Team skills")}},
      {"a source renamed",
       [](sf::AccountSnapshot& s) { s.sources.at(team_key()).object.name = "Shared"; },
       {change(Kind::source, team_key(), Action::replace, "Team skills", "Shared")}},
      {"the same source settings held in another order",
       [](sf::AccountSnapshot& s) {
         // Reverses both levels: depth, include becomes include, depth, and hidden, links becomes
         // links, hidden. The expected list is empty and the digests must match, so member order
         // may not count in the comparison or in the encoding.
         json::Object& configuration = s.sources.at(team_key()).object.configuration;
         std::reverse(configuration.members().begin(), configuration.members().end());
         // Looked up after the outer reversal, because that moves the members; a reference taken
         // earlier would then refer to whatever had been moved into its place.
         json::Object& include = configuration.find("include")->as_object();
         std::reverse(include.members().begin(), include.members().end());
       },
       {}},
  };
  for (const Case& c : cases) {
    // A new target for each case, so that one edit cannot leak into the next.
    sf::AccountSnapshot target = library();
    c.edit_target(target);
    auto preview = build_import_preview(library(), target);
    ASSERT_TRUE(preview) << c.name << ": " << preview.error().text();
    EXPECT_EQ(preview->changes, c.expected) << c.name;
    // Ties two results together: the digests are equal exactly when no change is expected. A
    // difference that reached the digest but not the list, or the reverse, fails here.
    EXPECT_EQ(preview->local_digest == preview->target_digest, c.expected.empty()) << c.name;
  }
}

TEST(BuildImportPreview, ASourceOnOneSideOnlyIsAddedOrRemoved) {
  sf::AccountSnapshot with_extra = library();
  const sf::SourceObject extra = local_directory_source("more", "More skills");
  // The empty braces are the candidates: this source has none, and it is still listed when it
  // exists on one side.
  with_extra.sources.emplace(key_of(extra), sf::PortableSource{extra, {}});

  auto removing = build_import_preview(with_extra, library());
  ASSERT_TRUE(removing);
  EXPECT_EQ(removing->changes,
            (std::vector<SnapshotImportChange>{
                change(Kind::source, key_of(extra), Action::remove, "More skills", std::nullopt)}));
  auto adding = build_import_preview(library(), with_extra);
  ASSERT_TRUE(adding);
  EXPECT_EQ(adding->changes,
            (std::vector<SnapshotImportChange>{
                change(Kind::source, key_of(extra), Action::add, std::nullopt, "More skills")}));
}

TEST(BuildImportPreview, ChangesAreGroupedByKindAndOrderedByKeyBytes) {
  sf::AccountSnapshot local = library();
  sf::AccountSnapshot target = library();
  target.preferences.theme = sf::Theme::system;
  // Byte order: "-x" < "a" < "a b" (a space sorts before letters) < "ab" (a prefix first).
  for (const char* name : {"ab", "a b", "-x"}) {
    // Inserted in the order "ab", "a b", "-x", the opposite of the expected one, so the result
    // cannot simply follow insertion.
    target.subagents.emplace(content_contracts::name_key(name), subagent_named(name));
  }
  // Held by the local side alone, so its remove must land between the adds of "-x" and "a b".
  // Entries are ordered by key across both sides, not grouped by action.
  local.subagents.emplace("a", subagent_named("a"));
  target.skills.emplace("notes", skill_named("Notes"));
  target.agents.emplace("agent.codex", sf::PortableAgentSettings{});
  local.sources.clear();
  // With the sources gone, the origin would name a source that the local model no longer holds.
  // Dropping it makes the skill differ from the target's, which is why "review" is expected below
  // as a replace with equal names.
  local.skills.at("review").object.origins.clear();

  auto preview = build_import_preview(local, target);
  ASSERT_TRUE(preview) << preview.error().text();
  // Kinds come in the order preferences, agent configuration, skill, subagent, source, and keys
  // are sorted inside each kind. So "notes" precedes "review", although one is an add and the
  // other a replace.
  const std::vector<SnapshotImportChange> expected = {
      change(Kind::preferences, "preferences", Action::replace, std::nullopt, std::nullopt),
      change(Kind::agent_configuration, "agent.codex", Action::add, std::nullopt, "agent.codex"),
      change(Kind::skill, "notes", Action::add, std::nullopt, "Notes"),
      change(Kind::skill, "review", Action::replace, "Review", "Review"),
      change(Kind::subagent, "-x", Action::add, std::nullopt, "-x"),
      change(Kind::subagent, "a", Action::remove, "a", std::nullopt),
      change(Kind::subagent, "a b", Action::add, std::nullopt, "a b"),
      change(Kind::subagent, "ab", Action::add, std::nullopt, "ab"),
      change(Kind::source, team_key(), Action::add, std::nullopt, "Team skills"),
  };
  EXPECT_EQ(preview->changes, expected);

  // Swapping the sides swaps every add and remove and every pair of names.
  auto reverse = build_import_preview(target, local);
  ASSERT_TRUE(reverse);
  // Fatal on purpose, because the loop indexes both lists by the same position.
  ASSERT_EQ(reverse->changes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Positions stay the same, since the order depends on kind and key and not on the side. The
    // skill "notes" goes from (none) -> Notes to Notes -> (none), while the preferences entry has
    // no names either way.
    const SnapshotImportChange& c = reverse->changes[i];
    EXPECT_EQ(c.key, expected[i].key);
    EXPECT_EQ(c.before_name, expected[i].after_name);
    EXPECT_EQ(c.after_name, expected[i].before_name);
  }
  EXPECT_EQ(reverse->local_digest, preview->target_digest);
  EXPECT_EQ(reverse->target_digest, preview->local_digest);
}

TEST(BuildImportPreview, AModelThatBreaksTheSnapshotRulesIsRefused) {
  sf::AccountSnapshot broken = library();
  // run.sh remains, so the skill is refused for its missing manifest and not for having no
  // content.
  broken.skills.at("review").content.erase("SKILL.md");
  // The broken model is tried on both sides: the local library has to pass the format rules too,
  // although it is the target that would be imported.
  for (bool broken_is_local : {true, false}) {
    auto preview = broken_is_local ? build_import_preview(broken, library())
                                   : build_import_preview(library(), broken);
    ASSERT_FALSE(preview) << broken_is_local;
    EXPECT_EQ(preview.error(), sf::SnapshotFormatError::invalid("missing_skill_manifest"));
  }
}

// Two libraries of some size are digested side by side: the same digests and counts as each
// tree's own encoding, and the local library's fault told first when both have one.
TEST(BuildImportPreview, TwoLargeLibrariesGiveEachTreesOwnDigest) {
  // Adds numbered skills to library(), each with a notes file made of the text and its number.
  // Different texts make every skill that both sides share differ in that file.
  auto large = [](int skills, const std::string& text) {
    sf::AccountSnapshot s = library();
    for (int i = 0; i < skills; ++i) {
      const std::string name = "Skill " + std::to_string(i);
      sf::PortableSkill skill = skill_named(name);
      skill.content.emplace("notes.txt", sf::SnapshotFile{text + std::to_string(i), false});
      s.skills.emplace(content_contracts::name_key(name), std::move(skill));
    }
    return s;
  };
  const sf::AccountSnapshot local = large(150, "local ");
  const sf::AccountSnapshot target = large(200, "target ");
  auto preview = build_import_preview(local, target);
  ASSERT_TRUE(preview) << preview.error().text();
  const sf::SnapshotFiles local_files = sf::encode_snapshot(local).value();
  const sf::SnapshotFiles target_files = sf::encode_snapshot(target).value();
  EXPECT_EQ(preview->local_digest, sf::snapshot_digest(local_files));
  EXPECT_EQ(preview->target_digest, sf::snapshot_digest(target_files));
  EXPECT_EQ(preview->target_files, target_files.size());
  // Skills 0 to 149 exist on both sides with different notes, which gives 150 replaces; 150 to 199
  // exist in the target alone, which gives 50 adds. Everything that comes from library() is equal
  // and adds nothing.
  EXPECT_EQ(preview->changes.size(), 200u);  // 150 changed, 50 added

  sf::AccountSnapshot broken_local = local;
  broken_local.skills.begin()->second.content.erase("SKILL.md");
  sf::AccountSnapshot broken_target = target;
  // A path that climbs out of the skill's folder is a different fault from the missing manifest,
  // so the error returned tells which side was reported.
  broken_target.skills.begin()->second.content.emplace("../x", sf::SnapshotFile{"x", false});
  auto both = build_import_preview(broken_local, broken_target);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), sf::SnapshotFormatError::invalid("missing_skill_manifest"));
  auto target_only = build_import_preview(local, broken_target);
  ASSERT_FALSE(target_only);
  // Shows that the target's fault has an error of its own. Without this, the check with both sides
  // broken could pass even if the target's error had been the one returned.
  EXPECT_NE(target_only.error(), sf::SnapshotFormatError::invalid("missing_skill_manifest"));
}

}  // namespace build_import_preview_test
}  // namespace corvane::membership_sync
