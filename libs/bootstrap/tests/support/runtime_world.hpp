// What the runtime tests build on: a real data folder and a fixture home in a temporary folder,
// the agents' programs as small scripts on the search path, real Git, and the runtime built over
// them with the program's own built-in extensions.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane/base/uuid.hpp"
#include "corvane/bootstrap/runtime/build_runtime.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "temp_folder.hpp"

namespace corvane::bootstrap::testing {

// The built-in agents: extension id, agent id, program.
struct BuiltInAgent {
  std::string extension_id;
  std::string agent_id;
  std::string program;
};

inline const std::vector<BuiltInAgent>& built_in_agents() {
  static const std::vector<BuiltInAgent> agents = {
      {"agent.claude-code", "claude-code", "claude"},
      {"agent.codex", "codex", "codex"},
      {"agent.opencode", "opencode", "opencode"},
      {"agent.openclaw", "openclaw", "openclaw"},
  };
  return agents;
}

inline fs::path write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

inline std::string skill_text(const std::string& name, const std::string& description) {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n# " + name + "\n";
}

class RuntimeWorld {
 public:
  RuntimeWorld() : RuntimeWorld(fs::temp_directory_path()) {}
  // The world's folders below `parent`.
  explicit RuntimeWorld(const fs::path& parent) : folder_(parent) {
    fs::create_directories(data());
    fs::create_directories(home());
    fs::create_directories(bin());
    for (const auto& agent : built_in_agents()) {
      const std::string version =
          agent.agent_id == "claude-code" ? "2.1.300 (Claude Code)" : "1.0.0";
      write_agent_program(agent.program, version);
    }
    // OpenClaw plans entries only into a configuration the user has set up.
    write_file(home() / ".openclaw/openclaw.json", "{}\n");
  }

  fs::path data() const { return folder_.path() / "data"; }
  fs::path home() const { return folder_.path() / "home"; }
  fs::path bin() const { return folder_.path() / "bin"; }

  // An agent program that answers "--version"; `extra` is spliced in before the fallback.
  fs::path write_agent_program(const std::string& program, const std::string& version,
                               const std::string& extra = "") {
    return write_script(bin() / program, "case \"$1\" in\n  --version) echo '" + version +
                                             "' ;;\n" + extra + "  *) exit 0 ;;\nesac");
  }

  RuntimeBuildInputs inputs(RuntimeBuildObserver* observer = nullptr) const {
    RuntimeBuildInputs in;
    in.store_root = data();
    in.home = home();
    in.environment = agent_detection::EnvironmentView::fixed(
        {{"PATH", bin().string() + ":/usr/bin:/bin"}, {"HOME", home().string()}});
    in.observer = observer;
    return in;
  }

  std::expected<std::shared_ptr<DesktopRuntime>, ServiceError> build(
      RuntimeBuildObserver* observer = nullptr) const {
    return build_runtime(inputs(observer));
  }

  // Runs `sql` on a store opened beside the runtime.
  template <typename... Args>
  void exec(std::string_view sql, const Args&... values) const {
    auto store = persistence::StateStore::open(data(), platform::create_process_host());
    ASSERT_TRUE(store.has_value());
    auto guard = store->lock_connection();
    ASSERT_TRUE(guard.has_value());
    auto done = guard->connection().execute(sql, values...);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  // A library skill whose stored content is one SKILL.md, as an ingest leaves it.
  void add_skill(const std::string& id, const std::string& name) const {
    auto bundle = persistence::new_content_bundle(
        name, "", {{"SKILL.md", skill_text(name, "Does " + name + " things."), false}}, {});
    auto staged = persistence::stage_artifact(data() / "content", "seed-" + id, bundle);
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(persistence::publish_staged_artifact(data() / "content", *staged).has_value());
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES (?1, 'skill', ?2, ?3, ?4)",
        id, name, content_contracts::name_key(name), staged->artifact_hash);
  }

  // A present source row of `provider` keyed by its id, with no items.
  void add_source_row(const std::string& id, const std::string& provider) const {
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) VALUES "
        "(?1, ?2, ?1, ?1, ?1, 'r', '{}', '{}', 'ready', 1)",
        id, provider);
  }

  // A pending candidate of a built-in skills source; its item id.
  std::string add_builtin_candidate() const {
    add_source_row("builtin-seeded", "bundled-skills");
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, description, content_hash, "
        "read_token_json, present) VALUES ('builtin-item', 'builtin-seeded', 'skill', 'helper', "
        "'helper', 'Helps.', 'v2-x', '{}', 1)");
    exec("INSERT INTO decisions (item_id, decision) VALUES ('builtin-item', 'pending')");
    return "builtin-item";
  }

  std::string text(std::string_view sql) const {
    auto store = persistence::StateStore::open(data(), platform::create_process_host());
    if (!store) return "<store>";
    auto guard = store->lock_connection();
    if (!guard) return "<lock>";
    auto value =
        guard->connection().query_optional(sql, persistence::read_first_column<std::string>);
    if (!value) return "<error>";
    return value->value_or("<none>");
  }

 private:
  TempFolder folder_;
};

// Whether the program's own built-in agents loaded: without their components the engine's
// fixture stands in and loads as nothing.
inline bool builtin_agents_loaded(const DesktopRuntime& runtime) {
  const auto& active = runtime.members().active_extension_ids;
  for (const auto& agent : built_in_agents()) {
    if (std::find(active.begin(), active.end(), agent.extension_id) == active.end()) return false;
  }
  return true;
}

}  // namespace corvane::bootstrap::testing
