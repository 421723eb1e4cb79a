// A valid snapshot that uses every part of the model, for tests that break one rule at a time.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "corvane/content_contracts/names.hpp"
#include "corvane/snapshot_format/portable_snapshot.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"

namespace corvane::snapshot_format::testing {

inline SourceObject home_source(std::string path = "skills") {
  SourceObject source;
  source.provider_id = "local-directory";
  source.name = "Team skills";
  source.configuration_version = 1;
  source.locator.value = PortableLocator::HomeRelative{std::move(path)};
  source.configuration.push_back("depth", json::Value(2));
  return source;
}

inline PortableTranslation translation(std::string language = "zh-CN") {
  return PortableTranslation{"审查代码", std::move(language), "v2-" + std::string(64, 'a')};
}

struct FullSnapshot {
  PortableSnapshot snapshot;
  std::string source_key;
  std::string candidate_key;
};

inline FullSnapshot full_snapshot() {
  FullSnapshot full;
  PortableSnapshot& s = full.snapshot;
  s.preferences.agent_arguments_configured = true;
  s.preferences.theme = Theme::dark;
  s.preferences.language = Language::en;
  s.preferences.source_scan_concurrency = 3;
  s.preferences.agent_invocation_concurrency = 2;
  s.preferences.default_invocation_agent_id = std::optional<std::string>("agent.claude-code");

  PortableSource source{home_source(), {}};
  full.source_key = *snapshot_format::source_key(source.object);
  full.candidate_key = snapshot_format::candidate_key("skill", "review");
  CandidateObject candidate;
  candidate.kind = "skill";
  candidate.name = "Code Review";
  candidate.description = "Reviews code";
  candidate.relative_path = "review";
  candidate.decision = CandidateDisposition::managed;
  candidate.draft_translation = translation("en");
  candidate.confirmed_translation = translation("manual");
  source.candidates.emplace(full.candidate_key, candidate);
  CandidateObject ignored = candidate;
  ignored.relative_path = "other";
  ignored.decision = CandidateDisposition::ignored;
  source.candidates.emplace(snapshot_format::candidate_key("skill", "other"), ignored);
  s.sources.emplace(full.source_key, std::move(source));

  PortableSkill skill;
  skill.object.name = "Code Review";
  skill.object.origins.insert(OriginReference{full.source_key, "skill", "review"});
  skill.object.description_translation = translation();
  skill.content.emplace("SKILL.md", SnapshotFile{"---\ndescription: Reviews code\n---\n", false});
  skill.content.emplace("scripts/run.sh", SnapshotFile{"#!/bin/sh\n", true});
  skill.empty_directories.empty_directories.insert("assets");
  s.skills.emplace(content_contracts::name_key("Code Review"), std::move(skill));

  PortableSubagent subagent;
  subagent.object.name = "Reviewer";
  subagent.object.description = "Reviews pull requests";
  subagent.object.skills.insert(SkillReference{"skill", "code review"});
  subagent.prompt = "You review code.";
  s.subagents.emplace("reviewer", std::move(subagent));

  PortableAgentSettings agent;
  agent.invocation =
      std::vector<AgentCliArgument>{{"--model", "opus"}, {"--verbose", std::nullopt}};
  agent.skill_intents.emplace("code review", true);
  s.agents.emplace("agent.claude-code", std::move(agent));
  PortableAgentSettings quiet;
  quiet.skill_intents.emplace("code review", false);
  s.agents.emplace("agent.codex", std::move(quiet));
  return full;
}

// The detail code of an invalid snapshot, or a description of what came instead.
template <typename T>
std::string code_of(const FormatResult<T>& result) {
  if (result) return "(success)";
  if (result.error().kind() != SnapshotFormatError::Kind::Invalid) return result.error().text();
  return result.error().detail();
}

}  // namespace corvane::snapshot_format::testing
