// The decoded snapshot: the user's portable library as objects rather than files.
//
// Every map is ordered by the byte order of its keys: agents by agent id, skills and subagents
// by the name key of their names, sources by source key, candidates by candidate key, content
// files by their path relative to the skill's "content/" folder. A model is always written as
// format version 1. Plain values; any thread, one at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane/snapshot_format/library_documents.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"
#include "corvane/snapshot_format/source_documents.hpp"

namespace corvane::snapshot_format {

struct PortableAgentSettings {
  // None: the agent has no saved invocation arguments (and no invocation.json).
  std::optional<std::vector<AgentCliArgument>> invocation;
  SkillIntents skill_intents;

  friend bool operator==(const PortableAgentSettings&, const PortableAgentSettings&) = default;
};

struct PortableSkill {
  SkillObject object;
  std::map<std::string, SnapshotFile> content;
  ContentLayout empty_directories;

  friend bool operator==(const PortableSkill&, const PortableSkill&) = default;
};

struct PortableSubagent {
  SubagentObject object;
  // UTF-8, carried verbatim.
  std::string prompt;

  friend bool operator==(const PortableSubagent&, const PortableSubagent&) = default;
};

struct PortableSource {
  SourceObject object;
  std::map<std::string, CandidateObject> candidates;

  friend bool operator==(const PortableSource&, const PortableSource&) = default;
};

struct PortableSnapshot {
  PortablePreferences preferences;
  std::map<std::string, PortableAgentSettings> agents;
  std::map<std::string, PortableSkill> skills;
  std::map<std::string, PortableSubagent> subagents;
  std::map<std::string, PortableSource> sources;

  friend bool operator==(const PortableSnapshot&, const PortableSnapshot&) = default;
};

// The name the capture, import and sync code give the same model.
using AccountSnapshot = PortableSnapshot;

}  // namespace corvane::snapshot_format
