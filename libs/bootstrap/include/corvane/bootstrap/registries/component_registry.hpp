// The component registry: which module provides each component of the running system (an
// agent's history locator, content provider and invoker, each source provider, the Git start-up
// prerequisite and its installation panel), keyed by dotted component id; and the built-in
// start-up contributions of the front end.
//
// Built once while the runtime is assembled, from the loaded agent extensions and the extension
// registry's listing, and never changed afterwards; a later entry for the same component
// replaces an earlier one, and the fixed built-in entries come last.
//
// Thread-safety: immutable after the build; shared freely.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/contracts/registry_state.hpp"

namespace corvane::bootstrap {

struct StartupContributions;

// With the agent id after them; "agent-provider." and "source-provider." are the skill action
// service's prefixes.
inline constexpr std::string_view k_history_locator_prefix = "history-locator.";
inline constexpr std::string_view k_agent_invoker_prefix = "agent-invoker.";
inline constexpr std::string_view k_git_prerequisite_module = "prerequisite.git";
inline constexpr std::string_view k_git_install_contribution = "git-install";

// A loaded agent extension as its components name it.
struct AgentComponentOwner {
  std::string extension_id;  // the manifest's id, e.g. "agent.codex"
  std::string agent_id;      // e.g. "codex"
};

AgentComponentOwner agent_component_owner(const extension_runtime::adapter::ExtensionAgent& agent);

class ComponentRegistry {
 public:
  // Component id to owner id, in byte order of the component ids.
  using Entries = std::map<std::string, std::string, std::less<>>;

  const Entries& entries() const { return entries_; }
  // The owner of the component, if the registry holds it.
  std::optional<std::string_view> owner_of(std::string_view component_id) const;

 private:
  friend ComponentRegistry build_component_registry(
      const std::vector<AgentComponentOwner>& loaded_agents,
      const std::vector<extension_runtime::ExtensionRecord>& listing);

  Entries entries_;
};

// `loaded_agents` in load order; `listing` the registry's records in listing order. A
// source-provider record keeps its entry whatever its state; an agent extension that did not
// load has none.
ComponentRegistry build_component_registry(
    const std::vector<AgentComponentOwner>& loaded_agents,
    const std::vector<extension_runtime::ExtensionRecord>& listing);

// The start-up panels and pages of the front end: the Git installation panel, no page. The
// same whatever is installed. (The record is the runtime's, desktop_runtime.hpp.)
StartupContributions build_startup_contributions();

}  // namespace corvane::bootstrap
