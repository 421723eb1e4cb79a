// A real store and a real home with two agents, laid out so that one import touches every kind
// of entry change: for "claude" a kept link (docs), a removed link (lint), a replaced link
// (review) and a replaced folder of the agent's own (notes); for "codex", whose skill folder does
// not exist yet, a new link (review). A library application of "codex" that no entry carries
// (old) is forgotten.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/import_entries/import_entries_planning.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"
#include "corvane/platform/fs/entry_link.hpp"

namespace corvane::lifecycle::test_support {

inline constexpr const char* k_import_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

inline std::string artifact_hash_of(char c) { return std::string(64, c); }

using persistence::testing::write_file;

struct ImportScene {
  std::filesystem::path home;
  std::filesystem::path content_root;

  std::filesystem::path root_of(const std::string& agent) const {
    return home / ("." + agent) / "skills";
  }
  std::filesystem::path entry(const std::string& agent, const std::string& skill) const {
    return root_of(agent) / skill;
  }
  std::filesystem::path artifact(char c) const {
    return persistence::artifact_path(content_root, artifact_hash_of(c));
  }
};

inline ImportScene import_scene(const persistence::StateStore& store) {
  return ImportScene{store.root() / "home", store.content_root()};
}

// Puts the artifacts, the agents' entries and the library rows in place.
inline void build_import_scene(const persistence::StateStore& store) {
  const ImportScene scene = import_scene(store);
  for (char c : std::string("abcdefg")) {
    write_file(scene.artifact(c) / "SKILL.md", std::string("skill ") + c + "\n");
  }
  write_file(scene.artifact('e') / "notes.txt", "the agent's own notes\n");
  std::filesystem::create_directories(scene.root_of("claude"));
  auto link = [&](char c, const std::string& skill) {
    ASSERT_TRUE(platform::create_directory_link(scene.artifact(c), scene.entry("claude", skill)));
  };
  link('a', "review");
  link('c', "lint");
  link('d', "docs");
  // The agent's own folder, adopted with the same content as artifact e.
  write_file(scene.entry("claude", "notes") / "SKILL.md", "skill e\n");
  write_file(scene.entry("claude", "notes") / "notes.txt", "the agent's own notes\n");

  auto guard = store.lock_connection();
  ASSERT_TRUE(guard.has_value());
  persistence::Connection& connection = guard->connection();
  auto center = [&](const std::string& key, char hash) {
    ASSERT_TRUE(
        connection.execute("INSERT INTO centers (id, kind, name, normalized_name, "
                           "artifact_hash) VALUES (?1, 'skill', ?2, ?2, ?3)",
                           "c-" + key, key, artifact_hash_of(hash)));
  };
  center("review", 'a');
  center("lint", 'c');
  center("docs", 'd');
  center("notes", 'e');
  center("old", 'g');
  auto managed = [&](const std::string& key, char hash) {
    const auto path = scene.entry("claude", key);
    auto identity = read_entry_identity(path);
    ASSERT_TRUE(identity.has_value());
    ASSERT_TRUE(connection.execute(
        "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
        "expected_target_path, expected_artifact_hash, entry_identity_json) VALUES ('claude', ?1, "
        "?2, ?3, ?4, ?5, ?6)",
        key, "c-" + key, path.string(), scene.artifact(hash).string(), artifact_hash_of(hash),
        persistence::serialize_entry_identity(*identity)));
    ASSERT_TRUE(
        connection.execute("INSERT INTO agent_applications (center_id, agent_id, "
                           "applied_artifact_hash) VALUES (?1, 'claude', ?2)",
                           "c-" + key, artifact_hash_of(hash)));
  };
  managed("review", 'a');
  managed("lint", 'c');
  managed("docs", 'd');
  managed("notes", 'e');
  ASSERT_TRUE(
      connection.execute("INSERT INTO agent_applications (center_id, agent_id, "
                         "applied_artifact_hash) VALUES ('c-old', 'codex', ?1)",
                         artifact_hash_of('g')));
}

// The snapshot: review at b for both agents, docs kept at d, notes moved to f, lint no longer
// applied, old gone.
inline import_entries::ImportPlanningContext import_context(const persistence::StateStore& store) {
  const ImportScene scene = import_scene(store);
  import_entries::ImportPlanningContext context;
  context.operation_id = k_import_id;
  context.content_root = scene.content_root;
  for (const char* key : {"review", "docs", "notes", "lint"}) context.skill_names[key] = key;
  context.hashes = {{"review", artifact_hash_of('b')},
                    {"docs", artifact_hash_of('d')},
                    {"notes", artifact_hash_of('f')},
                    {"lint", artifact_hash_of('c')}};
  context.applications = {
      {"claude", "review"}, {"claude", "docs"}, {"claude", "notes"}, {"codex", "review"}};
  context.agent_homes = {{"claude", scene.home}, {"codex", scene.home}};
  context.agent_skill_target =
      [scene](
          std::string_view agent, std::string_view name,
          const std::filesystem::path& target) -> base::MessageResult<persistence::AgentEntryPlan> {
    const std::string id(agent);
    return persistence::AgentEntryPlan{
        id,     scene.home,   scene.root_of(id), scene.entry(id, std::string(name)),
        target, id == "codex"};
  };
  return context;
}

// Every object below `top` with what a step could change about it: kind, inode, mode, link
// target and bytes.
inline std::map<std::string, std::string> disk_state(const std::filesystem::path& top) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(top, ec))) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(top);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string facts = std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      facts += "->" + std::filesystem::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      facts += "=" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out[it->path().string()] = facts;
  }
  return out;
}

inline bool is_link_to(const std::filesystem::path& path, const std::filesystem::path& target) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)) &&
         std::filesystem::read_symlink(path, ec) == target;
}

inline bool present(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class ImportEntriesTest : public persistence::test_support::StoreTest {
 protected:
  void SetUp() override {
    persistence::test_support::StoreTest::SetUp();
    build_import_scene(store());
    scene_ = import_scene(store());
    context_ = import_context(store());
  }

  std::map<std::string, std::string> disk() const { return disk_state(scene_.home); }

  ImportScene scene_;
  import_entries::ImportPlanningContext context_;
};

}  // namespace corvane::lifecycle::test_support
