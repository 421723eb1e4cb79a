// Native subagents of the built-in agents: the capability and the files one subagent needs.
#include "agents.hpp"
#include "host.hpp"
#include "json.hpp"
#include "path.hpp"

namespace corvane::guest {
namespace {

struct SkillBinding {
  Str name;
  Str path;
};

// read_input fills this, and the file builders read it only after subagent_plan has checked the
// name, the skills and, where needed, the prompt. The skills pointer stays null until a first
// skill is read, so skill_count has to be looked at first.
struct Definition {
  Str id;
  Str name;
  Str description;
  Str role_prompt;
  SkillBinding* skills = nullptr;
  uint32_t skill_count = 0;
};

// Each entry must be an object with both a name and a path; one incomplete entry fails the whole
// list rather than being dropped. Unknown members are skipped.
bool read_skills(Json& json, Definition& definition) {
  if (!json.begin_array()) return false;
  uint32_t capacity = 0;
  while (json.next_element()) {
    if (definition.skill_count == capacity) {
      // Room goes 16, 32, 64 and so on, so the seventeenth skill moves the first 16 into a block
      // for 32. The outgrown block simply stays in the arena.
      uint32_t next = capacity ? capacity * 2 : 16;
      auto* grown = static_cast<SkillBinding*>(allocate(sizeof(SkillBinding) * next, 4));
      if (definition.skill_count)
        __builtin_memcpy(grown, definition.skills, sizeof(SkillBinding) * definition.skill_count);
      definition.skills = grown;
      capacity = next;
    }
    SkillBinding skill;
    bool have_name = false;
    bool have_path = false;
    Str key;
    if (!json.begin_object()) return false;
    while (json.next_member(key)) {
      if (key == Str("name")) {
        have_name = json.string(skill.name);
      } else if (key == Str("path")) {
        have_path = json.string(skill.path);
      } else {
        json.skip();
      }
    }
    if (!have_name || !have_path) return false;
    definition.skills[definition.skill_count++] = skill;
  }
  return json.ok();
}

// All five members are required, but they may be empty: "skills": [] passes with a skill_count of
// 0, and an empty rolePrompt is left for subagent_plan to judge by agent kind.
bool read_definition(Json& json, Definition& definition) {
  // One flag per member, in the order id, name, description, rolePrompt, skills. A flag takes the
  // result of the read, so a member that is present but unreadable counts as absent.
  bool have[5] = {};
  Str key;
  if (!json.begin_object()) return false;
  while (json.next_member(key)) {
    if (key == Str("id")) {
      have[0] = json.string(definition.id);
    } else if (key == Str("name")) {
      have[1] = json.string(definition.name);
    } else if (key == Str("description")) {
      have[2] = json.string(definition.description);
    } else if (key == Str("rolePrompt")) {
      have[3] = json.string(definition.role_prompt);
    } else if (key == Str("skills")) {
      have[4] = read_skills(json, definition);
    } else {
      json.skip();
    }
  }
  return json.ok() && have[0] && have[1] && have[2] && have[3] && have[4];
}

bool read_input(Str input, Str& home, Definition& definition) {
  Json json(input);
  Str key;
  bool have_home = false;
  bool have_definition = false;
  if (!json.begin_object()) return false;
  while (json.next_member(key)) {
    if (key == Str("home")) {
      have_home = json.string(home);
    } else if (key == Str("definition")) {
      have_definition = read_definition(json, definition);
    } else {
      json.skip();
    }
  }
  return json.done() && have_home && have_definition;
}

// A double-quoted scalar that YAML front matter and TOML basic strings both read back: the
// JSON escapes, plus DEL and the C1 controls, which neither format takes raw.
// The first DEL or 0xC2 lead byte in [p, end); end when none.
const char* next_quote_candidate(const char* p, const char* end) {
  const v128_t del = wasm_i8x16_splat(0x7F);
  const v128_t lead = wasm_i8x16_splat(static_cast<char>(0xC2));
  const char* limit = end - 16;
  // Whole 16-byte steps run only while they fit before end; a tail of up to 15 bytes is left to
  // the byte loop.
  while (p <= limit) {
    v128_t v = wasm_v128_load(p);
    uint32_t bits = wasm_i8x16_bitmask(wasm_v128_or(wasm_i8x16_eq(v, del), wasm_i8x16_eq(v, lead)));
    // Lane 0 is the lowest bit of the mask, so counting trailing zeros gives the offset of the
    // first match.
    if (bits) return p + __builtin_ctz(bits);
    p += 16;
  }
  while (p < end && *p != 0x7F && static_cast<unsigned char>(*p) != 0xC2) ++p;
  return p;
}

// A double-quoted scalar that YAML front matter and TOML basic strings both read back: the
// JSON escapes, plus DEL and the C1 controls, which neither format takes raw.
void put_quoted(Buf& out, Str text) {
  static constexpr char hex[] = "0123456789abcdef";
  Buf json;
  put_json_string(json, text);
  const char* p = json.p;
  const char* end = json.p + json.n;
  out.reserve(json.n);
  while (p < end) {
    const char* q = next_quote_candidate(p, end);
    // Moves past each 0xC2 whose next byte is above 0x9F, since that is a printable character or a
    // no-break space and belongs to the raw run.
    while (q < end && *q != 0x7F && !(q + 1 < end && static_cast<unsigned char>(q[1]) <= 0x9F))
      q = next_quote_candidate(q + 1, end);
    out.put(Str(p, static_cast<uint32_t>(q - p)));
    if (q == end) break;
    // For U+0080 to U+009F the second UTF-8 byte equals the code point, so it can be printed as
    // hex without decoding.
    unsigned char code = *q == 0x7F ? 0x7F : static_cast<unsigned char>(q[1]);
    out.put(Str("\\u00"));
    out.put(hex[code >> 4]);
    out.put(hex[code & 15]);
    // DEL takes one input byte and a C1 control two; the wrong step would leave a stray
    // continuation byte in the output.
    p = q + (code == 0x7F ? 1 : 2);
  }
}

bool ascii_equal_ignoring_case(Str a, Str b) {
  if (a.n != b.n) return false;
  for (uint32_t i = 0; i < a.n; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Writes one element of the plan's files array, so the caller must have that array open.
void put_text_file(JsonWriter& out, Str path, Str text) {
  out.begin_object();
  out.member("path", path);
  out.key("content");
  out.begin_object();
  out.member("kind", "text");
  out.member("text", text);
  out.end_object();
  out.end_object();
}

// Markdown with YAML front matter. Name, description and skill names are quoted so that colons,
// quotes or line breaks in them cannot end a field early; the prompt follows the closing ---
// unquoted, as the body.
Str claude_file(const Definition& d) {
  Buf text;
  text.reserve(d.role_prompt.n + d.description.n + 128);
  text.put(Str("---\nname: "));
  put_quoted(text, d.name);
  text.put(Str("\ndescription: "));
  put_quoted(text, d.description);
  text.put('\n');
  // With no skills the key is left out entirely; with two it reads skills: ["a", "b"].
  if (d.skill_count) {
    text.put(Str("skills: ["));
    for (uint32_t i = 0; i < d.skill_count; ++i) {
      if (i) text.put(Str(", "));
      put_quoted(text, d.skills[i].name);
    }
    text.put(Str("]\n"));
  }
  text.put(Str("---\n"));
  text.put(d.role_prompt);
  return text.view();
}

// The name does not appear in this text; subagent_plan puts it in the file name instead.
Str opencode_file(const Definition& d) {
  Buf text;
  text.reserve(d.role_prompt.n + d.description.n + 128);
  text.put(Str("---\ndescription: "));
  put_quoted(text, d.description);
  text.put(Str("\nmode: subagent\n"));
  if (d.skill_count) {
    // A one-line YAML flow mapping, for example permission: {"skill": {"a": "allow", "b":
    // "allow"}}. The two closing braces match the two opened here.
    text.put(Str("permission: {\"skill\": {"));
    for (uint32_t i = 0; i < d.skill_count; ++i) {
      if (i) text.put(Str(", "));
      put_quoted(text, d.skills[i].name);
      text.put(Str(": \"allow\""));
    }
    text.put(Str("}}\n"));
  }
  text.put(Str("---\n"));
  text.put(d.role_prompt);
  return text.view();
}

// In TOML a key after a table header belongs to that table, so the three top-level keys must be
// written before the first [[skills.config]]. The prompt is a quoted value here, not a body, so
// its line breaks become escapes.
Str codex_file(const Definition& d) {
  Buf text;
  text.reserve(d.role_prompt.n + d.description.n + 128);
  text.put(Str("name = "));
  put_quoted(text, d.name);
  text.put(Str("\ndescription = "));
  put_quoted(text, d.description);
  text.put(Str("\ndeveloper_instructions = "));
  put_quoted(text, d.role_prompt);
  text.put('\n');
  for (uint32_t i = 0; i < d.skill_count; ++i) {
    text.put(Str("\n[[skills.config]]\npath = "));
    put_quoted(text, host_join(d.skills[i].path, "SKILL.md"));
    text.put(Str("\nenabled = true\n"));
  }
  return text.view();
}

// Looks at OpenClaw's configuration before an entry is planned into it: a missing file means
// OpenClaw was never set up; entries can only go where `agents.entries` is an object.
bool check_openclaw_config(Str path, Str& failure, bool& unverified) {
  unverified = false;
  Str kind = host::path_kind(path);
  if (kind == Str("missing")) {
    failure = "subagent_native_setup_required";
    return false;
  }
  Str text;
  Str error;
  if (!(kind == Str("file")) || !host::read_file(path, text, error) || !valid_utf8(text)) {
    unverified = true;
    return true;
  }
  // A first parser walks the whole text just to prove it is plain JSON. A failure in the second
  // pass then points to a wrong shape, not to bad syntax.
  Json probe(text);
  if (!probe.skip() || !probe.done()) {
    // Not plain JSON (OpenClaw also reads comments and trailing commas): left to the host.
    unverified = true;
    return true;
  }
  Json json(text);
  Str key;
  // The root must be an object. An absent agents or entries member is fine: {"agents": {}} passes,
  // while {"agents": {"entries": []}} is refused.
  bool valid = json.begin_object();
  while (valid && json.next_member(key)) {
    if (!(key == Str("agents"))) {
      json.skip();
      continue;
    }
    if (json.peek() != '{') {
      valid = false;
      break;
    }
    json.begin_object();
    Str member;
    while (json.next_member(member)) {
      char c = json.peek();
      if (member == Str("entries") && c != '{') {
        valid = false;
        break;
      }
      json.skip();
    }
  }
  if (!valid) {
    failure = "subagent_native_config_invalid";
    return false;
  }
  return true;
}

// Compared without regard to ASCII case, so one spelling per name is enough. The lists differ by
// agent: "Plan" is refused for Claude Code and OpenCode but accepted for Codex and OpenClaw.
constexpr Str k_claude_reserved[] = {"general-purpose", "statusline-setup", "output-style-setup",
                                     "explore", "plan"};
constexpr Str k_codex_reserved[] = {"default", "worker", "explorer"};
constexpr Str k_opencode_reserved[] = {"build", "plan", "general", "explore"};
constexpr Str k_openclaw_reserved[] = {"main", "default"};

}  // namespace

Str subagent_capability(AgentKind kind) {
  const AgentFacts& facts = facts_for(kind);
  Buf buffer;
  JsonWriter out(buffer);
  out.begin_object();
  out.key("supported");
  out.boolean(true);
  out.member("mechanism", facts.subagent_mechanism);
  out.member("reload", facts.subagent_reload);
  if (!facts.empty_prompt_minimum_version.empty())
    out.member("emptyPromptMinimumVersion", facts.empty_prompt_minimum_version);
  out.end_object();
  return buffer.view();
}

// Takes 1 to 64 ASCII letters, digits, hyphens and underscores, starting with a letter or digit:
// "a-b" passes, "-a" and "a.b" do not. As dots and slashes are excluded, subagent_plan can put the
// name straight into file and folder names.
bool validate_native_name(AgentKind kind, Str name, Str& failure) {
  bool valid = name.n >= 1 && name.n <= 64;
  for (uint32_t i = 0; valid && i < name.n; ++i) {
    char c = name[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    valid = alnum || (i > 0 && (c == '-' || c == '_'));
  }
  if (!valid) {
    failure = "subagent_native_name_invalid";
    return false;
  }
  const Str* reserved = nullptr;
  uint32_t count = 0;
  switch (kind) {
    case AgentKind::claude_code:
      reserved = k_claude_reserved;
      count = sizeof(k_claude_reserved) / sizeof(Str);
      break;
    case AgentKind::codex:
      reserved = k_codex_reserved;
      count = sizeof(k_codex_reserved) / sizeof(Str);
      break;
    case AgentKind::opencode:
      reserved = k_opencode_reserved;
      count = sizeof(k_opencode_reserved) / sizeof(Str);
      break;
    case AgentKind::openclaw:
      reserved = k_openclaw_reserved;
      count = sizeof(k_openclaw_reserved) / sizeof(Str);
      break;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (ascii_equal_ignoring_case(name, reserved[i])) {
      failure = "subagent_native_name_reserved";
      return false;
    }
  }
  return true;
}

// Writes nothing to disk: the answer lists the files and entries to create, plus diagnostic codes.
// Checks run in a fixed order (input, name, prompt, then OpenClaw's configuration), which decides
// the code reported when several things are wrong.
Answer subagent_plan(AgentKind kind, Str input) {
  const AgentFacts& facts = facts_for(kind);
  Str home;
  Definition d;
  if (!read_input(input, home, d) || !host_path_is_absolute(home))
    return Answer::failure("subagent_invalid_input");
  for (uint32_t i = 0; i < d.skill_count; ++i) {
    if (!is_safe_path_segment(d.skills[i].name) || !host_path_is_absolute(d.skills[i].path))
      return Answer::failure("subagent_invalid_input");
  }
  Str failure;
  if (!validate_native_name(kind, d.name, failure)) return Answer::failure(failure);
  // For these two kinds a prompt of nothing but white space is refused; the other two accept it
  // and get a file with front matter and a blank body.
  bool needs_prompt = kind == AgentKind::codex || kind == AgentKind::openclaw;
  if (needs_prompt && trim_white_space(d.role_prompt).empty())
    return Answer::failure("subagent_native_prompt_required");

  Buf buffer;
  // The file text and paths are allocated after this block, so outgrowing it would mean moving it.
  // The generous first size makes that less likely.
  buffer.reserve(d.role_prompt.n * 2 + 512);
  JsonWriter out(buffer);
  // Three slots are exactly what the OpenClaw case can fill; the other cases add at most one. A
  // further diagnostic needs a larger array.
  Str diagnostics[3];
  uint32_t diagnostic_count = 0;
  out.begin_object();
  out.member("agentId", facts.agent_id);
  out.member("homePath", home);
  out.key("files");
  out.begin_array();
  switch (kind) {
    case AgentKind::claude_code:
      put_text_file(out, host_join(home, concat(".claude/agents/", d.name, ".md")), claude_file(d));
      if (d.skill_count) diagnostics[diagnostic_count++] = "subagent_claude_skills_preloaded";
      break;
    case AgentKind::codex:
      put_text_file(out, host_join(home, concat(".codex/agents/", d.name, ".toml")), codex_file(d));
      if (d.skill_count) diagnostics[diagnostic_count++] = "subagent_codex_skills_configured";
      break;
    case AgentKind::opencode:
      put_text_file(out, host_join(home, concat(".config/opencode/agents/", d.name, ".md")),
                    opencode_file(d));
      if (d.skill_count) diagnostics[diagnostic_count++] = "subagent_opencode_skill_permissions";
      break;
    case AgentKind::openclaw: {
      Str config = host_join(home, ".openclaw/openclaw.json");
      bool unverified = false;
      // A refusal here drops the partly written JSON in buffer; only the failure code is returned.
      if (!check_openclaw_config(config, failure, unverified)) return Answer::failure(failure);
      Str workspace = host_join(home, concat(".openclaw/workspaces/corvane/", d.name));
      put_text_file(out, host_join(workspace, "AGENTS.md"), d.role_prompt);
      // The second element is not a file to replace but one value at the key path agents, entries,
      // name inside the existing configuration. It points at the workspace that holds the
      // AGENTS.md planned just before.
      out.begin_object();
      out.member("path", config);
      out.key("content");
      out.begin_object();
      out.member("kind", "json_entry");
      out.key("keys");
      out.begin_array();
      out.string("agents");
      out.string("entries");
      out.string(d.name);
      out.end_array();
      out.key("value");
      out.begin_object();
      out.member("ownership", "explicit");
      out.key("subagents");
      out.begin_object();
      out.key("allowAgents");
      out.begin_array();
      out.string("*");
      out.end_array();
      out.end_object();
      out.member("workspace", workspace);
      out.end_object();
      out.end_object();
      out.end_object();
      diagnostics[diagnostic_count++] = "subagent_delegation_permission_required";
      // The description is in neither the AGENTS.md text nor the entry, so a non-blank one is
      // reported as staying local.
      if (!trim_white_space(d.description).empty())
        diagnostics[diagnostic_count++] = "subagent_openclaw_description_local";
      if (unverified) diagnostics[diagnostic_count++] = "subagent_native_load_unverified";
      break;
    }
  }
  out.end_array();
  out.key("diagnostics");
  out.begin_array();
  for (uint32_t i = 0; i < diagnostic_count; ++i) out.string(diagnostics[i]);
  out.end_array();
  out.end_object();
  return Answer::success(buffer.view());
}

}  // namespace corvane::guest
