// The project histories of the built-in agents.
#include "agents.hpp"
#include "host.hpp"
#include "json.hpp"
#include "path.hpp"

namespace corvane::guest {
namespace {

uint32_t hash_text(Str s) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < s.n; ++i) h = (h ^ static_cast<unsigned char>(s.p[i])) * 16777619u;
  return h;
}

// The first line feed in [p, end); end when none. History lines run to hundreds of bytes, so
// four vectors are looked at before any is asked where its line feed is.
const char* scan_line_feed(const char* p, const char* end) {
  const v128_t line_feed = wasm_i8x16_splat('\n');
  while (end - p >= 64) {
    v128_t any = wasm_v128_or(wasm_v128_or(wasm_i8x16_eq(wasm_v128_load(p), line_feed),
                                           wasm_i8x16_eq(wasm_v128_load(p + 16), line_feed)),
                              wasm_v128_or(wasm_i8x16_eq(wasm_v128_load(p + 32), line_feed),
                                           wasm_i8x16_eq(wasm_v128_load(p + 48), line_feed)));
    if (wasm_v128_any_true(any)) break;
    p += 64;
  }
  while (end - p >= 16) {
    uint32_t bits = wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(p), line_feed));
    if (bits) return p + __builtin_ctz(bits);
    p += 16;
  }
  while (p < end && *p != '\n') ++p;
  return p;
}

// Whether the `text.n` bytes at `p` are `text`. Paths of one history differ near their ends, so
// the last eight bytes are compared first.
bool same_text(const char* p, Str text) {
  if (text.n >= 8) {
    uint64_t a;
    uint64_t b;
    __builtin_memcpy(&a, p + text.n - 8, 8);
    __builtin_memcpy(&b, text.p + text.n - 8, 8);
    if (a != b) return false;
  }
  return Str(p, text.n) == text;
}

// The string value of the last `"project":` member of one history line. Histories grow to
// megabytes, so lines are not parsed whole: outside a string every quote is a string's
// boundary, and inside one a quote is escaped, so `"project":` is a member key wherever it
// occurs; the last one is the line's own (Claude Code writes it last). It is looked for from the
// line's end, where it stands, by the `j` no other byte of the key has. Lines of one project
// follow one another: a value the same as `last` (the line before's, without escapes) is not
// read again, and answers false.
bool last_project_member(Str line, Str last, Str& project) {
  static constexpr Str needle = "\"project\":";
  const v128_t j = wasm_i8x16_splat('j');
  const char* begin = line.p;
  const char* end = line.end();
  const char* found = nullptr;
  const char* p = end;
  while (found == nullptr && p - begin >= 16) {
    p -= 16;
    uint32_t bits = wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(p), j));
    while (bits && found == nullptr) {
      const uint32_t top = 31 - __builtin_clz(bits);
      const char* at = p + top;
      if (at - begin >= 4 && static_cast<uint32_t>(end - (at - 4)) >= needle.n &&
          Str(at - 4, needle.n) == needle)
        found = at - 4;
      bits &= ~(1u << top);
    }
  }
  while (found == nullptr && p > begin) {
    --p;
    if (*p == 'j' && p - begin >= 4 && static_cast<uint32_t>(end - (p - 4)) >= needle.n &&
        Str(p - 4, needle.n) == needle)
      found = p - 4;
  }
  if (found == nullptr) return false;
  const char* value = found + needle.n;
  const uint32_t room = static_cast<uint32_t>(end - value);
  if (last.n != 0 && room > last.n + 1 && value[0] == '"' && value[last.n + 1] == '"' &&
      same_text(value + 1, last))
    return false;
  Json json(Str(value, room));
  return json.peek() == '"' && json.string(project);
}

Str read_home(Str input, bool& ok) {
  Json json(input);
  Str key;
  Str home;
  ok = false;
  if (!json.begin_object()) return home;
  while (json.next_member(key)) {
    if (key == Str("home")) {
      ok = json.string(home);
    } else {
      json.skip();
    }
  }
  ok = ok && json.done();
  return home;
}

enum class Status { available, missing, unreadable, incompatible };

Str status_text(Status status) {
  switch (status) {
    case Status::available:
      return "available";
    case Status::missing:
      return "missing";
    case Status::unreadable:
      return "unreadable";
    case Status::incompatible:
      return "incompatible";
  }
  return "unreadable";
}

Str history_answer(const AgentFacts& facts, Status status, const ProjectSet& projects) {
  Buf buffer;
  JsonWriter out(buffer);
  out.begin_object();
  out.key("capability");
  out.begin_object();
  out.member("id", facts.agent_id);
  out.member("name", facts.display_name);
  out.end_object();
  out.member("status", status_text(status));
  out.key("projects");
  out.begin_array();
  for (uint32_t i = 0; i < projects.size(); ++i) out.string(projects.at(i));
  out.end_array();
  out.end_object();
  return buffer.view();
}

// Claude Code: one JSON object per line of ".claude/history.jsonl", each naming its
// `project`. Lines that are not such objects are passed over.
Status claude_history(Str home, ProjectSet& projects) {
  Str path = host_join(home, ".claude/history.jsonl");
  Str kind = host::path_kind(path);
  if (kind == Str("missing")) return Status::missing;
  if (!(kind == Str("file"))) return Status::unreadable;
  Str bytes;
  Str error;
  if (!host::read_file(path, bytes, error)) return Status::unreadable;
  const char* p = bytes.p;
  const char* end = bytes.end();
  Str last;
  while (p < end) {
    const char* line_end = scan_line_feed(p, end);
    Str project;
    if (last_project_member(Str(p, static_cast<uint32_t>(line_end - p)), last, project)) {
      projects.insert_project(project);
      // Only a value without escapes stands for itself between its quotes.
      last = project.p > p && project.end() < line_end ? project : Str();
    }
    p = line_end + 1;
  }
  return Status::available;
}

// Codex and OpenCode keep their projects in SQLite databases.
Status sqlite_history(Str home, const Str* databases, uint32_t database_count, Str query,
                      ProjectSet& projects) {
  bool any = false;
  bool read = false;
  bool incompatible = false;
  for (uint32_t d = 0; d < database_count; ++d) {
    Str path = host_join(home, databases[d]);
    if (!(host::path_kind(path) == Str("file"))) continue;
    any = true;
    Str* rows;
    uint32_t count;
    Str error;
    if (!host::query_sqlite(path, query, rows, count, error)) {
      if (error == Str("incompatible")) incompatible = true;
      continue;
    }
    read = true;
    for (uint32_t i = 0; i < count; ++i) projects.insert_project(rows[i]);
  }
  if (read) return Status::available;
  if (!any) return Status::missing;
  return incompatible ? Status::incompatible : Status::unreadable;
}

// OpenClaw: every agent folder below ".openclaw/agents" has "sessions/sessions.json", whose
// sessions record the workspace they ran in; the default workspace is a project too.
Status openclaw_history(Str home, ProjectSet& projects) {
  bool found = false;
  Str agents = host_join(home, ".openclaw/agents");
  Str* names;
  uint32_t count;
  Str error;
  if (host::path_kind(agents) == Str("directory") &&
      host::list_directory(agents, names, count, error)) {
    found = true;
    for (uint32_t i = 0; i < count; ++i) {
      if (!is_safe_path_segment(names[i])) continue;
      Str sessions = host_join(host_join(agents, names[i]), "sessions/sessions.json");
      Str text;
      if (!(host::path_kind(sessions) == Str("file")) || !host::read_file(sessions, text, error))
        continue;
      Json json(text);
      Str key;
      if (!json.begin_object()) continue;
      while (json.next_member(key)) {
        if (json.peek() != '{') {
          json.skip();
          continue;
        }
        json.begin_object();
        Str member;
        while (json.next_member(member)) {
          if (!(member == Str("systemPromptReport")) || json.peek() != '{') {
            json.skip();
            continue;
          }
          json.begin_object();
          Str field;
          while (json.next_member(field)) {
            Str workspace;
            if (field == Str("workspaceDir") && json.peek() == '"' && json.string(workspace)) {
              projects.insert_project(workspace);
            } else {
              json.skip();
            }
          }
        }
      }
    }
  }
  Str workspace = host_join(home, ".openclaw/workspace");
  if (host::path_kind(workspace) == Str("directory")) {
    found = true;
    projects.insert_project(workspace);
  }
  return found ? Status::available : Status::missing;
}

}  // namespace

void ProjectSet::grow() {
  uint32_t next_items = item_cap_ ? item_cap_ * 2 : 64;
  Str* items = static_cast<Str*>(allocate(sizeof(Str) * next_items, alignof(Str)));
  if (count_) __builtin_memcpy(items, items_, sizeof(Str) * count_);
  items_ = items;
  item_cap_ = next_items;
  slot_count_ = next_items * 2;
  slots_ = static_cast<uint32_t*>(allocate(sizeof(uint32_t) * slot_count_, alignof(uint32_t)));
  __builtin_memset(slots_, 0, sizeof(uint32_t) * slot_count_);
  for (uint32_t i = 0; i < count_; ++i) {
    uint32_t slot = hash_text(items_[i]) & (slot_count_ - 1);
    while (slots_[slot]) slot = (slot + 1) & (slot_count_ - 1);
    slots_[slot] = i + 1;
  }
}

void ProjectSet::insert_project(Str path) {
  if (!host_path_is_absolute(path)) return;
  if (count_ == item_cap_) grow();
  // Histories name the same few folders over and over: the look-up comes before the checks.
  uint32_t slot = hash_text(path) & (slot_count_ - 1);
  while (slots_[slot]) {
    if (items_[slots_[slot] - 1] == path) return;
    slot = (slot + 1) & (slot_count_ - 1);
  }
  if (host_path_has_generated_segment(path) || !valid_utf8(path)) return;
  items_[count_++] = path;
  slots_[slot] = count_;
}

Answer locate_history(AgentKind kind, Str input) {
  const AgentFacts& facts = facts_for(kind);
  bool ok;
  Str home = read_home(input, ok);
  if (!ok) return Answer::failure("invalid_arguments");
  ProjectSet projects;
  Status status = Status::missing;
  if (host_path_is_absolute(home)) {
    switch (kind) {
      case AgentKind::claude_code:
        status = claude_history(home, projects);
        break;
      case AgentKind::codex: {
        static constexpr Str databases[] = {".codex/state_5.sqlite",
                                            ".codex/sqlite/state_5.sqlite"};
        status = sqlite_history(home, databases, 2,
                                "SELECT DISTINCT cwd FROM threads WHERE cwd <> ''", projects);
        break;
      }
      case AgentKind::opencode: {
        static constexpr Str databases[] = {".local/share/opencode/opencode.db"};
        status =
            sqlite_history(home, databases, 1,
                           "SELECT worktree FROM project WHERE worktree IS NOT NULL", projects);
        break;
      }
      case AgentKind::openclaw:
        status = openclaw_history(home, projects);
        break;
    }
  }
  return Answer::success(history_answer(facts, status, projects));
}

}  // namespace corvane::guest
