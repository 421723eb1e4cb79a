// A real store for removal tests: published artifacts, library skills applied to agents as
// entry links in a temporary home, a versions.git with real refs, and small SQL helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::lifecycle::removal_test {

// An absolute path, used both by the shell commands below and by the removal under test, so both
// run the same git whatever PATH holds.
inline constexpr const char* k_git = "/usr/bin/git";

// The body goes into both files, so changing it alone gives another content hash under the same
// skill name: "v2" ends SKILL.md with "v2" and makes the script run "echo v2".
inline content_contracts::ContentBundle skill_bundle(const std::string& name,
                                                     const std::string& body) {
  return persistence::new_content_bundle(
      name, "library",
      {{"SKILL.md", "---\nname: " + name + "\ndescription: d\n---\n" + body, false},
       {"tools/run.sh", "#!/bin/sh\necho " + body + "\n", true}},
      {});
}

// A file that cannot be opened reads as an empty text, so compare with expected content, or test
// for existence separately, where the difference matters.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Looks at the folder's direct children only. A folder that cannot be opened gives an empty walk
// and so false, the same answer as one without working names.
inline bool working_names_left(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(".corvane-")) return true;
  }
  return false;
}

// The store is empty until open is called, and the helpers that read or write it need it open. The
// ASSERT checks inside them leave only the helper, so the calling test goes on after such a
// failure.
struct RemovalStore {
  std::filesystem::path root;
  std::optional<persistence::StateStore> store;

  // May be called again on the same base, to reopen a store after another process has worked on
  // it. If opening fails, the store member keeps what it held before.
  void open(const std::filesystem::path& base) {
    root = base;
    auto opened = persistence::StateStore::open(root / "store", platform::create_process_host());
    ASSERT_TRUE(opened.has_value());
    store.emplace(std::move(*opened));
    store->with_active_agents({"claude", "codex", "opencode"});
  }

  std::filesystem::path home() const { return root / "home"; }
  // For agent "codex" and name "helper" this is home/.codex/skills/helper under the root.
  std::filesystem::path entry(const std::string& agent, const std::string& name) const {
    return home() / ("." + agent) / "skills" / name;
  }
  std::filesystem::path artifact(const std::string& hash) const {
    return persistence::artifact_path(store->content_root(), hash);
  }

  // Runs one statement in a transaction of its own, with up to four text values bound to ?1 to ?4.
  // A failure is reported with the statement's text.
  void exec(const std::string& text, const std::vector<std::string>& values = {}) {
    const std::string& padded = text;
    auto done = persistence::with_immediate_transaction<persistence::TextFamily>(
        store->database(), [&](persistence::Connection& c) -> base::MessageResult<void> {
          base::MessageResult<std::size_t> result;
          // execute takes its values as separate arguments, so the count known only at run time
          // has to be turned into one of these fixed calls.
          switch (values.size()) {
            case 0:
              result = persistence::text_result(c.execute(padded));
              break;
            case 1:
              result = persistence::text_result(c.execute(padded, values[0]));
              break;
            case 2:
              result = persistence::text_result(c.execute(padded, values[0], values[1]));
              break;
            case 3:
              result = persistence::text_result(c.execute(padded, values[0], values[1], values[2]));
              break;
            default:
              // Reached with exactly four values, as from center; a statement that needs more
              // calls execute itself, as record_entry does.
              result = persistence::text_result(
                  c.execute(padded, values[0], values[1], values[2], values[3]));
              break;
          }
          if (!result) return std::unexpected(result.error());
          return {};
        });
    ASSERT_TRUE(done.has_value()) << text << ": " << done.error();
  }
  // The text goes straight after FROM, so it is a table name with an optional condition, such as
  // "centers WHERE id = 'c1'". A failed query gives -1, which no real count can equal.
  std::int64_t count(const std::string& where) {
    auto value = persistence::with_connection<persistence::TextFamily>(
        store->database(), [&](persistence::Connection& c) {
          return persistence::text_result(c.query_row(
              "SELECT COUNT(*) FROM " + where, persistence::read_first_column<std::int64_t>));
        });
    EXPECT_TRUE(value.has_value()) << where;
    return value.value_or(-1);
  }
  // Gives the first column of the matching row, or nothing when there is no row. A failed query
  // gives nothing too, but also marks the test as failed.
  std::optional<std::string> text(const std::string& query, const std::string& value) {
    auto found = persistence::with_connection<persistence::TextFamily>(
        store->database(), [&](persistence::Connection& c) {
          return persistence::text_result(
              c.query_optional(query, persistence::read_first_column<std::string>, value));
        });
    EXPECT_TRUE(found.has_value());
    return found.value_or(std::nullopt);
  }

  // Publishes the bundle and returns its hash.
  std::string publish(const content_contracts::ContentBundle& bundle) {
    const std::string hash = content_contracts::content_hash(bundle);
    // Artifacts are stored by their hash, so content that is already there needs no second
    // publishing.
    if (std::filesystem::exists(artifact(hash))) return hash;
    // Shared by all stores in the process, so each staging gets a fresh id: setup-1, then setup-2.
    static int setups = 0;
    auto staged = persistence::stage_artifact(store->content_root(),
                                              "setup-" + std::to_string(++setups), bundle);
    EXPECT_TRUE(staged.has_value());
    // If staging failed there is nothing to publish. The hash is still returned, with the test
    // already marked as failed.
    if (staged) {
      EXPECT_TRUE(persistence::publish_staged_artifact(store->content_root(), *staged).has_value());
    }
    return hash;
  }

  // The name is stored as the normalized name as well, so pass one that is already in normal form.
  void center(const std::string& id, const std::string& name, const std::string& hash) {
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES "
        "(?1, 'skill', ?2, ?3, ?4)",
        {id, name, name, hash});
  }

  // The center applied to the agent through a link at the agent's entry, identity recorded.
  std::filesystem::path apply(const std::string& center_id, const std::string& agent,
                              const std::string& name, const std::string& hash,
                              bool record_identity = true) {
    // The link has to be there before record_entry runs, since that reads the identity from the
    // entry on disk. An entry that already exists makes the link call throw, before any row is
    // written.
    const auto path = entry(agent, name);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_directory_symlink(artifact(hash), path);
    // Names no columns, so the three values must match the table's columns in number and order.
    exec("INSERT INTO agent_applications VALUES (?1, ?2, ?3)", {center_id, agent, hash});
    record_entry(center_id, agent, name, hash, record_identity);
    return path;
  }

  void record_entry(const std::string& center_id, const std::string& agent, const std::string& name,
                    const std::string& hash, bool record_identity) {
    const auto path = entry(agent, name);
    // Stays empty when record_identity is false, which stores a managed entry whose identity is
    // not known.
    std::optional<std::string> identity;
    if (record_identity) {
      auto text = persistence::entry_identity_text_of_path(path);
      // Checked before the insert, so an entry whose identity cannot be read leaves no row behind.
      ASSERT_TRUE(text.has_value());
      identity = *text;
    }
    auto done = persistence::with_immediate_transaction<persistence::TextFamily>(
        store->database(), [&](persistence::Connection& c) -> base::MessageResult<void> {
          // Seven values, one of them optional, are more than exec can bind, so the statement is
          // run here directly.
          auto result = persistence::text_result(c.execute(
              "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
              "expected_target_path, expected_artifact_hash, entry_identity_json) VALUES "
              "(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
              agent, name, center_id, path.string(), artifact(hash).string(), hash, identity));
          if (!result) return std::unexpected(result.error());
          return {};
        });
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  void origin(const std::string& center_id, const std::string& item_id, bool present = true) {
    // All items share the one source "src": the first call inserts it and later calls leave it as
    // it is.
    exec(
        "INSERT OR IGNORE INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) VALUES ('src', 'git', 'k', "
        "'Source', 'loc', 'r1', '{}', '{}', 'ready', 1)");
    // The item id also serves as the item's name and relative path, through the repeated ?1.
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES (?1, 'src', 'skill', ?1, ?1, 'h', 'null', ?2)",
        {item_id, present ? "1" : "0"});
    // The item is marked as managed and then tied to the center, the two rows that make it an
    // origin.
    exec("INSERT INTO decisions VALUES (?1, 'managed')", {item_id});
    exec("INSERT INTO origins VALUES (?1, ?2)", {center_id, item_id});
  }

  // A commit of the empty tree as the center's version ref.
  void version_ref(const std::string& center_id) {
    const std::string repo = store->versions_repository().string();
    // set -e ends the script at the first command that fails. The bare repository is made on first
    // use, mktree with no input gives the empty tree, and the -c options supply the committer, so
    // the commit does not depend on the machine's git settings.
    const std::string script =
        "set -e; g='" + std::string(k_git) + " --git-dir=" + repo + "'; [ -d " + repo + " ] || " +
        k_git + " init -q --bare " + repo +
        "; t=$($g mktree </dev/null); c=$($g -c user.name=t -c user.email=t@example.invalid "
        "commit-tree $t -m v); $g update-ref refs/skills/" +
        center_id + " $c";
    ASSERT_EQ(std::system(script.c_str()), 0);
  }
  // Asks git and does not look for a file, so a packed ref is found as well. Any other exit
  // status, as when the repository does not exist, counts as no ref.
  bool ref_exists(const std::string& center_id) {
    const std::string command = std::string(k_git) +
                                " --git-dir=" + store->versions_repository().string() +
                                " show-ref --verify --quiet refs/skills/" + center_id;
    return std::system(command.c_str()) == 0;
  }
  // Moves the refs into the packed-refs file, after which a ref no longer has a file of its own
  // under refs/skills.
  void pack_refs() {
    const std::string command = std::string(k_git) +
                                " --git-dir=" + store->versions_repository().string() +
                                " pack-refs --all";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // "none" stands for an id without a row, so a test can compare the state directly without
  // handling an empty optional.
  std::string mutation_state(const std::string& id) {
    return text("SELECT state FROM mutations WHERE id = ?1", id).value_or("none");
  }
  std::string mutation_payload(const std::string& id) {
    return text("SELECT payload FROM mutations WHERE id = ?1", id).value_or("");
  }

  // Each call gives a fresh context that a test may change, for example by setting an observer.
  // The scope builder captures nothing, so the context does not depend on this fixture staying
  // alive.
  SkillRemovalContext context() const {
    SkillRemovalContext out;
    out.git = k_git;
    out.pending_scope = [](std::string_view kind, std::string_view payload)
        -> base::MessageResult<std::optional<persistence::MutationScope>> {
      // Other kinds get a success without a scope, while a remove_skill payload that cannot be
      // read gives an error.
      if (kind != "remove_skill") return std::optional<persistence::MutationScope>();
      auto scope = pending_remove_skill_scope(payload);
      if (!scope) return std::unexpected(scope.error());
      return std::optional<persistence::MutationScope>(*scope);
    };
    return out;
  }
};

}  // namespace corvane::lifecycle::removal_test
