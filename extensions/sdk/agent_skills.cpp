// Identity, skill placement and skill sources of the built-in agents.
#include "agents.hpp"
#include "host.hpp"
#include "json.hpp"
#include "path.hpp"

namespace corvane::guest {
namespace {

// Holds the fixed facts of the built-in agents and answers, as JSON, who an agent is, where a
// skill belongs and which folders its skills can be read from. Callers pass a kind, facts_for
// turns it into a row of this table, and the row drives most of the rest. Claude Code's plugins
// take more steps: the settings give the enabled keys, the install list gives their folders, and a
// file in each folder gives the name to show. Files are only read here; placing a skill means
// reporting the paths for it.
constexpr AgentFacts k_agents[] = {
    {AgentKind::claude_code, "claude-code", "Claude Code", "claude", ".claude/skills", ".claude",
     "claude_subagent", "native_reload_or_restart", "2.1.281"},
    {AgentKind::codex, "codex", "Codex", "codex", ".codex/skills", ".codex", "codex_custom_agent",
     "new_session", ""},
    {AgentKind::opencode, "opencode", "OpenCode", "opencode", ".config/opencode/skills",
     ".config/opencode", "opencode_subagent", "new_session", ""},
    {AgentKind::openclaw, "openclaw", "OpenClaw", "openclaw", ".openclaw/skills", ".openclaw",
     "openclaw_agent", "gateway_reload", ""},
};

// Reads {"home": "..."}; other members are ignored.
bool read_home_input(Str input, Str& home) {
  Json json(input);
  bool found = false;
  Str key;
  if (!json.begin_object()) return false;
  while (json.next_member(key)) {
    if (key == Str("home")) {
      found = json.string(home);
    } else {
      json.skip();
    }
  }
  // Trailing text after the object fails the request, as does a `home` that is missing or not a
  // string.
  return json.done() && found;
}

// One folder to look for skills in, as put_source writes it. The texts are views and have to stay
// valid until that call returns.
struct SkillSource {
  Str kind;
  Str root;
  Str name;
  Str filter;
  Str skills_prefix;  // written only with the filter "agent_user"
};

void put_source(JsonWriter& out, const AgentFacts& facts, const SkillSource& source) {
  out.begin_object();
  out.member("agentId", facts.agent_id);
  out.member("kind", source.kind);
  out.member("root", source.root);
  out.member("name", source.name);
  // An empty filter leaves the member out altogether.
  if (!source.filter.empty()) out.member("filter", source.filter);
  if (source.filter == Str("agent_user")) out.member("skillsPrefix", source.skills_prefix);
  out.end_object();
}

// Reads a JSON file through the host; false when it is missing, refused or not UTF-8.
bool read_text_file(Str path, Str& text) {
  Str error;
  if (!host::read_file(path, text, error)) return false;
  // The text may end up in an answer, so bytes that are not UTF-8 count as an unreadable file.
  return valid_utf8(text);
}

// The plugin keys ("name@marketplace") that Claude Code's settings enable.
uint32_t enabled_claude_plugins(Str home, Str* keys, uint32_t capacity) {
  // Fills `keys` and returns how many were stored. A missing settings file simply means that no
  // plugin is enabled.
  Str text;
  if (!read_text_file(host_join(home, ".claude/settings.json"), text)) return 0;
  Json json(text);
  uint32_t count = 0;
  Str key;
  if (!json.begin_object()) return 0;
  while (json.next_member(key)) {
    if (!(key == Str("enabledPlugins")) || json.peek() != '{') {
      json.skip();
      continue;
    }
    json.begin_object();
    Str plugin;
    while (json.next_member(plugin)) {
      // Only the literal true enables a plugin; a value of another type is skipped and counts as
      // false.
      bool enabled = false;
      if (json.peek() == 't' || json.peek() == 'f') {
        json.boolean(enabled);
      } else {
        json.skip();
      }
      // Keys beyond the capacity are dropped without failing the rest.
      if (enabled && count < capacity) keys[count++] = plugin;
    }
  }
  // A file that breaks off gives 0, even if keys were already stored.
  return json.done() ? count : 0;
}

// The display name a Claude Code plugin gives itself in ".claude-plugin/plugin.json".
Str claude_plugin_name(Str install_path, Str key) {
  Str fallback = key;
  int32_t at = key.find('@');
  // For "tools@market" the `@` is at 5 and the fallback is "tools". A key without one, or starting
  // with it, is used whole.
  if (at > 0) fallback = key.prefix(static_cast<uint32_t>(at));
  Str text;
  if (!read_text_file(host_join(install_path, ".claude-plugin/plugin.json"), text)) return fallback;
  Json json(text);
  Str member;
  Str name;
  bool found = false;
  if (!json.begin_object()) return fallback;
  while (json.next_member(member)) {
    if (member == Str("name") && json.peek() == '"') {
      found = json.string(name);
    } else {
      json.skip();
    }
  }
  // A missing, blank or unreadable name must not leave the source without one, so the key's own
  // name is used.
  if (!json.done() || !found || trim_white_space(name).empty()) return fallback;
  return name;
}

// Writes one source for each enabled plugin that has a usable install folder. Sources go out while
// the install list is being read; an unreadable file ends the work early but does not fail the
// answer.
void claude_plugin_sources(const AgentFacts& facts, Str home, JsonWriter& out) {
  constexpr uint32_t k_max_plugins = 1024;
  Str* enabled = static_cast<Str*>(allocate(sizeof(Str) * k_max_plugins, alignof(Str)));
  uint32_t enabled_count = enabled_claude_plugins(home, enabled, k_max_plugins);
  // With nothing enabled the install list need not be read at all.
  if (enabled_count == 0) return;
  Str text;
  if (!read_text_file(host_join(home, ".claude/plugins/installed_plugins.json"), text)) return;
  Json json(text);
  Str key;
  if (!json.begin_object()) return;
  Str* roots = static_cast<Str*>(allocate(sizeof(Str) * k_max_plugins, alignof(Str)));
  uint32_t root_count = 0;
  while (json.next_member(key)) {
    if (!(key == Str("plugins")) || json.peek() != '{') {
      json.skip();
      continue;
    }
    json.begin_object();
    Str plugin;
    while (json.next_member(plugin)) {
      // The last install of a plugin is its current one.
      Str install_path;
      bool have_path = false;
      if (json.peek() != '[') {
        json.skip();
        continue;
      }
      json.begin_array();
      while (json.next_element()) {
        // Cleared for each install, so only the last one counts: after [{"installPath": "/a"}, {}]
        // the plugin has no path, although install_path still holds "/a".
        have_path = false;
        if (json.peek() != '{') {
          json.skip();
          continue;
        }
        json.begin_object();
        Str member;
        while (json.next_member(member)) {
          if (member == Str("installPath") && json.peek() == '"') {
            have_path = json.string(install_path);
          } else {
            json.skip();
          }
        }
      }
      if (!json.ok() || !have_path || !host_path_is_absolute(install_path)) continue;
      bool is_enabled = false;
      // The keys of both files must match exactly, marketplace part included.
      for (uint32_t i = 0; i < enabled_count && !is_enabled; ++i) is_enabled = enabled[i] == plugin;
      if (!is_enabled || root_count == k_max_plugins) continue;
      bool seen = false;
      // Two plugins may share a folder; it is offered once, under the name of the first.
      for (uint32_t i = 0; i < root_count && !seen; ++i) seen = roots[i] == install_path;
      // Only folders the host lets this export read are offered; any other root would make
      // the host refuse the whole answer.
      if (seen || !(host::path_kind(install_path) == Str("directory"))) continue;
      // Recorded only after all the tests, so a folder that was turned away takes up no room.
      roots[root_count++] = install_path;
      Buf name;
      name.put(claude_plugin_name(install_path, plugin));
      name.put(Str(" official plugin"));
      put_source(out, facts, SkillSource{"official_plugin", install_path, name.view(), "all", ""});
    }
  }
}

}  // namespace

// The kind's number is the index, so the rows of k_agents must stand in the order of the AgentKind
// values. A new kind needs its row at the matching place.
const AgentFacts& facts_for(AgentKind kind) { return k_agents[static_cast<uint32_t>(kind)]; }

Str identity(const AgentFacts& facts) {
  Buf buffer;
  JsonWriter out(buffer);
  out.begin_object();
  out.member("agentId", facts.agent_id);
  out.member("displayName", facts.display_name);
  out.member("cli", facts.program);
  out.key("order");
  // The same number that picks the table row also serves as the agent's position.
  out.number(static_cast<uint32_t>(facts.kind));
  out.member("skillsRoot", facts.skills_root);
  out.end_object();
  return buffer.view();
}

Str identity_for(AgentKind kind) { return identity(facts_for(kind)); }

Str cli_candidates(const AgentFacts& facts) {
  Buf buffer;
  JsonWriter out(buffer);
  out.begin_array();
  out.string(facts.program);
  out.end_array();
  return buffer.view();
}

Str cli_candidates_for(AgentKind kind) { return cli_candidates(facts_for(kind)); }

// Works out where a skill's entry goes and what it points to. Nothing is created here; the answer
// describes the paths for the caller to act on.
Answer skill_target(const AgentFacts& facts, Str input) {
  Json json(input);
  Str key;
  Str home;
  Str skill_name;
  Str artifact_path;
  bool have_home = false;
  bool have_name = false;
  bool have_artifact = false;
  if (!json.begin_object()) return Answer::failure("invalid_arguments");
  while (json.next_member(key)) {
    if (key == Str("home")) {
      have_home = json.string(home);
    } else if (key == Str("skillName")) {
      have_name = json.string(skill_name);
    } else if (key == Str("artifactPath")) {
      have_artifact = json.string(artifact_path);
    } else {
      json.skip();
    }
  }
  if (!json.done() || !have_home || !have_name || !have_artifact)
    return Answer::failure("invalid_arguments");
  // Reported apart from malformed requests: both members were there, but at least one is not an
  // absolute path.
  if (!host_path_is_absolute(home) || !host_path_is_absolute(artifact_path))
    return Answer::failure("invalid_path");
  // The name is joined to the root below, so it must be a single segment; one with a separator or
  // a parent step could lead outside the skills folder.
  if (!is_safe_path_segment(skill_name)) return Answer::failure("unsafe_skill_name");
  Str root = host_join(home, facts.skills_root);
  Buf buffer;
  JsonWriter out(buffer);
  out.begin_object();
  out.member("agent_id", facts.agent_id);
  out.member("home_path", home);
  out.member("root_path", root);
  // For Claude Code, home "/home/me" and the name "review", this is
  // "/home/me/.claude/skills/review".
  out.member("entry_path", host_join(root, skill_name));
  out.member("target_path", artifact_path);
  out.key("create_root");
  out.boolean(true);
  out.end_object();
  return Answer::success(buffer.view());
}

Answer skill_target_for(AgentKind kind, Str input) { return skill_target(facts_for(kind), input); }

Answer skill_sources(AgentKind kind, Str input) {
  const AgentFacts& facts = facts_for(kind);
  Str home;
  if (!read_home_input(input, home)) return Answer::failure("invalid_arguments");
  if (!host_path_is_absolute(home)) return Answer::failure("invalid_path");
  Buf buffer;
  JsonWriter out(buffer);
  out.begin_array();
  // The root is the agent's own folder, not its skills folder, so the prefix "skills/" says where
  // below it the skills lie. This source is listed first, and without checking that the folder
  // exists.
  put_source(out, facts,
             SkillSource{"user", host_join(home, facts.agent_folder), facts.display_name,
                         "agent_user", "skills/"});
  if (kind == AgentKind::codex) {
    put_source(out, facts,
               SkillSource{"system", host_join(home, ".codex/skills/.system"),
                           "Codex system directory", "all", ""});
  }
  if (kind == AgentKind::codex || kind == AgentKind::openclaw) {
    bool codex = kind == AgentKind::codex;
    Str folder = host_join(home, codex ? Str(".codex/plugins") : Str(".openclaw/plugin-skills"));
    // Plugin folders are optional, so one that does not exist is left out and the answer still
    // succeeds.
    if (host::path_kind(folder) == Str("directory")) {
      put_source(out, facts,
                 SkillSource{"official_plugin", folder,
                             codex ? Str("codex plugins") : Str("openclaw plugins"), "all", ""});
    }
  }
  // Claude Code's plugins each have their own folder, so they are listed one by one instead of as
  // a single root.
  if (kind == AgentKind::claude_code) claude_plugin_sources(facts, home, out);
  out.end_array();
  return Answer::success(buffer.view());
}

}  // namespace corvane::guest
