// What the tests of the source, content, conflict, original and removal actions run on: the
// catalog world's real store, two test agents ("alpha" and "beta") whose programs the real
// detector finds, a folder-backed source provider, the store's operation log and check commit
// port, and real Git found on the system's PATH.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog_world.hpp"
#include "corvane/agent_detection/system_git.hpp"
#include "corvane/catalog/applications/skill_application_requests.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"
#include "folder_source_provider.hpp"

namespace corvane::catalog::testing {

inline constexpr const char* k_folder_provider = "test-folder";

// A Git locator that answers what a test sets.
class FixedGitLocator final : public agent_detection::SystemGitLocator {
 public:
  explicit FixedGitLocator(agent_detection::GitResult answer) : answer_(std::move(answer)) {}
  agent_detection::GitResult current() override { return answer_; }
  agent_detection::GitResult recheck() override { return answer_; }

 private:
  agent_detection::GitResult answer_;
};

// The Git program of the machine, found as the runtime finds it.
inline std::shared_ptr<agent_detection::SystemGitLocator> machine_git(
    const platform::ProcessOwner& host) {
  return agent_detection::discover_system_git(
      host, agent_detection::EnvironmentView::fixed({{"PATH", "/usr/bin:/bin"}}));
}

inline std::shared_ptr<agent_detection::SystemGitLocator> failing_git() {
  return std::make_shared<FixedGitLocator>(
      base::make_error("git_unavailable", "The detected Git executable is no longer available"));
}

class ActionWorld {
 public:
  ActionWorld() {
    alpha_ = std::make_shared<TestAgentProvider>("alpha", 1, ".alpha/skills");
    beta_ = std::make_shared<TestAgentProvider>("beta", 2, ".beta/skills");
    world_.install_program("alpha");
    world_.install_program("beta");
    provider_ = std::make_shared<FolderSourceProvider>(k_folder_provider);
    log_ = std::make_shared<persistence::StateStoreSourceOperationLog>(world_.store());
    commits_ = std::make_shared<lifecycle::StateStoreSourceCheckCommitPort>(world_.store());
    git_ = machine_git(world_.host());
    fs::create_directories(sources());
    rebuild();
  }

  // Assembles the service again, with or without the optional handles.
  void rebuild(bool with_operation_store = true, bool with_git = true,
               std::shared_ptr<const DiscoverySourceAccess> access = nullptr) {
    auto service = SkillActionService::create(
        catalog_ ? catalog_ : world_.catalog(), world_.batch(),
        {bound(alpha_, world_.home()), bound(beta_, world_.home())},
        world_.detector({{"alpha", "alpha"}, {"beta", "beta"}}), world_.home());
    if (!service) throw std::runtime_error("service did not assemble");
    auto indexed = index_source_providers(
        std::move(*service),
        {SourceProviderBinding{std::string(k_source_provider_prefix) + k_folder_provider,
                               provider_}});
    if (!indexed) throw std::runtime_error("providers were not indexed");
    service_.emplace(std::move(*indexed));
    if (with_operation_store) service_->with_source_operation_store(log_, commits_);
    if (with_git) service_->with_git_probe(git_);
    if (access) service_->with_source_access(std::move(access));
  }

  // The service works through `catalog` from the next rebuild on.
  void use_catalog(std::shared_ptr<const lifecycle::CatalogPort> catalog) {
    catalog_ = std::move(catalog);
  }

  SkillActionService& service() { return *service_; }
  CatalogWorld& catalog() { return world_; }
  FolderSourceProvider& provider() { return *provider_; }
  const std::shared_ptr<FolderSourceProvider>& shared_provider() { return provider_; }
  const persistence::StateStoreSourceOperationLog& log() const { return *log_; }
  TestAgentProvider& alpha() { return *alpha_; }
  fs::path home() const { return world_.home(); }
  fs::path sources() const { return world_.home().parent_path() / "sources"; }
  fs::path entry(const std::string& agent, const std::string& name) const {
    return world_.home() / ("." + agent) / "skills" / name;
  }
  bool git_found() { return git_->current().has_value(); }

  // A library skill taken from member `name` of the folder source: the member's folder and the
  // published artifact hold the same files, and the skill's origin names the member.
  CenterSnapshot add_sourced_skill(const std::string& id, const std::string& name,
                                   std::map<std::string, std::string> files = {}) {
    if (files.empty()) files["SKILL.md"] = skill_text(name, "Does " + name + " things.");
    for (const auto& [path, bytes] : files) write_file(sources() / name / path, bytes);
    CenterSnapshot center = world_.add_skill(id, name, files);
    const std::string source_id = "source-" + id;
    const std::string item_id = "item-" + id;
    world_.exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES (?1, ?2, ?3, 'Team skills', ?4, 'r1', '{}', '{}', 'ready', 1)",
        source_id, std::string(k_folder_provider), sources().string() + "#" + id,
        sources().string());
    world_.exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES (?1, ?2, 'skill', ?3, ?3, ?4, '{}', 1)",
        item_id, source_id, name, center.artifact_hash);
    world_.exec("INSERT INTO decisions (item_id, decision) VALUES (?1, 'managed')", item_id);
    world_.exec("INSERT INTO origins (center_id, item_id) VALUES (?1, ?2)", id, item_id);
    center.origin_item_id = item_id;
    return center;
  }

  // Changes a file of the source's member.
  void edit_member(const std::string& name, const std::string& path, const std::string& bytes) {
    write_file(sources() / name / path, bytes);
  }
  // Changes a file inside the skill's stored artifact, as an agent editing through its entry.
  void edit_stored(const CenterSnapshot& center, const std::string& path,
                   const std::string& bytes) {
    write_file(world_.artifact(center.artifact_hash) / path, bytes);
  }

  CenterSnapshot reload(const std::string& id) {
    auto loaded = world_.catalog()->load_center(id);
    if (!loaded || !*loaded) throw std::runtime_error("center is gone");
    return **loaded;
  }

  void enable(const std::string& center_id, const std::string& agent) {
    auto done =
        run_skill_application_command(*service_, center_id, agent, SkillApplicationCommand::enable);
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  std::optional<persistence::SourceOperationRecord> operation(const std::string& id) const {
    auto loaded = log_->load_source_operation(id);
    if (!loaded) return std::nullopt;
    return *loaded;
  }

 private:
  CatalogWorld world_;
  std::shared_ptr<TestAgentProvider> alpha_;
  std::shared_ptr<TestAgentProvider> beta_;
  std::shared_ptr<FolderSourceProvider> provider_;
  std::shared_ptr<persistence::StateStoreSourceOperationLog> log_;
  std::shared_ptr<lifecycle::StateStoreSourceCheckCommitPort> commits_;
  std::shared_ptr<agent_detection::SystemGitLocator> git_;
  std::shared_ptr<const lifecycle::CatalogPort> catalog_;
  std::optional<SkillActionService> service_;
};

}  // namespace corvane::catalog::testing
