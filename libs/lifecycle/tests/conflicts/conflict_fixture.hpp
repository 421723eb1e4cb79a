// A real store with one library skill "helper" and an agent "claude" whose skill folder already
// holds a folder "helper" of its own, listed by the agent's own skill source.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_recovery.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_resolution.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::lifecycle::conflicts::test_support {

// Fixed, because it also turns up in paths: the folder of saved originals and the name of the
// moved folder contain it, and tests build those paths themselves.
inline constexpr const char* k_request_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a60";
inline constexpr const char* k_center_id = "center-1";
inline constexpr const char* k_item_id = "item-2";
// Has the same skill name as the library's version but another description and body, so the two
// collide by name while their contents differ.
inline constexpr const char* k_own_body = "---\nname: helper\ndescription: mine\n---\nmy notes\n";

// Reads bytes without translating line ends, so that comparisons are exact. A file that cannot be
// opened gives an empty string, not an error.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file, and the temporary stream is closed at the end of the statement, so a
// read that follows sees the text. The parent folder must exist; a failed write is not reported.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The paths are worked out from root on each call, so they follow when build sets it. The store is
// optional because it exists only after open; artifact and the query helpers need it.
struct ConflictFixture {
  std::filesystem::path root;
  std::optional<persistence::StateStore> store;
  std::string artifact_hash;

  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path skills() const { return home() / ".claude/skills"; }
  std::filesystem::path entry() const { return skills() / "helper"; }
  std::filesystem::path artifact() const {
    return store->content_root() / "sha256" / artifact_hash;
  }
  // Tied to the default request id. A resolution made under another id would not have its original
  // here.
  std::filesystem::path original_folder() const {
    return root / "store/agent-originals" / k_request_id;
  }

  persistence::AgentEntryPlan plan() const {
    return persistence::AgentEntryPlan{"claude", home(), skills(), entry(), artifact(), false};
  }

  // Built afresh on each call and so kept free of varying parts: open hashes one copy while build
  // stages another, and artifact finds the folder only if both give the same hash.
  static persistence::ContentBundle library_bundle() {
    return persistence::new_content_bundle(
        "helper", "test",
        {{"SKILL.md", "---\nname: helper\ndescription: library\n---\nfrom the library\n", false}},
        {});
  }

  // Computes the hash from the bundle without needing the artifact on disk, which build publishes
  // later. On failure the store stays empty and false is returned.
  bool open() {
    auto opened = persistence::StateStore::open(root / "store", platform::create_process_host());
    if (!opened) return false;
    store.emplace(std::move(*opened));
    artifact_hash = content_contracts::content_hash(library_bundle());
    return true;
  }

  // Returns nothing because ASSERT needs a void function. A failed statement marks the test as
  // failed but leaves just this helper, so the caller runs on. The lock is given up on return,
  // before the code under test needs the connection.
  template <typename... Args>
  void exec(std::string_view sql, const Args&... values) {
    auto guard = store->lock_connection();
    ASSERT_TRUE(guard.has_value());
    auto done = guard->connection().execute(sql, values...);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  // Reads the first column of one row, so it also serves for a plain number such as an item's
  // present flag. A failed query gives -1, which no count can equal.
  std::int64_t count(const std::string& sql) {
    auto guard = store->lock_connection();
    EXPECT_TRUE(guard.has_value());
    auto value = guard->connection().query_row(sql, persistence::read_first_column<std::int64_t>);
    EXPECT_TRUE(value.has_value()) << sql;
    return value.value_or(-1);
  }

  // Gives "none" for a missing row and for a failed query alike. Tests use it to show that a
  // request never reached the journal.
  std::string state(const std::string& id = k_request_id) {
    auto guard = store->lock_connection();
    EXPECT_TRUE(guard.has_value());
    auto value =
        guard->connection().query_optional("SELECT state FROM mutations WHERE id = ?1",
                                           persistence::read_first_column<std::string>, id);
    return value && *value ? **value : std::string("none");
  }

  std::string payload(const std::string& id = k_request_id) {
    auto guard = store->lock_connection();
    EXPECT_TRUE(guard.has_value());
    auto value =
        guard->connection().query_optional("SELECT payload FROM mutations WHERE id = ?1",
                                           persistence::read_first_column<std::string>, id);
    return value && *value ? **value : std::string();
  }

  // The id also serves as provider key and name. The values are bound as id, locator, metadata,
  // present, which is not the order of the parameters. The revision starts at rev-1, the value
  // previews report.
  void source(const std::string& id, const std::string& metadata, const std::string& locator,
              int present = 1) {
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES (?1, 'agent-filesystem', ?1, ?1, ?2, 'rev-1', '{}', ?3, 'ready', ?4)",
        id, locator, metadata, present);
  }
  // The path is relative to the source's locator: "helper" below the skills folder is the agent's
  // entry.
  void item(const std::string& id, const std::string& source_id, const std::string& relative,
            int present = 1) {
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES (?1, ?2, 'skill', 'helper', ?3, '', '{}', ?4)",
        id, source_id, relative, present);
  }

  // The order matters: open sets the store and the hash, the artifact is published under that
  // hash, and then the center's row refers to it. A failed ASSERT ends build alone, not the test
  // that called it.
  void build(const std::filesystem::path& base) {
    root = base;
    ASSERT_TRUE(open());
    auto staged = persistence::stage_artifact(store->content_root(), "setup", library_bundle());
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(persistence::publish_staged_artifact(store->content_root(), *staged).has_value());
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES "
        "(?1, 'skill', 'helper', 'helper', ?2)",
        std::string(k_center_id), artifact_hash);
    std::filesystem::create_directories(entry() / "notes");
    write_file(entry() / "SKILL.md", k_own_body);
    write_file(entry() / "notes/todo.txt", "keep me\n");
    // The metadata ties the source to claude, and locator plus relative path lead to the entry.
    // Together they let a preview find item-2 as the candidate for this folder.
    source("agent-src", R"({"agentSourceKind":"user","agentId":"claude"})", skills().string());
    item(k_item_id, "agent-src", "helper");
  }

  AgentConflictContext context() const {
    AgentConflictContext out;
    // Tells the store code what a pending mutation touches. Other kinds give an empty scope; a
    // payload of this kind that cannot be read gives an error, so that it is not mistaken for one
    // that touches nothing.
    out.pending_scope = [](std::string_view kind, std::string_view text)
        -> base::MessageResult<std::optional<persistence::MutationScope>> {
      if (kind != "resolve_agent_conflict") return std::optional<persistence::MutationScope>{};
      auto scope = pending_resolve_agent_conflict_scope(text);
      if (!scope) return std::unexpected(scope.error());
      return std::optional<persistence::MutationScope>(*scope);
    };
    return out;
  }

  // The resolution of a fresh preview, as the skill action service would hand it over.
  base::MessageResult<AgentConflictResolution> resolution(
      const std::string& id = k_request_id) const {
    // Names no candidate, so the preview looks for one itself and the facts carry what it found.
    auto preview = preview_agent_conflict(*store, k_center_id, plan(), std::nullopt);
    if (!preview) return std::unexpected(preview.error());
    const AgentConflictFacts& facts = preview->facts;
    AgentConflictResolution out;
    out.center = facts.center;
    out.entry = facts.entry;
    out.center_hash = facts.center_hash;
    out.entry_hash = facts.entry_hash;
    out.entry_identity = facts.entry_identity;
    out.request_id = id;
    // Covers the center, the agent, the candidate, the preview's token and the request id, so
    // equal facts under another id still give another fingerprint.
    out.fingerprint = agent_conflict_request_fingerprint(
        k_center_id, "claude", facts.candidate_item_id, preview->token, id);
    out.candidate_item_id = facts.candidate_item_id;
    out.candidate_revision = facts.candidate_revision;
    return out;
  }
};

// Whether any hidden working object of the lifecycle is left in the folder.
inline bool working_names_left(const std::filesystem::path& folder) {
  // Looks at direct children only and does not follow the entry into its folder. A folder that
  // does not exist makes the iterator throw.
  for (const auto& child : std::filesystem::directory_iterator(folder)) {
    if (child.path().filename().string().starts_with(".corvane-")) return true;
  }
  return false;
}

}  // namespace corvane::lifecycle::conflicts::test_support
