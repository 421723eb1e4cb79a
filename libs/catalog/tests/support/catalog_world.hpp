// What the catalog tests run on: a real state store in a temporary folder with its real catalog
// and application batch ports, a fixture home, agents' programs as small scripts found by the
// real detector, the real built-in agent extensions (or small adapters where a test needs an
// agent the built-ins do not describe), and the skill action service assembled over them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/lifecycle/batches/application_batches.hpp"
#include "corvane/lifecycle/ports/application_batch_port.hpp"
#include "corvane/lifecycle/ports/catalog_port.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::catalog::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every object below `root` by relative path: "dir", "file:<bytes>" or "link:<target>", read
// without following links.
inline std::map<std::string, std::string> tree_picture(const fs::path& root) {
  std::map<std::string, std::string> picture;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return picture;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      picture[relative] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      picture[relative] = "dir";
    } else {
      picture[relative] = "file:" + read_file(it->path());
    }
  }
  return picture;
}

inline std::string skill_text(const std::string& name, const std::string& description) {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n# " + name + "\n";
}

// A folder below the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvane-catalog-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The canonical form, as the agent adapters answer with it.
    path_ = fs::canonical(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An agent adapter that places entries in `<home>/<root>/<name>` as the built-ins do, for the
// agents a test invents; it counts how often it is asked.
class TestAgentProvider final : public extension_runtime::adapter::AgentContentProvider {
 public:
  TestAgentProvider(std::string id, std::uint16_t order, std::string root)
      : id_(std::move(id)), order_(order), root_(std::move(root)) {}

  void set_unavailable(std::string code, std::string message) {
    std::lock_guard lock(mutex_);
    availability_ = {false, std::move(code), std::move(message)};
  }
  void set_display_name(std::string name) {
    std::lock_guard lock(mutex_);
    display_name_ = std::move(name);
  }
  // Where the agent keeps its skills from now on, below the home.
  void set_root(std::string root) {
    std::lock_guard lock(mutex_);
    root_ = std::move(root);
  }
  void fail_targets(std::string code, std::string message) {
    std::lock_guard lock(mutex_);
    target_failure_ = extension_runtime::adapter::CodedError{std::move(code), std::move(message)};
  }

  // Runs at each entry plan asked for, with its number counted from 1, before it is answered.
  void on_target(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    target_hook_ = std::move(hook);
  }

  std::size_t descriptor_calls() const { return descriptor_calls_; }
  std::size_t target_calls() const { return target_calls_; }
  void reset_counts() {
    descriptor_calls_ = 0;
    target_calls_ = 0;
  }

  extension_runtime::adapter::AgentDescriptor skills_root(const fs::path& home) const override {
    ++descriptor_calls_;
    std::lock_guard lock(mutex_);
    extension_runtime::adapter::AgentDescriptor descriptor;
    descriptor.id = id_;
    descriptor.display_name = display_name_.empty() ? id_ : display_name_;
    descriptor.display_name_key = "agents." + id_;
    descriptor.order = order_;
    descriptor.availability = availability_;
    descriptor.user_skills_path = home / root_;
    descriptor.can_create_root = true;
    descriptor.icon = id_;
    return descriptor;
  }
  std::vector<std::string> cli_candidates() const override { return {id_}; }
  extension_runtime::SubagentCapability subagent_capability() const override { return {}; }
  std::expected<extension_runtime::NativeSubagentPlan, extension_runtime::adapter::CodedError>
  subagent_plan(const fs::path&,
                const extension_runtime::NativeSubagentDefinition&) const override {
    return std::unexpected(extension_runtime::adapter::CodedError{"unsupported", "unsupported"});
  }
  std::expected<persistence::AgentEntryPlan, extension_runtime::adapter::CodedError> skill_target(
      const fs::path& home, std::string_view skill_name,
      const fs::path& artifact_path) const override {
    const std::size_t call = ++target_calls_;
    std::function<void(std::size_t)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = target_hook_;
    }
    if (hook) hook(call);
    std::lock_guard lock(mutex_);
    if (target_failure_) return std::unexpected(*target_failure_);
    persistence::AgentEntryPlan plan;
    plan.agent_id = id_;
    plan.home_path = home;
    plan.root_path = home / root_;
    plan.entry_path = plan.root_path / std::string(skill_name);
    plan.target_path = artifact_path;
    plan.create_root = true;
    return plan;
  }

 private:
  std::string id_;
  std::uint16_t order_;
  std::string root_;
  mutable std::mutex mutex_;
  std::string display_name_;
  extension_runtime::adapter::AgentAvailability availability_;
  std::optional<extension_runtime::adapter::CodedError> target_failure_;
  std::function<void(std::size_t)> target_hook_;
  mutable std::atomic<std::size_t> descriptor_calls_{0};
  mutable std::atomic<std::size_t> target_calls_{0};
};

// A real store, a fixture home and a folder of agent programs.
class CatalogWorld {
 public:
  CatalogWorld() {
    auto opened = persistence::StateStore::open(root_.path() / "store", host_);
    if (!opened) throw std::runtime_error("store did not open");
    store_.emplace(std::move(*opened));
    fs::create_directories(home());
    fs::create_directories(bin());
    catalog_ = std::make_shared<lifecycle::StateStoreCatalogPort>(*store_);
    lifecycle::ApplicationBatchContext context;
    context.planners = lifecycle::lifecycle_batch_target_planners();
    context.pending_scope = lifecycle::recovery::default_entry_scope_builder();
    batch_ = std::make_shared<lifecycle::StateStoreApplicationBatchPort>(
        *store_, lifecycle::application_batch_apply(*store_, std::move(context)));
  }

  const persistence::StateStore& store() const { return *store_; }
  fs::path home() const { return root_.path() / "home"; }
  fs::path bin() const { return root_.path() / "bin"; }
  const std::shared_ptr<const lifecycle::CatalogPort>& catalog() const { return catalog_; }
  const std::shared_ptr<const lifecycle::ApplicationBatchPort>& batch() const { return batch_; }
  const platform::ProcessOwner& host() const { return host_; }

  // An agent's program: a script that answers "--version".
  void install_program(const std::string& name) {
    const fs::path path = bin() / name;
    write_file(path, "#!/bin/sh\necho '" + name + " 1.0.0'\n");
    ::chmod(path.c_str(), 0755);
  }
  void remove_program(const std::string& name) { fs::remove(bin() / name); }

  // The detector over `targets` (agent id to program name), searching only the bin folder.
  std::shared_ptr<agent_detection::ProbingAgentDetector> detector(
      const std::map<std::string, std::string>& targets) const {
    std::vector<agent_detection::AgentProbeTarget> probes;
    for (const auto& [agent, program] : targets) probes.push_back({agent, {program}});
    return std::make_shared<agent_detection::ProbingAgentDetector>(
        home(), std::move(probes), host_,
        agent_detection::EnvironmentView::fixed({{"PATH", bin().string()}}));
  }

  // One of the program's own agent extensions loaded for the home; none when its component
  // was not built.
  std::shared_ptr<const extension_runtime::adapter::ExtensionAgent> builtin_agent(
      const std::string& short_name) const {
    namespace er = extension_runtime;
    auto text = er::bundled_manifest_text(short_name);
    if (!text) return nullptr;
    auto manifest = er::parse_extension_manifest(*text);
    if (!manifest) return nullptr;
    auto wasm = er::adapter::program_bundled_wasm(manifest->id);
    if (!wasm || wasm->empty()) return nullptr;
    auto agent = er::adapter::load_agent_extension(*manifest, *wasm, home(),
                                                   er::permission_set_from_manifest(*manifest));
    if (!agent) return nullptr;
    return std::make_shared<const er::adapter::ExtensionAgent>(std::move(*agent));
  }

  // A published artifact holding `files` (path to bytes) and the skill's row; `stored_key`
  // stands for a name key another device's Unicode tables wrote.
  persistence::CenterSnapshot add_skill(const std::string& id, const std::string& name,
                                        std::map<std::string, std::string> files = {},
                                        std::optional<std::string> stored_key = std::nullopt) {
    if (files.empty()) files["SKILL.md"] = skill_text(name, "Does " + name + " things.");
    const std::string hash = publish(name, files);
    auto guard = store_->lock_connection();
    if (!guard) throw std::runtime_error("connection lock");
    auto inserted = guard->connection().execute(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES (?1, 'skill', ?2, ?3, ?4)",
        id, name, stored_key.value_or(content_contracts::name_key(name)), hash);
    if (!inserted) throw std::runtime_error(inserted.error().text());
    return persistence::CenterSnapshot{id, persistence::ContentKind::skill, name, hash,
                                       std::nullopt};
  }

  // The artifact's hash; the artifact stays published.
  std::string publish(const std::string& name, const std::map<std::string, std::string>& files) {
    std::vector<persistence::ContentFile> content;
    for (const auto& [path, bytes] : files) content.push_back({path, bytes, false});
    auto bundle = persistence::new_content_bundle(name, "", content, {});
    auto staged = persistence::stage_artifact(store_->content_root(),
                                              "seed" + std::to_string(++seeds_), bundle);
    if (!staged) throw std::runtime_error(staged.error().message());
    if (!persistence::publish_staged_artifact(store_->content_root(), *staged)) {
      throw std::runtime_error("publish failed");
    }
    return staged->artifact_hash;
  }

  fs::path artifact(const std::string& hash) const {
    return persistence::artifact_path(store_->content_root(), hash);
  }

  // Runs `sql` on the store's connection.
  template <typename... Args>
  void exec(std::string_view sql, const Args&... values) {
    auto guard = store_->lock_connection();
    ASSERT_TRUE(guard.has_value());
    auto done = guard->connection().execute(sql, values...);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  std::int64_t count(std::string_view sql) {
    auto guard = store_->lock_connection();
    if (!guard) return -1;
    auto value = guard->connection().query_row(sql, persistence::read_first_column<std::int64_t>);
    return value ? *value : -1;
  }

 private:
  TempFolder root_;
  platform::ProcessOwner host_ = platform::create_process_host();
  std::optional<persistence::StateStore> store_;
  std::shared_ptr<const lifecycle::CatalogPort> catalog_;
  std::shared_ptr<const lifecycle::ApplicationBatchPort> batch_;
  int seeds_ = 0;
};

inline AgentProviderBinding bound(SharedAgentContentProvider provider, const fs::path& home) {
  const std::string id = provider->skills_root(home).id;
  return AgentProviderBinding{std::string(k_agent_provider_prefix) + id, std::move(provider)};
}

}  // namespace corvane::catalog::testing
