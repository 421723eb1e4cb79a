// A real store holding a small library that uses every part of a snapshot, and a source
// exporter that answers from a table. tests/snapshot/capture_digest.py describes the same
// library and computes its snapshot digest on its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/snapshot/snapshot_capture.hpp"
#include "corvane/persistence/snapshot/snapshot_state_port.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::persistence::test_support {

// Answers by provider key; a key it does not know is the provider's "provider_not_found".
class TableExporter final : public SourceConfigurationExporter {
 public:
  std::expected<content_contracts::SourceObject, content_contracts::SourceProviderError>
  export_source_configuration(std::string_view provider_id, const SavedSource& source) override {
    calls.push_back({std::string(provider_id), source});
    if (during_export) during_export();
    auto found = objects.find(source.provider_key);
    if (found == objects.end()) {
      return std::unexpected(content_contracts::SourceProviderError::make(
          "provider_not_found", "the provider is not registered", false));
    }
    return found->second;
  }

  std::map<std::string, content_contracts::SourceObject> objects;
  std::vector<std::pair<std::string, SavedSource>> calls;
  std::function<void()> during_export;
};

inline content_contracts::SourceObject shared_git_source() {
  content_contracts::SourceObject object;
  object.provider_id = "git";
  object.name = "Shared";
  object.configuration_version = 1;
  object.locator.value =
      content_contracts::PortableLocator::Remote{"https://github.com/team/skills.git"};
  object.configuration.push_back("branch", json::Value("main"));
  return object;
}

inline content_contracts::ContentBundle review_bundle() {
  content_contracts::ContentBundle bundle;
  bundle.origin = "fixture";
  bundle.name = "Code Review";
  bundle.directories = {"assets", "docs", "docs/deep", "scripts"};
  bundle.files = {
      {"SKILL.md", "---\nname: Code Review\ndescription: Reviews code\n---\nRead the diff.\n",
       false},
      {"docs/deep/notes.txt", "Look for tests.\n", false},
      {"scripts/run.sh", "#!/bin/sh\necho review\n", true},
  };
  return bundle;
}

inline content_contracts::ContentBundle writing_bundle() {
  content_contracts::ContentBundle bundle;
  bundle.origin = "fixture";
  bundle.name = "Writing";
  bundle.files = {{"SKILL.md", "---\nname: Writing\n---\nWrite plainly.\n", false}};
  return bundle;
}

class CaptureStoreTest : public TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    auto opened = StateStore::open(root_, platform::create_process_host());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_.emplace(std::move(*opened));
    exporter_.objects.emplace("https://example.com/team/skills.git", shared_git_source());
  }

  const StateStore& store() const { return *store_; }

 public:
  // Runs SQL on a connection of its own, with foreign keys off so a test can store rows the
  // application never would.
  void run(std::string_view sql) {
    auto connection = raw_connection();
    ASSERT_TRUE(connection.execute_batch("PRAGMA foreign_keys=OFF").has_value());
    auto done = connection.execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  // Stages and publishes the bundle in the store's content root; its artifact hash.
  std::string publish(const content_contracts::ContentBundle& bundle) {
    auto staged =
        stage_artifact(store().content_root(), "fixture-" + std::to_string(++published_), bundle);
    EXPECT_TRUE(staged.has_value()) << (staged ? "" : staged.error().message());
    if (!staged) return {};
    auto done = publish_staged_artifact(store().content_root(), *staged);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
    return staged->artifact_hash;
  }

  void add_skill(const std::string& id, const std::string& name, const std::string& key,
                 const std::string& hash) {
    run("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('" + id +
        "', 'skill', '" + name + "', '" + key + "', '" + hash + "')");
  }

  // The library that capture_digest.py describes.
  void build_library() {
    run(R"sql(
UPDATE desktop_preferences SET overrides_json = '{"hiddenBuiltInSkillIds":["builtin-a"],"theme":"dark","language":"zh-CN","showTray":false,"sourceScanConcurrency":3,"defaultInvocationAgentId":null,"agentInvocationArguments":{"agent.claude-code":[{"flag":"--model","value":"opus"},{"flag":"--verbose"}]}}' WHERE id = 1;
INSERT INTO sources VALUES('source-1', 'local-directory', '/home/u/skills', 'Team skills', '/home/u/skills', 'r1', '{"version":1}', '{}', '{"configurationVersion":1,"locator":{"type":"homeRelative","path":"skills"},"configuration":{"depth":2}}', 'ready', NULL, NULL, 1);
INSERT INTO sources VALUES('source-2', 'git', 'https://example.com/team/skills.git', 'Shared', 'https://example.com/team/skills.git', 'abc123', '{"version":1,"head":"abc123"}', '{"stars":4}', NULL, 'failed', 'network', 'offline', 0);
INSERT INTO items VALUES('item-review', 'source-1', 'skill', 'Code Review', 'review', 'Reviews code', 'h1', '{}', 1);
INSERT INTO items VALUES('item-notes', 'source-1', 'skill', 'Notes', 'notes', NULL, 'h2', '{}', 0);
INSERT INTO items VALUES('item-deploy', 'source-2', 'skill', 'Deploy', 'tools/deploy', 'Ships it', 'h3', '{}', 1);
INSERT INTO decisions VALUES('item-review', 'managed');
INSERT INTO decisions VALUES('item-deploy', 'ignored');
INSERT INTO candidate_description_translations(item_id, draft_text, draft_target_language, draft_source_hash, confirmed_text, confirmed_target_language, confirmed_source_hash, revision) VALUES('item-review', '审查代码', 'zh-CN', 'hash-draft', 'Review the code', 'manual', 'hash-confirmed', 2);
INSERT INTO subagents VALUES('subagent-1', 'Reviewer', 'reviewer', 'Reviews pull requests', 'You review code.
', 1);
INSERT INTO subagent_skills VALUES('subagent-1', 'skill', 'code review');
INSERT INTO account_agents VALUES('agent.codex');
INSERT INTO account_agents VALUES('agent.opencode');
)sql");
    add_skill("center-review", "Code Review", "code review", publish(review_bundle()));
    add_skill("center-writing", "Writing", "writing", publish(writing_bundle()));
    run(R"sql(
INSERT INTO center_description_translations VALUES('center-review', '审查代码', 'zh-CN', 'hash-center');
INSERT INTO origins VALUES('center-review', 'item-review');
INSERT INTO agent_skill_intents VALUES('center-review', 'agent.codex', 0);
INSERT INTO agent_applications VALUES('center-review', 'agent.codex', 'x');
INSERT INTO agent_applications VALUES('center-writing', 'agent.claude-code', 'x');
)sql");
  }

  // Rewrites one file of a center's published artifact in place.
  void edit_stored_file(const std::string& center_id, const std::string& path,
                        const std::string& bytes) {
    auto connection = raw_connection();
    auto hash = connection.query_row("SELECT artifact_hash FROM centers WHERE id = ?1",
                                     read_first_column<std::string>, center_id);
    ASSERT_TRUE(hash.has_value());
    const std::filesystem::path file = artifact_path(store().content_root(), *hash) / path;
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

 protected:
  CaptureResult<SnapshotCapture> capture() { return capture_local_snapshot(store(), exporter_); }

  std::optional<StateStore> store_;
  TableExporter exporter_;
  int published_ = 0;
};

}  // namespace corvane::persistence::test_support
