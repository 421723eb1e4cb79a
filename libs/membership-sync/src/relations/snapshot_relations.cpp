/*
 * Finds references inside a snapshot that lead nowhere or clash, and reports each as a location
 * with the locations related to it. build_snapshot_relations decodes the files and hands both
 * forms to snapshot_relations_of, which checks named skills, then skill origins, then invocation
 * arguments. These checks feed one Findings, so a location hit more than once still yields a
 * single entry. A finding is part of a successful result; the error path is for files that do not
 * decode or names that cannot become keys.
 */
#include "corvane/membership_sync/relations/snapshot_relations.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "corvane/membership_sync/merge/json_pointer.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"
#include "merge/conflict_order.hpp"

namespace corvane::membership_sync {
namespace {

using snapshot_format::FormatResult;
using snapshot_format::OriginReference;

SnapshotConflict location(std::string path, std::string pointer = {}) {
  return SnapshotConflict{std::move(path), std::move(pointer),
                          SnapshotConflictKind::invalid_references};
}

FormatResult<std::string> skill_directory(std::string_view name) {
  return "library/skills/" + CORVANE_TRY(snapshot_format::object_key_from_name(name)) + "/";
}

std::string candidate_document(const std::string& source_key, const std::string& candidate) {
  return "sources/" + source_key + "/candidates/" + candidate + ".json";
}

// Entries with one location are folded into the first; each related location is listed once.
class Findings {
 public:
  // The index maps a location to its position in entries_, and seen_ runs parallel to entries_, so
  // both must grow together. For example, a skill with two origins is first emitted with no
  // related location; if one origin's source is absent, the second emit finds the same position
  // and only adds the source path. Related locations keep the order in which they first arrive.
  void emit(SnapshotConflict conflict, std::vector<SnapshotConflict> related) {
    auto [at, fresh] = index_.try_emplace(conflict, entries_.size());
    if (fresh) {
      entries_.push_back({std::move(conflict), {}});
      seen_.emplace_back();
    }
    for (SnapshotConflict& other : related) {
      if (seen_[at->second].insert(other).second) {
        entries_[at->second].related.push_back(std::move(other));
      }
    }
  }

  // Must be the last call: index_ would still hold positions into the vector that was moved out.
  std::vector<SnapshotRelationConflict> take() { return std::move(entries_); }

 private:
  std::vector<SnapshotRelationConflict> entries_;
  std::vector<detail::ConflictSet> seen_;
  std::map<SnapshotConflict, std::size_t, detail::ConflictLess> index_;
};

}  // namespace

FormatResult<std::vector<SnapshotRelationConflict>> build_snapshot_relations(
    const snapshot_format::SnapshotFiles& files) {
  const snapshot_format::PortableSnapshot snapshot =
      CORVANE_TRY(snapshot_format::decode_snapshot_files(files));
  return snapshot_relations_of(snapshot, files);
}

FormatResult<std::vector<SnapshotRelationConflict>> snapshot_relations_of(
    const snapshot_format::PortableSnapshot& snapshot, const snapshot_format::SnapshotFiles& files) {
  Findings findings;

  // Skills that something names but the snapshot lacks, with who names them.
  std::map<std::string, std::vector<SnapshotConflict>> missing;
  for (const auto& [key, subagent] : snapshot.subagents) {
    for (const auto& reference : subagent.object.skills) {
      // Referrers are grouped under the missing skill, so two subagents naming the same absent
      // skill give one finding with two related locations.
      if (snapshot.skills.contains(reference.name)) continue;
      const std::string subagent_key =
          CORVANE_TRY(snapshot_format::object_key_from_name(subagent.object.name));
      missing[reference.name].push_back(
          location("library/subagents/" + subagent_key + "/object.json", "/skills"));
    }
  }
  for (const auto& [agent_id, agent] : snapshot.agents) {
    for (const auto& [skill_key, wanted] : agent.skill_intents) {
      if (snapshot.skills.contains(skill_key)) continue;
      const std::string segment = CORVANE_TRY(snapshot_format::agent_segment(agent_id));
      // The skill key becomes one pointer token, so it is escaped; a slash inside the key would
      // otherwise read as a further step into the document.
      missing[skill_key].push_back(location("settings/agents/" + segment + "/skill-intents.json",
                                            "/" + escape_pointer_token(skill_key)));
    }
  }
  for (auto& [skill_key, referrers] : missing) {
    findings.emit(location(CORVANE_TRY(skill_directory(skill_key))), std::move(referrers));
  }

  // Each Skill's origins, and who claims which origin.
  std::map<OriginReference, std::vector<SnapshotConflict>> claims;
  for (const auto& [skill_key, skill] : snapshot.skills) {
    if (skill.object.origins.empty()) continue;
    const SnapshotConflict origins =
        location(CORVANE_TRY(skill_directory(skill.object.name)) + "object.json", "/origins");
    // More than one origin is a finding by itself, with nothing related. The loop below still
    // examines each origin and may add related locations to this same entry.
    if (skill.object.origins.size() > 1) findings.emit(origins, {});
    for (const OriginReference& origin : skill.object.origins) {
      claims[origin].push_back(origins);
      auto source = snapshot.sources.find(origin.source_key);
      if (source == snapshot.sources.end()) {
        findings.emit(origins, {location("sources/" + origin.source_key + "/")});
        // Without the source there are no candidates to look up. The claim was already recorded
        // above, so two skills sharing this origin are still reported against each other.
        continue;
      }
      const std::string candidate =
          snapshot_format::candidate_key(origin.kind, origin.relative_path);
      auto found = source->second.candidates.find(candidate);
      if (found == source->second.candidates.end()) {
        // An origin is consistent only if its candidate exists, its kind is "skill" and the
        // candidate's decision is managed. A missing candidate points at the whole document, a
        // wrong kind or decision at /decision within it.
        findings.emit(origins, {location(candidate_document(origin.source_key, candidate))});
      } else if (origin.kind != "skill" ||
                 found->second.decision != snapshot_format::CandidateDisposition::managed) {
        findings.emit(origins,
                      {location(candidate_document(origin.source_key, candidate), "/decision")});
      }
    }
  }
  for (auto& [origin, claimers] : claims) {
    // One claimer is the normal case. With claimers A, B and C, in the order the skills were
    // visited, the entry is A's origins and the related locations are B and C.
    if (claimers.size() < 2) continue;
    SnapshotConflict first = claimers.front();
    findings.emit(std::move(first), {claimers.begin() + 1, claimers.end()});
  }

  // Invocation arguments carried while the switch says none are configured.
  bool arguments = false;
  for (const auto& [agent_id, agent] : snapshot.agents) arguments |= agent.invocation.has_value();
  if (!snapshot.preferences.agent_arguments_configured && arguments) {
    std::vector<SnapshotConflict> documents;
    // Paths are sorted, so those sharing the prefix lie next to each other: the scan starts at the
    // first one and stops at the first path without it.
    for (auto it = files.lower_bound("settings/agents/");
         it != files.end() && it->first.starts_with("settings/agents/"); ++it) {
      if (it->first.ends_with("/invocation.json")) documents.push_back(location(it->first));
    }
    findings.emit(location("settings/preferences.json", "/agentArgumentsConfigured"),
                  std::move(documents));
  }
  return findings.take();
}

}  // namespace corvane::membership_sync
