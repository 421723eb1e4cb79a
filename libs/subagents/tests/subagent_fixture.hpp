// A real state store and a fixture home with the program's own four agent extensions loaded for
// it, fake agent programs (shell scripts) on the detector's PATH, library skills stored and
// applied to agents through the store's own batch apply, and the subagent services over all of
// it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/lifecycle/batches/application_batches.hpp"
#include "corvane/lifecycle/native_config/subagent_configuration.hpp"
#include "corvane/lifecycle/ports/application_batch_port.hpp"
#include "corvane/lifecycle/ports/catalog_port.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/lifecycle/subagents/subagent_port.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/subagents/subagent_commands.hpp"
#include "corvane/subagents/subagent_services.hpp"

namespace corvane::subagents::testing {

namespace fs = std::filesystem;
namespace er = corvane::extension_runtime;

// Owns a fresh folder for one test and deletes it with what it holds when the test object goes.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X characters in place, so the string has to be writable, and afterwards
    // it holds the real name of the folder.
    std::string pattern = (fs::temp_directory_path() / "corvane-subagents-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Canonical, so paths compare with what the extensions and the store answer.
    path_ = fs::canonical(pattern);
  }
  ~TempFolder() {
    // The overload with an error code does not throw for a failed deletion, which would end the
    // program if it left a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would delete the same folder a second time, possibly while the other object is still in
  // use.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // can be read or run straight away.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, so a test that cares whether it exists
  // has to ask separately.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fake command-line program: a POSIX shell script with the given body.
inline fs::path write_script(const fs::path& path, const std::string& body) {
  // The file is complete before the mode is set in the next step, which makes it executable for
  // the detector.
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

inline std::string new_request_id() { return base::Uuid::new_v4().to_string(); }

// The built-in agents in the built-in table's order: id, short name, program.
struct BuiltInAgent {
  // Carries the "agent." prefix that load_agents strips to find the manifest.
  std::string extension_id;
  std::string agent_id;
  // The file name of the script in bin_, which can differ from the agent id: "claude" for
  // "claude-code".
  std::string program;
};
// The table is built on first use and lives until the program ends, so callers can keep the
// reference.
inline const std::vector<BuiltInAgent>& built_in_agents() {
  static const std::vector<BuiltInAgent> agents = {
      {"agent.claude-code", "claude-code", "claude"},
      {"agent.codex", "codex", "codex"},
      {"agent.opencode", "opencode", "opencode"},
      {"agent.openclaw", "openclaw", "openclaw"},
  };
  return agents;
}

class SubagentFixture : public ::testing::Test {
 protected:
  // The order matters: the store and the scripts come first, load_agents then fills agents_ and
  // targets_, and build_services needs all of them.
  void SetUp() override {
    home_ = temp_.path() / "home";
    bin_ = temp_.path() / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    auto opened = persistence::StateStore::open(temp_.path() / "store", host_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The services built later refer to this object, so it is moved into its final place before
    // they are made.
    store_.emplace(std::move(*opened));
    for (const auto& agent : built_in_agents()) {
      write_agent_program(agent.program, version_of(agent.agent_id));
    }
    // OpenClaw plans entries only into a configuration the user has set up.
    write_file(home_ / ".openclaw/openclaw.json", "{}\n");
    load_agents(home_);
    // load_agents stops at the first agent it cannot load, so a short list means something is
    // missing. The skip returns before the services exist, and a derived SetUp has to check
    // IsSkipped before using them.
    if (agents_.size() != built_in_agents().size()) {
      GTEST_SKIP() << "the built-in agent components were not built";
    }
    build_services(home_);
  }

  static std::string version_of(const std::string& agent_id) {
    // High enough for Claude Code to take an empty role prompt, so a test about that minimum has
    // to write a lower version itself.
    if (agent_id == "claude-code") return "2.1.300 (Claude Code)";
    return "1.0.0";
  }

  // An agent program that answers "--version"; `extra` is spliced in before the fallback.
  fs::path write_agent_program(const std::string& program, const std::string& version,
                               const std::string& extra = "") {
    // The version stands between single quotes in the script, so it must not contain one. The
    // extra text has to be complete case branches, each closed with ";;", for example "  login)
    // exit 1 ;;\n".
    return write_script(bin_ / program, "case \"$1\" in\n  --version) echo '" + version + "' ;;\n" +
                                            extra + "  *) exit 0 ;;\nesac");
  }

  void load_agents(const fs::path& home) {
    // Both lists are emptied first, so the function can be called again for another home without
    // doubling the agents.
    agents_.clear();
    targets_.clear();
    for (const auto& agent : built_in_agents()) {
      // "agent.codex" becomes "codex", the name the bundled manifest is found by.
      auto short_name = agent.extension_id.substr(std::string("agent.").size());
      auto text = er::bundled_manifest_text(short_name);
      auto wasm = er::adapter::program_bundled_wasm(agent.extension_id);
      if (!text || !wasm || wasm->empty()) return;
      auto manifest = er::parse_extension_manifest(*text);
      if (!manifest) return;
      auto loaded = er::adapter::load_agent_extension(*manifest, *wasm, home,
                                                      er::permission_set_from_manifest(*manifest));
      // The engine's fixture stands in for the guests when they were not built; it loads under
      // another identity.
      if (!loaded || loaded->identity().agent_id != agent.agent_id) return;
      agents_.push_back(std::make_shared<er::adapter::ExtensionAgent>(std::move(*loaded)));
      // Read from the stored agent, because the loaded value has just been moved from. Both lists
      // grow together, so they keep the same order.
      targets_.push_back({agent.agent_id, agents_.back()->cli_candidates()});
    }
  }

  // Needs the open store and the lists from load_agents. An empty only_agents stands for no
  // restriction; otherwise it narrows the providers, while the detector still gets the targets of
  // the agents left out.
  void build_services(const fs::path& home, std::vector<std::string> only_agents = {}) {
    // The environment is fixed to a PATH of this one folder, so programs installed on the machine
    // that runs the tests do not change the result.
    detector_ = std::make_shared<agent_detection::ProbingAgentDetector>(
        home, targets_, host_, agent_detection::EnvironmentView::fixed({{"PATH", bin_.string()}}));
    catalog_ = std::make_shared<lifecycle::StateStoreCatalogPort>(*store_);
    lifecycle::ApplicationBatchContext context{lifecycle::recovery::default_entry_scope_builder(),
                                               lifecycle::lifecycle_batch_target_planners(),
                                               {}};
    applications_ = std::make_shared<lifecycle::StateStoreApplicationBatchPort>(
        *store_, lifecycle::application_batch_apply(*store_, std::move(context)));
    runner_ = std::make_unique<lifecycle::native_config::StoreSubagentConfigurationRunner>(
        *store_, lifecycle::recovery::default_entry_scope_builder());
    // The port gets a plain pointer to the runner, which stays owned by the fixture, so the two
    // have to be replaced together.
    port_ = std::make_shared<lifecycle::StoreSubagentPort>(*store_, runner_.get());
    AgentProviders providers;
    for (const auto& agent : agents_) {
      if (!only_agents.empty() && std::find(only_agents.begin(), only_agents.end(),
                                            agent->identity().agent_id) == only_agents.end()) {
        continue;
      }
      providers.push_back(agent);
    }
    services_ = std::make_unique<SubagentServices>(std::move(providers), home, catalog_,
                                                   applications_, port_, detector_);
  }

  // A library skill whose stored artifact holds one SKILL.md.
  persistence::CenterSnapshot add_skill(const std::string& name,
                                        const std::string& description = "Does things") {
    // The name and description go into the YAML unquoted, so they have to be plain text without
    // characters that have a meaning there.
    const std::string body = "---\nname: " + name + "\ndescription: " + description + "\n---\nBody";
    auto bundle = persistence::new_content_bundle(
        name, "", {persistence::ContentFile{"SKILL.md", body, false}}, {});
    auto staged = persistence::stage_artifact(store_->content_root(), "stage" + name, bundle);
    // EXPECT instead of ASSERT, because a function that returns a value cannot use the fatal form.
    // The empty snapshot below lets the test go on with the failure recorded.
    EXPECT_TRUE(staged.has_value());
    if (!staged) return {};
    // Published before the row is inserted, so the row does not name an artifact that is not there
    // yet.
    EXPECT_TRUE(persistence::publish_staged_artifact(store_->content_root(), *staged).has_value());
    // The id comes from the name, "center-pdf" for "pdf", so skills added in one test need
    // different names.
    persistence::CenterSnapshot center{"center-" + name, persistence::ContentKind::skill, name,
                                       staged->artifact_hash, std::nullopt};
    // Written directly to the table, with the same key function for normalized_name that member
    // names are compared by.
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES (?1, 'skill', ?2, ?3, ?4)",
        center.id, center.name, content_contracts::name_key(center.name), center.artifact_hash);
    return center;
  }

  // The skill applied to the agent as a managed entry, through the store's batch apply.
  void apply_skill(const persistence::CenterSnapshot& center, const std::string& agent_id) {
    const er::adapter::ExtensionAgent& agent = agent_by_id(agent_id);
    auto artifact = catalog_->artifact_path(center.artifact_hash);
    ASSERT_TRUE(artifact.has_value());
    // The entry takes the skill's own name and goes under home_; a test that wants another entry
    // name has to plan and apply it itself.
    auto plan = agent.skill_target(home_, center.name, *artifact);
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    auto applied = applications_->apply_single_application(
        center, *plan,
        persistence::ApplicationPlan{persistence::ApplicationPlanKind::enable, false});
    ASSERT_TRUE(applied.has_value()) << applied.error();
  }

  // The reference stays valid until load_agents empties the list. An unknown id throws, which the
  // test framework reports as a failure of the test.
  const er::adapter::ExtensionAgent& agent_by_id(const std::string& agent_id) const {
    for (const auto& agent : agents_) {
      if (agent->identity().agent_id == agent_id) return *agent;
    }
    throw std::runtime_error("no agent " + agent_id);
  }

  template <typename... Args>
  void exec(std::string_view sql, const Args&... values) {
    // The connection stays locked until the function returns, so exec must not be called by code
    // that already holds it. The values are bound to ?1, ?2 and so on in the order given.
    auto guard = store_->lock_connection();
    ASSERT_TRUE(guard.has_value());
    auto done = guard->connection().execute(sql, values...);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  // A default argument is evaluated at each call, so requests get different ids unless a test
  // passes one to repeat a request.
  SubagentRequest request(SubagentAction action, std::optional<std::string> confirmation = {},
                          std::string request_id = new_request_id()) const {
    return SubagentRequest{std::move(action), std::move(confirmation), std::move(request_id)};
  }

  // Preview, then the command with the preview's confirmation; the command's result.
  base::MessageResult<SubagentCommandResult> confirm(SubagentAction action) {
    // The preview and the command are sent the same action and request id; the confirmation is the
    // one thing added between them. A refused preview is returned as the result, and the command
    // is not sent.
    SubagentRequest sent = request(std::move(action));
    auto preview = preview_subagent_request(*services_, sent);
    if (!preview) return std::unexpected(preview.error());
    sent.confirmation = preview->confirmation;
    return execute_subagent_request(*services_, sent);
  }

  // Creates a subagent and answers its id.
  std::string create(const std::string& name, std::vector<std::string> members = {},
                     const std::string& role_prompt = "You review code.") {
    auto created =
        confirm(CreateSubagent{name, "Reviews changes", role_prompt, std::move(members)});
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error());
    // The operation id of a create is the id of the new subagent. After a failure the answer is an
    // empty string and the test continues.
    return created && created->operation_id ? *created->operation_id : std::string();
  }

  // Loads through the port at each call, so it shows what the store holds now and not what an
  // earlier call returned.
  persistence::SubagentsState stored() {
    auto state = port_->load_subagents();
    EXPECT_TRUE(state.has_value()) << (state ? "" : state.error());
    return state ? *state : persistence::SubagentsState{};
  }
  Subagent stored_subagent(const std::string& id) {
    // The loop's reference to the member keeps the whole temporary state alive while it runs. The
    // record is returned by value, since that state ends with the function.
    for (const auto& subagent : stored().subagents) {
      if (subagent.id == id) return subagent;
    }
    ADD_FAILURE() << "no stored subagent " << id;
    return {};
  }

  // Members are destroyed in reverse order, so being first here means the folder is deleted last,
  // after the services, the ports and the store that use it are gone.
  TempFolder temp_;
  fs::path home_;
  fs::path bin_;
  // Declared before the store and the detector, which are both given it, so it is still there when
  // they are destroyed.
  platform::ProcessOwner host_ = platform::create_process_host();
  // Optional because the store can be opened only in SetUp, once the folder names are known.
  std::optional<persistence::StateStore> store_;
  std::vector<std::shared_ptr<er::adapter::ExtensionAgent>> agents_;
  std::vector<agent_detection::AgentProbeTarget> targets_;
  std::shared_ptr<agent_detection::ProbingAgentDetector> detector_;
  std::shared_ptr<lifecycle::StateStoreCatalogPort> catalog_;
  std::shared_ptr<lifecycle::StateStoreApplicationBatchPort> applications_;
  // Declared before port_, which points to it without owning it.
  std::unique_ptr<lifecycle::native_config::StoreSubagentConfigurationRunner> runner_;
  std::shared_ptr<lifecycle::StoreSubagentPort> port_;
  std::unique_ptr<SubagentServices> services_;
};

}  // namespace corvane::subagents::testing
