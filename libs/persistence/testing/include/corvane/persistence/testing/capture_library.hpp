// A small library that uses every part of a snapshot (portable and device-only preferences,
// agent arguments, intents explicit and implied by applications, a source with a stored
// configuration and one its provider must export, candidates with translations, two skills
// with nested, empty and executable content, a subagent with a member), written into a real
// store's rows and content. libs/persistence/tests/snapshot/capture_digest.py describes the same
// library and computes its snapshot digest on its own, for both agent namings below; the values
// are pinned in capture_golden.hpp.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/connection.hpp"

namespace corvane::persistence::test_support {

// The agents of the library: the first takes arguments and the applied "Writing", the second
// refuses "Code Review" explicitly, the third is only listed.
struct CaptureLibraryAgents {
  std::string first = "agent.claude-code";
  std::string second = "agent.codex";
  std::string third = "agent.opencode";
  // Whether "Code Review" is applied to the first agent as well.
  bool review_on_first = false;
};

// The agents as the program's own extensions name them, with both skills on Claude Code.
inline CaptureLibraryAgents builtin_capture_agents() {
  return CaptureLibraryAgents{"claude-code", "codex", "opencode", true};
}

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

// Stages and publishes the bundle in the content root; its artifact hash.
inline std::string publish_capture_bundle(const std::filesystem::path& content_root,
                                          const std::string& operation_id,
                                          const content_contracts::ContentBundle& bundle) {
  auto staged = stage_artifact(content_root, operation_id, bundle);
  EXPECT_TRUE(staged.has_value()) << (staged ? "" : staged.error().message());
  if (!staged) return {};
  auto done = publish_staged_artifact(content_root, *staged);
  EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
  return staged->artifact_hash;
}

// Writes the library into the store behind `connection` (a connection of the test's own) and
// `content_root`.
inline void build_capture_library(Connection& connection, const std::filesystem::path& content_root,
                                  const CaptureLibraryAgents& agents = {}) {
  auto run = [&](const std::string& sql) {
    auto done = connection.execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  };
  run("PRAGMA foreign_keys=OFF");
  run(R"sql(
UPDATE desktop_preferences SET overrides_json = '{"hiddenBuiltInSkillIds":["builtin-a"],"theme":"dark","language":"zh-CN","showTray":false,"sourceScanConcurrency":3,"defaultInvocationAgentId":null,"agentInvocationArguments":{")sql" +
      agents.first +
      R"sql(":[{"flag":"--model","value":"opus"},{"flag":"--verbose"}]}}' WHERE id = 1;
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
INSERT INTO account_agents VALUES(')sql" +
      agents.second + R"sql(');
INSERT INTO account_agents VALUES(')sql" +
      agents.third + "');");
  auto add_skill = [&](const std::string& id, const std::string& name, const std::string& key,
                       const std::string& hash) {
    run("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('" + id +
        "', 'skill', '" + name + "', '" + key + "', '" + hash + "')");
  };
  add_skill("center-review", "Code Review", "code review",
            publish_capture_bundle(content_root, "fixture-review", review_bundle()));
  add_skill("center-writing", "Writing", "writing",
            publish_capture_bundle(content_root, "fixture-writing", writing_bundle()));
  run(R"sql(
INSERT INTO center_description_translations VALUES('center-review', '审查代码', 'zh-CN', 'hash-center');
INSERT INTO origins VALUES('center-review', 'item-review');
INSERT INTO agent_skill_intents VALUES('center-review', ')sql" +
      agents.second + R"sql(', 0);
INSERT INTO agent_applications VALUES('center-review', ')sql" +
      agents.second + R"sql(', 'x');
INSERT INTO agent_applications VALUES('center-writing', ')sql" +
      agents.first + "', 'x');");
  if (agents.review_on_first) {
    run("INSERT INTO agent_applications VALUES('center-review', '" + agents.first + "', 'x');");
  }
  run("PRAGMA foreign_keys=ON");
}

}  // namespace corvane::persistence::test_support
