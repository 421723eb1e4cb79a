// Agent conflicts: where a library skill would get its managed entry in an agent's skill
// folder, the agent already has a plain folder of its own. The actions compare that folder with
// the library content, preview the conflict with a token bound to everything it rests on (the
// skill, the entry plan, both content hashes, the folder's identity and the discovered item that
// stands for it with its source revision), and resolve it with the library skill: the store
// keeps the folder as a saved agent original and links the skill into its place.
//
// A resolution is named by its request id: the same request again answers the recorded
// operation without checking anything else; the same id with other content is refused by the
// store. Blocking; any thread; the actions write nothing themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/catalog/applications/skill_application_requests.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_facts.hpp"

namespace corvane::catalog {

inline constexpr std::string_view k_agent_conflict_stale = "agent_conflict_stale";
inline constexpr std::string_view k_not_unowned_directory_message =
    "The target is no longer an unowned Skill directory";
inline constexpr std::string_view k_directory_disappeared_message =
    "The target directory disappeared";
inline constexpr std::string_view k_candidate_moved_message =
    "Candidate no longer names this Agent target";
inline constexpr std::string_view k_library_content_missing_message = "Library content is missing";
inline constexpr std::string_view k_agent_directory_missing_message = "Agent directory is missing";
inline constexpr std::string_view k_conflict_changed_message =
    "Skill content or target changed; review again";

// What a conflict rests on, as the store checks it again at resolution.
using AgentConflictFacts = lifecycle::conflicts::AgentConflictFacts;

struct AgentConflictTarget {
  AgentConflictFacts facts;
  // The two content hashes differ.
  bool content_differs = false;
};

struct AgentConflictPreview {
  std::string center_id;
  std::string agent_id;
  std::optional<std::string> candidate_item_id;
  std::filesystem::path entry_path;
  ContentRelation relation = ContentRelation::same;
  std::string use_center_token;

  friend bool operator==(const AgentConflictPreview&, const AgentConflictPreview&) = default;
};

// The only choice there is: "use_center".
struct AgentConflictRequest {
  std::string center_id;
  std::string agent_id;
  std::optional<std::string> candidate_item_id;
  std::string preview_token;
  std::string request_id;
};

// The facts of the place where the skill's entry goes in the agent: an unowned folder there,
// the hashes, the folder's identity, and the named candidate's revision.
ActionResult<AgentConflictTarget> resolve_agent_conflict_target(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id,
    const std::optional<std::string>& candidate_item_id);

// The target with its candidate: the named one, else the agent's own item found for the place.
ActionResult<AgentConflictTarget> prepare_agent_conflict(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id,
    const std::optional<std::string>& candidate_item_id);

// The library content against the agent's folder, file by file.
ActionResult<content_contracts::ContentComparison> compare_agent_content(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id);

ActionResult<AgentConflictPreview> preview_agent_conflict(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id,
    const std::optional<std::string>& candidate_item_id);

ActionResult<SkillOperationResult> resolve_agent_conflict(const SkillActionService& service,
                                                          const AgentConflictRequest& request);

}  // namespace corvane::catalog
