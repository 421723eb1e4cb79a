#include "corvane/snapshot_format/snapshot_validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "corvane/json/write.hpp"
#include "snapshot_fixture.hpp"

namespace corvane::snapshot_format {
namespace snapshot_validation_test {

using testing::code_of;
using testing::full_snapshot;
using testing::FullSnapshot;

PortableSkill& skill(FullSnapshot& f) { return f.snapshot.skills.at("code review"); }
PortableSource& source(FullSnapshot& f) { return f.snapshot.sources.at(f.source_key); }
CandidateObject& candidate(FullSnapshot& f) { return source(f).candidates.at(f.candidate_key); }
OriginReference origin(FullSnapshot& f) { return *skill(f).object.origins.begin(); }
void set_origin(FullSnapshot& f, OriginReference o) { skill(f).object.origins = {std::move(o)}; }

// Moves an entry of a map to another key.
template <typename Map>
void rekey(Map& map, const std::string& from, const std::string& to) {
  auto node = map.extract(from);
  node.key() = to;
  map.insert(std::move(node));
}

TEST(SnapshotValidation, TheFullSnapshotAndTheEmptyOneAreValid) {
  auto full = full_snapshot();
  auto valid = validate_snapshot(full.snapshot);
  EXPECT_TRUE(valid) << valid.error().text();
  EXPECT_TRUE(validate_snapshot(PortableSnapshot{}));
}

struct Fault {
  const char* code;
  const char* what;
  std::function<void(FullSnapshot&)> apply;
};

// One broken rule at a time, in the order the rules run.
const Fault k_faults[] = {
    {"invalid_concurrency", "scan concurrency 0",
     [](FullSnapshot& f) { f.snapshot.preferences.source_scan_concurrency = 0; }},
    {"invalid_concurrency", "invocation concurrency 6",
     [](FullSnapshot& f) { f.snapshot.preferences.agent_invocation_concurrency = 6; }},
    {"invalid_agent_identifier", "default agent with two dots in a row",
     [](FullSnapshot& f) {
       f.snapshot.preferences.default_invocation_agent_id = std::optional<std::string>("a..b");
     }},
    {"invalid_agent_identifier", "empty default agent",
     [](FullSnapshot& f) {
       f.snapshot.preferences.default_invocation_agent_id = std::optional<std::string>("");
     }},
    {"invalid_source_provider", "provider starting with a capital",
     [](FullSnapshot& f) { source(f).object.provider_id = "Github"; }},
    {"invalid_source_provider", "provider starting with a digit",
     [](FullSnapshot& f) { source(f).object.provider_id = "1git"; }},
    {"invalid_source_provider", "provider with an underscore",
     [](FullSnapshot& f) { source(f).object.provider_id = "git_hub"; }},
    {"invalid_source_path", "home-relative locator a//b",
     [](FullSnapshot& f) {
       source(f).object.locator.value = PortableLocator::HomeRelative{"a//b"};
     }},
    {"invalid_remote_locator", "remote locator that is an option",
     [](FullSnapshot& f) {
       source(f).object.locator.value = PortableLocator::Remote{"--upload-pack=touch x"};
     }},
    {"empty_source_name", "blank source name",
     [](FullSnapshot& f) { source(f).object.name = " \xE3\x80\x80"; }},
    {"invalid_source_key", "configuration version 0 with a matching key",
     [](FullSnapshot& f) { source(f).object.configuration_version = 0; }},
    {"metadata_too_large", "source document over the size limit",
     [](FullSnapshot& f) {
       source(f).object.configuration.push_back("big", json::Value(std::string(1048576, 'x')));
     }},
    {"invalid_json", "configuration text that is not UTF-8",
     [](FullSnapshot& f) { source(f).object.configuration.push_back("bad", json::Value("\xFF")); }},
    {"invalid_source_key", "map key that is not the source key",
     [](FullSnapshot& f) { rekey(f.snapshot.sources, f.source_key, std::string(64, 'f')); }},
    {"empty_candidate_name", "blank candidate name",
     [](FullSnapshot& f) { candidate(f).name = "\t"; }},
    {"invalid_source_path", "candidate path a/./b",
     [](FullSnapshot& f) { candidate(f).relative_path = "a/./b"; }},
    {"invalid_candidate_key", "candidate of kind Skill",
     [](FullSnapshot& f) { candidate(f).kind = "Skill"; }},
    {"invalid_candidate_key", "candidate key of another path",
     [](FullSnapshot& f) { candidate(f).relative_path = "moved"; }},
    {"invalid_translation", "draft translation targeting system",
     [](FullSnapshot& f) { candidate(f).draft_translation->target_language = "system"; }},
    {"invalid_translation", "confirmed translation targeting EN",
     [](FullSnapshot& f) { candidate(f).confirmed_translation->target_language = "EN"; }},
    {"invalid_translation", "confirmed translation without source hash",
     [](FullSnapshot& f) { candidate(f).confirmed_translation->source_hash.clear(); }},
    {"invalid_draft_translation_language", "draft translation targeting manual",
     [](FullSnapshot& f) { candidate(f).draft_translation->target_language = "manual"; }},
    {"invalid_name", "skill name with a leading space",
     [](FullSnapshot& f) { skill(f).object.name = " Code Review"; }},
    {"unsafe_path", "skill named like a device",
     [](FullSnapshot& f) { skill(f).object.name = "Con.Md"; }},
    {"invalid_object_key", "skill under another key",
     [](FullSnapshot& f) { rekey(f.snapshot.skills, "code review", "Code Review"); }},
    {"multiple_selected_origins", "two origins",
     [](FullSnapshot& f) {
       skill(f).object.origins.insert(OriginReference{f.source_key, "skill", "other"});
     }},
    {"missing_skill_manifest", "manifest in lower case",
     [](FullSnapshot& f) { rekey(skill(f).content, "SKILL.md", "skill.md"); }},
    {"missing_skill_manifest", "manifest only in a sub-directory",
     [](FullSnapshot& f) { rekey(skill(f).content, "SKILL.md", "docs/SKILL.md"); }},
    {"unsafe_path", "content path with a colon",
     [](FullSnapshot& f) { skill(f).content.emplace("a:b", SnapshotFile{}); }},
    {"unsafe_path", "empty directory .git",
     [](FullSnapshot& f) { skill(f).empty_directories.empty_directories.insert("x/.Git"); }},
    {"content_directory_case_collision", "Docs/a.md beside docs/b.md",
     [](FullSnapshot& f) {
       skill(f).content.emplace("Docs/a.md", SnapshotFile{});
       skill(f).content.emplace("docs/b.md", SnapshotFile{});
     }},
    {"content_path_collision", "a content path listed as an empty directory",
     [](FullSnapshot& f) { skill(f).empty_directories.empty_directories.insert("SKILL.md"); }},
    {"content_file_is_directory", "notes beside notes/x.md",
     [](FullSnapshot& f) {
       skill(f).content.emplace("notes", SnapshotFile{});
       skill(f).content.emplace("notes/x.md", SnapshotFile{});
     }},
    {"directory_is_not_empty", "empty directory holding a content file",
     [](FullSnapshot& f) { skill(f).empty_directories.empty_directories.insert("scripts"); }},
    {"directory_is_not_empty", "empty directory holding an empty directory",
     [](FullSnapshot& f) { skill(f).empty_directories.empty_directories.insert("assets/icons"); }},
    {"invalid_translation", "blank description translation",
     [](FullSnapshot& f) { skill(f).object.description_translation->text = "  "; }},
    {"origin_has_multiple_owners", "two skills with one origin",
     [](FullSnapshot& f) {
       PortableSkill other = skill(f);
       other.object.name = "Other";
       f.snapshot.skills.emplace("other", std::move(other));
     }},
    {"invalid_source_path", "origin path with a doubled separator",
     [](FullSnapshot& f) {
       OriginReference o = origin(f);
       o.relative_path = "a//b";
       set_origin(f, o);
     }},
    {"missing_origin_source", "origin in a source the snapshot lacks",
     [](FullSnapshot& f) {
       OriginReference o = origin(f);
       o.source_key = std::string(64, '0');
       set_origin(f, o);
     }},
    {"missing_origin_candidate", "origin of kind Skill",
     [](FullSnapshot& f) {
       OriginReference o = origin(f);
       o.kind = "Skill";
       set_origin(f, o);
     }},
    {"missing_origin_candidate", "origin of a path with no candidate",
     [](FullSnapshot& f) {
       OriginReference o = origin(f);
       o.relative_path = "elsewhere";
       set_origin(f, o);
     }},
    {"invalid_origin", "origin whose candidate is ignored",
     [](FullSnapshot& f) {
       OriginReference o = origin(f);
       o.relative_path = "other";
       set_origin(f, o);
     }},
    {"invalid_origin", "origin whose candidate is pending",
     [](FullSnapshot& f) { candidate(f).decision = CandidateDisposition::pending; }},
    {"invalid_name", "subagent name that is not trimmed",
     [](FullSnapshot& f) { f.snapshot.subagents.at("reviewer").object.name = "Reviewer "; }},
    {"invalid_object_key", "subagent under another key",
     [](FullSnapshot& f) { rekey(f.snapshot.subagents, "reviewer", "review"); }},
    {"empty_subagent_description", "blank subagent description",
     [](FullSnapshot& f) { f.snapshot.subagents.at("reviewer").object.description = ""; }},
    {"missing_skill_reference", "reference keeping upper-case letters",
     [](FullSnapshot& f) {
       f.snapshot.subagents.at("reviewer").object.skills = {SkillReference{"skill", "Code Review"}};
     }},
    {"missing_skill_reference", "reference of another kind",
     [](FullSnapshot& f) {
       f.snapshot.subagents.at("reviewer").object.skills = {SkillReference{"Skill", "code review"}};
     }},
    {"missing_skill_reference", "reference to a skill the snapshot lacks",
     [](FullSnapshot& f) {
       f.snapshot.subagents.at("reviewer").object.skills.insert(SkillReference{"skill", "gone"});
     }},
    {"invalid_agent_identifier", "agent id with an upper-case letter",
     [](FullSnapshot& f) { rekey(f.snapshot.agents, "agent.codex", "agent.Codex"); }},
    {"arguments_without_override", "arguments while the override is off",
     [](FullSnapshot& f) { f.snapshot.preferences.agent_arguments_configured = false; }},
    {"arguments_without_override", "an empty argument list while the override is off",
     [](FullSnapshot& f) {
       f.snapshot.preferences.agent_arguments_configured = false;
       f.snapshot.agents.at("agent.claude-code").invocation.emplace();
     }},
    {"invalid_agent_arguments", "flag carrying =",
     [](FullSnapshot& f) {
       f.snapshot.agents.at("agent.claude-code").invocation->push_back({"--model=opus", {}});
     }},
    {"invalid_agent_arguments", "flag that is a single -",
     [](FullSnapshot& f) {
       f.snapshot.agents.at("agent.claude-code").invocation->push_back({"-", {}});
     }},
    {"invalid_agent_arguments", "flag without a leading -",
     [](FullSnapshot& f) {
       f.snapshot.agents.at("agent.claude-code").invocation->push_back({"model", {}});
     }},
    {"invalid_agent_arguments", "value holding NUL",
     [](FullSnapshot& f) {
       f.snapshot.agents.at("agent.claude-code")
           .invocation->push_back({"-m", std::string("a\0b", 3)});
     }},
    {"missing_intent_skill", "intent for a skill the snapshot lacks",
     [](FullSnapshot& f) {
       f.snapshot.agents.at("agent.codex").skill_intents.emplace("gone", true);
     }},
};

TEST(SnapshotValidation, EachRuleReportsItsCode) {
  for (const Fault& fault : k_faults) {
    FullSnapshot f = full_snapshot();
    fault.apply(f);
    EXPECT_EQ(code_of(validate_snapshot(f.snapshot)), fault.code) << fault.what;
  }
}

TEST(SnapshotValidation, SeveralFaultsReportTheFirstRuleInOrder) {
  // Each fault of the table combined with every later one still reports its own code, as long
  // as the later fault is in a later group of rules (preferences, sources, skills, subagents,
  // agents).
  FullSnapshot f = full_snapshot();
  f.snapshot.agents.at("agent.codex").skill_intents.emplace("gone", true);
  f.snapshot.subagents.at("reviewer").object.description = "";
  EXPECT_EQ(code_of(validate_snapshot(f.snapshot)), "empty_subagent_description");
  skill(f).content.erase("SKILL.md");
  EXPECT_EQ(code_of(validate_snapshot(f.snapshot)), "missing_skill_manifest");
  candidate(f).name = "";
  EXPECT_EQ(code_of(validate_snapshot(f.snapshot)), "empty_candidate_name");
  f.snapshot.preferences.source_scan_concurrency = 9;
  EXPECT_EQ(code_of(validate_snapshot(f.snapshot)), "invalid_concurrency");
}

TEST(SnapshotValidation, AcceptedEdges) {
  const std::pair<const char*, std::function<void(FullSnapshot&)>> accepted[] = {
      {"concurrency 1 and 5",
       [](FullSnapshot& f) {
         f.snapshot.preferences.source_scan_concurrency = 1;
         f.snapshot.preferences.agent_invocation_concurrency = 5;
       }},
      {"no concurrency and a null default agent",
       [](FullSnapshot& f) {
         f.snapshot.preferences.source_scan_concurrency.reset();
         f.snapshot.preferences.default_invocation_agent_id =
             std::optional<std::optional<std::string>>(std::in_place);
       }},
      {"default agent that no agent entry has",
       [](FullSnapshot& f) {
         f.snapshot.preferences.default_invocation_agent_id =
             std::optional<std::string>("agent.other");
       }},
      {"skill without origin", [](FullSnapshot& f) { skill(f).object.origins.clear(); }},
      {"confirmed translation targeting manual",
       [](FullSnapshot& f) { candidate(f).confirmed_translation->target_language = "manual"; }},
      {"flags -- and -a with an empty value",
       [](FullSnapshot& f) {
         f.snapshot.agents.at("agent.claude-code").invocation =
             std::vector<AgentCliArgument>{{"--", {}}, {"-a", std::string()}};
       }},
      {"a skill whose names differ from the name key only by case",
       [](FullSnapshot& f) { skill(f).object.name = "CODE REVIEW"; }},
      {"two files in one folder, case alike",
       [](FullSnapshot& f) {
         skill(f).content.emplace("docs/a.md", SnapshotFile{});
         skill(f).content.emplace("docs/b.md", SnapshotFile{});
       }},
      {"provider github with a remote locator",
       [](FullSnapshot& f) {
         PortableSource moved = source(f);
         moved.object.provider_id = "github";
         moved.object.locator.value = PortableLocator::Remote{"https://github.com/team/skills.git"};
         f.snapshot.sources.erase(f.source_key);
         f.source_key = *source_key(moved.object);
         f.snapshot.sources.emplace(f.source_key, std::move(moved));
         skill(f).object.origins.clear();
       }},
  };
  for (const auto& [what, apply] : accepted) {
    FullSnapshot f = full_snapshot();
    apply(f);
    auto valid = validate_snapshot(f.snapshot);
    EXPECT_TRUE(valid) << what << ": " << valid.error().text();
  }
}

TEST(PortableLocatorCheck, Variants) {
  using L = PortableLocator;
  struct Case {
    L locator;
    const char* code;  // empty: accepted
  };
  auto windows = [](std::string path) {
    return L{L::OriginalAbsolute{"windows", std::move(path)}};
  };
  const Case cases[] = {
      {windows("C:\\Users\\x"), ""},
      {windows("c:/x"), ""},
      {windows("\\\\server\\share"), ""},
      {windows("//server/share/dir"), ""},
      {windows("\\\\server/share"), ""},
      {windows("\\\\?\\C:\\x"), ""},
      {windows("\\\\.\\pipe"), ""},
      {windows("C:"), "invalid_original_path"},
      {windows("C:x"), "invalid_original_path"},
      {windows("1:\\x"), "invalid_original_path"},
      {windows("\\\\server"), "invalid_original_path"},
      {windows("\\\\server\\"), "invalid_original_path"},
      {windows("\\\\.\\"), "invalid_original_path"},
      {windows("\\\\?\\"), "invalid_original_path"},
      {windows("\\/server/share"), "invalid_original_path"},
      {windows("\\\\server\\..\\x"), "invalid_original_path"},
      {windows("\\\\.\\share"), ""},
      {windows("C:\\a\tb"), "invalid_original_path"},
      {windows("/home/x"), "invalid_original_path"},
      {L{L::OriginalAbsolute{"linux", "/home/x"}}, ""},
      {L{L::OriginalAbsolute{"macos", "/Users/x"}}, ""},
      {L{L::OriginalAbsolute{"macos", ""}}, "invalid_original_path"},
      {L{L::OriginalAbsolute{"linux", "home/x"}}, "invalid_original_path"},
      {L{L::OriginalAbsolute{"linux", "/home/\x7F"}}, "invalid_original_path"},
      {L{L::OriginalAbsolute{"Windows", "C:\\x"}}, "invalid_original_path"},
      {L{L::OriginalAbsolute{"freebsd", "/x"}}, "invalid_original_path"},
      {L{L::HomeRelative{""}}, ""},
      {L{L::HomeRelative{"a/b"}}, ""},
      {L{L::HomeRelative{"a//b"}}, "invalid_source_path"},
      {L{L::HomeRelative{"/a"}}, "invalid_source_path"},
      {L{L::ProviderResource{"a key"}}, ""},
      {L{L::ProviderResource{"   "}}, "invalid_provider_resource"},
      {L{L::ProviderResource{""}}, "invalid_provider_resource"},
      {L{L::ProviderResource{"a\nb"}}, "invalid_provider_resource"},
      {L{L::Remote{"https://github.com/team/skills"}}, ""},
      {L{L::Remote{"git@host.example:team/skills.git"}}, ""},
      {L{L::Remote{""}}, "invalid_remote_locator"},
      {L{L::Remote{"https://h/a\nb"}}, "invalid_remote_locator"},
      // Addresses that would reach Git as something else than a remote repository.
      {L{L::Remote{"-oProxyCommand=touch x"}}, "invalid_remote_locator"},
      {L{L::Remote{"ext::sh -c touch x"}}, "invalid_remote_locator"},
      {L{L::Remote{"file:///etc"}}, "invalid_remote_locator"},
      {L{L::Remote{"/home/user/repo"}}, "invalid_remote_locator"},
      {L{L::Remote{"https://user:secret@host/team/skills"}}, "invalid_remote_locator"},
  };
  for (const Case& c : cases) {
    auto result = validate_portable_locator(c.locator);
    std::string shown = json::to_compact_string(portable_locator_to_json_value(c.locator));
    EXPECT_EQ(result ? "" : code_of(result), c.code) << shown;
  }
}

}  // namespace snapshot_validation_test
}  // namespace corvane::snapshot_format

namespace corvane::snapshot_format {
namespace snapshot_validation_test {

TEST(SourceObjectCheck, ProviderIdsAndTheDocumentSizeLimit) {
  for (const std::string& id : {std::string("github"), std::string("a"), std::string("a-1")}) {
    SourceObject source = testing::home_source();
    source.provider_id = id;
    EXPECT_TRUE(validate_source_object(source)) << id;
  }
  for (const std::string& id : {std::string(""), std::string("-a"), std::string("aB")}) {
    SourceObject source = testing::home_source();
    source.provider_id = id;
    EXPECT_EQ(testing::code_of(validate_source_object(source)), "invalid_source_provider") << id;
  }

  SourceObject source = testing::home_source();
  source.configuration.push_back("big", json::Value(std::string()));
  const std::size_t frame = encode_source_object(source)->size();
  source.configuration.insert_or_assign("big", json::Value(std::string(1048576 - frame, 'x')));
  EXPECT_EQ(encode_source_object(source)->size(), 1048576u);
  EXPECT_TRUE(validate_source_object(source));
  source.configuration.insert_or_assign("big", json::Value(std::string(1048577 - frame, 'x')));
  EXPECT_EQ(testing::code_of(validate_source_object(source)), "metadata_too_large");
}

}  // namespace snapshot_validation_test
}  // namespace corvane::snapshot_format
