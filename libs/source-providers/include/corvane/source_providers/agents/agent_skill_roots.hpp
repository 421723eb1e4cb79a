// The skill folders of the agent-filesystem provider: each loaded agent extension's answer to
// its skill-sources question (its own folder, system folder, plugin folders), and the folder
// all agents share, "~/.agents/skills". Listed in a fixed order: the agents' user folders, the
// shared folder, system folders, then plugin folders sorted by name with repeats removed.
//
// Entries that break a rule are skipped without a report, and an agent whose call fails adds
// nothing. Computed anew for every use; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/json/value.hpp"

namespace corvane::source_providers {

enum class AgentSourceKind : std::uint8_t { shared = 0, user = 1, system = 2, official_plugin = 3 };

// "shared", "user", "system", "official_plugin".
std::string_view agent_source_kind_text(AgentSourceKind kind);

inline constexpr std::string_view k_shared_skills_folder = ".agents/skills";
inline constexpr std::string_view k_shared_skills_name = "Shared skills directory";
inline constexpr std::string_view k_shared_skills_name_key = "discovery.sharedSkillsDirectory";

struct AgentSkillRoot {
  std::string path_text;  // canonical text of `root`; the source's provider key
  std::string name;
  std::filesystem::path root;                // as the agent named it
  std::optional<std::string> agent_id;       // none for the shared folder
  std::optional<std::string> skills_prefix;  // only for an agent's whole folder
  std::optional<std::string> name_key;       // only the shared folder's
  AgentSourceKind kind = AgentSourceKind::shared;

  friend bool operator==(const AgentSkillRoot&, const AgentSkillRoot&) = default;
};

// One agent's skill-sources answer; none when the call failed.
struct AgentSkillSources {
  std::string agent_id;
  std::optional<json::Value> answer;
};

// The roots of these answers and the shared folder below `home`, in the order above.
std::vector<AgentSkillRoot> agent_skill_roots(const std::filesystem::path& home,
                                              const std::vector<AgentSkillSources>& answers);

// Asks every agent, in order, and lists the roots of their answers.
std::vector<AgentSkillRoot> agent_filesystem_roots(
    const std::filesystem::path& home,
    const std::vector<extension_runtime::adapter::ExtensionAgent>& agents);

}  // namespace corvane::source_providers
