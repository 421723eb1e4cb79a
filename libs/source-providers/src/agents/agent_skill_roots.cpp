/*
 * Turns the agents' JSON answers about where their skills live into one ordered list of skill
 * roots. agent_filesystem_roots collects an answer from each agent, and agent_skill_roots checks
 * the elements one by one, sorts them by kind and adds the shared folder under home. An element
 * that breaks a rule is dropped without an error, so one bad entry doesn't cost the agent its
 * other folders.
 */
#include "corvane/source_providers/agents/agent_skill_roots.hpp"

#include <algorithm>
#include <utility>

#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/source_providers/history/project_root_normalization.hpp"
#include "corvane/source_providers/scan/local_path.hpp"

namespace corvane::source_providers {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_agent_user_filter = "agent_user";

// Absent and non-string members both come back as null, so callers need a single test for either.
const std::string* text_member(const json::Value& entry, std::string_view key) {
  const json::Value* value = entry.find(key);
  return value != nullptr ? value->if_string() : nullptr;
}

// "shared" is deliberately not accepted here: that root is added by agent_skill_roots itself, and
// an answer naming that kind is dropped.
std::optional<AgentSourceKind> entry_kind(const std::string& text) {
  if (text == "user") return AgentSourceKind::user;
  if (text == "system") return AgentSourceKind::system;
  if (text == "official_plugin") return AgentSourceKind::official_plugin;
  return std::nullopt;
}

// The root of one answer element, or none when the element breaks a rule.
std::optional<AgentSkillRoot> entry_root(const json::Value& entry, const std::string& agent_id) {
  if (!entry.is_object()) return std::nullopt;
  const std::string* answered_by = text_member(entry, "agentId");
  // The element must name the agent that gave the answer, so an agent can't place folders under
  // another agent's id.
  if (answered_by == nullptr || *answered_by != agent_id) return std::nullopt;
  const std::string* root = text_member(entry, "root");
  // Only absolute paths pass, since a relative one would depend on the process's working
  // directory.
  if (root == nullptr || !root->starts_with('/')) return std::nullopt;
  const std::string* name = text_member(entry, "name");
  if (name == nullptr) return std::nullopt;
  const std::string* kind_text = text_member(entry, "kind");
  if (kind_text == nullptr) return std::nullopt;
  auto kind = entry_kind(*kind_text);
  if (!kind) return std::nullopt;

  std::optional<std::string> skills_prefix;
  const std::string* filter = text_member(entry, "filter");
  if (filter != nullptr && *filter == k_agent_user_filter) {
    const std::string* prefix = text_member(entry, "skillsPrefix");
    // The test looks for ".." anywhere in the text, not just as a path component, so "a..b/" is
    // refused along with "../x". The whole element is dropped, because keeping the root without
    // its prefix would lose the restriction asked for.
    if (prefix == nullptr || prefix->starts_with('/') || prefix->find("..") != std::string::npos) {
      return std::nullopt;
    }
    skills_prefix = *prefix;
  }

  AgentSkillRoot result;
  result.root = fs::path(*root);
  // This text is what the provider compares with a saved source's provider_key, so a change in how
  // it is formed would cut saved sources off from their folders.
  result.path_text = canonical_path_text(result.root);
  result.name = *name;
  result.agent_id = agent_id;
  result.skills_prefix = std::move(skills_prefix);
  result.kind = *kind;
  return result;
}

bool same_plugin_root(const AgentSkillRoot& a, const AgentSkillRoot& b) {
  return a.agent_id == b.agent_id && platform::paths_equal(a.root, b.root);
}

}  // namespace

std::string_view agent_source_kind_text(AgentSourceKind kind) {
  switch (kind) {
    case AgentSourceKind::shared:
      return "shared";
    case AgentSourceKind::user:
      return "user";
    case AgentSourceKind::system:
      return "system";
    case AgentSourceKind::official_plugin:
      return "official_plugin";
  }
  // Reached only for a value outside the enumeration, as the switch handles its named kinds.
  return "shared";
}

// Gives user roots first, then the shared folder, then system roots, then plugins. User and system
// roots keep the order of the answers, while plugins are sorted. With no answers at all the list
// still holds the shared folder.
std::vector<AgentSkillRoot> agent_skill_roots(const fs::path& home,
                                              const std::vector<AgentSkillSources>& answers) {
  std::vector<AgentSkillRoot> user;
  std::vector<AgentSkillRoot> system;
  std::vector<AgentSkillRoot> plugins;
  for (const AgentSkillSources& agent : answers) {
    if (!agent.answer || !agent.answer->is_array()) continue;
    for (const json::Value& entry : agent.answer->as_array()) {
      auto root = entry_root(entry, agent.agent_id);
      if (!root) continue;
      switch (root->kind) {
        case AgentSourceKind::user:
          user.push_back(std::move(*root));
          break;
        case AgentSourceKind::system:
          system.push_back(std::move(*root));
          break;
        default:
          plugins.push_back(std::move(*root));
          break;
      }
    }
  }

  AgentSkillRoot shared;
  shared.root = home / k_shared_skills_folder;
  shared.path_text = canonical_path_text(shared.root);
  shared.name = std::string(k_shared_skills_name);
  shared.name_key = std::string(k_shared_skills_name_key);
  shared.kind = AgentSourceKind::shared;

  // std::unique drops only neighbours, so sorting by name and then by path has to come first to
  // bring repeated plugin roots together. The stable sort keeps tied entries in answer order, and
  // the first of a run is the one that stays.
  std::stable_sort(plugins.begin(), plugins.end(),
                   [](const AgentSkillRoot& a, const AgentSkillRoot& b) {
                     if (a.name != b.name) return a.name < b.name;
                     return path_components_less(a.root, b.root);
                   });
  plugins.erase(std::unique(plugins.begin(), plugins.end(), same_plugin_root), plugins.end());

  std::vector<AgentSkillRoot> roots = std::move(user);
  roots.push_back(std::move(shared));
  for (AgentSkillRoot& root : system) roots.push_back(std::move(root));
  for (AgentSkillRoot& root : plugins) roots.push_back(std::move(root));
  return roots;
}

std::vector<AgentSkillRoot> agent_filesystem_roots(
    const fs::path& home, const std::vector<extension_runtime::adapter::ExtensionAgent>& agents) {
  std::vector<AgentSkillSources> answers;
  answers.reserve(agents.size());
  for (const auto& agent : agents) {
    AgentSkillSources answer{agent.manifest().agent_id, std::nullopt};
    // An agent that gives no sources keeps an empty answer, which agent_skill_roots skips, so its
    // failure doesn't affect the other agents' folders.
    if (auto sources = agent.skill_sources(home)) answer.answer = std::move(*sources);
    answers.push_back(std::move(answer));
  }
  return agent_skill_roots(home, answers);
}

}  // namespace corvane::source_providers
