// What the built-in agent guests know about Claude Code, Codex, OpenCode and OpenClaw, and
// the answers of the fourteen agent exports built from it. Each agent component binds these
// functions to its own agent (see exports.hpp).
#pragma once

#include "base.hpp"

namespace corvane::guest {

// The agent kind numbers are also each agent's place in lists (its identity `order`).
enum class AgentKind : uint32_t { claude_code = 0, codex = 1, opencode = 2, openclaw = 3 };

struct AgentFacts {
  AgentKind kind;
  Str agent_id;
  Str display_name;
  Str program;
  Str skills_root;
  Str agent_folder;
  Str subagent_mechanism;
  Str subagent_reload;
  Str empty_prompt_minimum_version;  // empty: none
};

const AgentFacts& facts_for(AgentKind kind);

// The answer of a request export: the ok text or the error text.
struct Answer {
  bool ok;
  Str text;
  static Answer success(Str text) { return Answer{true, text}; }
  static Answer failure(Str text) { return Answer{false, text}; }
};

Str identity(const AgentFacts& facts);
Str identity_for(AgentKind kind);
Str cli_candidates(const AgentFacts& facts);
Str cli_candidates_for(AgentKind kind);
Answer skill_target(const AgentFacts& facts, Str input);
Answer skill_target_for(AgentKind kind, Str input);
Answer skill_sources(AgentKind kind, Str input);
Answer locate_history(AgentKind kind, Str input);

Str invocation_descriptor(AgentKind kind);
Str invocation_compatibility(AgentKind kind);
Str reserved_arguments();
Answer safety_probe(Str input);
Answer verify_safety_probe(Str input);
Answer invocation_plan(AgentKind kind, Str input);
Answer parse_result(AgentKind kind, Str input);
// The agent's answer text inside its program's standard output, or false with the failure
// code ("agent_failed" or "invalid_output").
bool parse_agent_text(AgentKind kind, Str stdout_text, Str& text, Str& failure);

Str subagent_capability(AgentKind kind);
Answer subagent_plan(AgentKind kind, Str input);
// The subagent's name as the agent's own file and entry name; false with the refusal code.
bool validate_native_name(AgentKind kind, Str name, Str& failure);

// A set of project folders in first-seen order, for history answers.
class ProjectSet {
 public:
  // Keeps absolute, UTF-8, not generated folders, once each.
  void insert_project(Str path);
  uint32_t size() const { return count_; }
  Str at(uint32_t i) const { return items_[i]; }

 private:
  void grow();
  Str* items_ = nullptr;
  uint32_t* slots_ = nullptr;  // index + 1 into items_, 0 for free
  uint32_t count_ = 0;
  uint32_t item_cap_ = 0;
  uint32_t slot_count_ = 0;
};

}  // namespace corvane::guest
