// A real store whose one published folder is shared by two library skills ("alpha" and
// "beta"), each applied to two agents as managed links, and whose folder was then edited in
// place; with the conflict preview's request for keeping the edits, and a look at everything
// the preservation may change (rows, links, content folders, working names).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/lifecycle/preservation/preservation_recovery.hpp"
#include "corvane/lifecycle/preservation/source_conflict_preservation.hpp"
#include "corvane/lifecycle/source_checks/source_check_store.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/platform/fs/entry_link.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::lifecycle::preservation::test_support {

namespace fs = std::filesystem;

inline const fs::path k_git = "/usr/bin/git";
// Agents are used as directory names too: "claude" becomes the folder .claude under home().
inline const std::vector<std::string> k_agents = {"claude", "codex"};
// Paired with k_names by index, so the two lists must keep the same length and order: index 1 is
// center c-beta with the entry name beta.
inline const std::vector<std::string> k_centers = {"c-alpha", "c-beta"};
inline const std::vector<std::string> k_names = {"alpha", "beta"};
// A made-up hash, not computed from a bundle. build() stores it as the observed content hash and
// request() passes it as the source content hash, so both must use this one constant.
inline const std::string k_source_hash = "v2-" + std::string(64, 'e');

// Only the body varies; the front matter and the script stay fixed. build() later writes the
// edited SKILL.md by hand, so its text must match this front matter plus the body byte for byte,
// or edited_hash no longer describes the folder.
inline persistence::ContentBundle skill_bundle(const std::string& body) {
  return persistence::new_content_bundle(
      "alpha", "item-1",
      {{"SKILL.md", "---\nname: alpha\ndescription: d\n---\n" + body, false},
       {"scripts/run.sh", "echo run\n", true}},
      {"scripts"});
}

inline std::string hash_of(const std::string& body) {
  return content_contracts::content_hash(skill_bundle(body));
}

// Everything a preservation can change, for "nothing changed" and "a second recovery changed
// nothing".
struct Observed {
  std::vector<std::string> rows;
  std::map<std::string, std::string> disk;
  friend bool operator==(const Observed&, const Observed&) = default;
};

// Call build() first: it sets root, opens the store and lays out rows, links and folders. The
// helpers that go through store need it to hold a value. Both hashes are computed at construction,
// before a store exists.
struct Library {
  fs::path root;
  std::optional<persistence::StateStore> store;
  std::string saved_hash = hash_of("library\n");
  std::string edited_hash = hash_of("edited by the agent\n");

  fs::path home() const { return root / "home"; }
  fs::path entry(const std::string& agent, const std::string& name) const {
    return home() / ("." + agent) / "skills" / name;
  }
  // Derives the path from the hash without looking at the disk, so it can also name a folder that
  // has not been published yet, such as the one for edited_hash.
  fs::path artifact(const std::string& hash) const {
    return persistence::artifact_path(store->content_root(), hash);
  }

  // Runs one statement in its own transaction, so a series of calls is not atomic as a whole. A
  // failed assertion records the SQL and returns from exec only; the caller goes on.
  template <typename... Args>
  void exec(std::string_view sql, const Args&... values) {
    auto done = persistence::with_immediate_transaction<LifecycleFamily>(
        store->database(), [&](persistence::Connection& c) -> base::MessageResult<void> {
          auto run = persistence::statement_result(c.execute(sql, values...));
          if (!run) return std::unexpected(run.error());
          return {};
        });
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  // Reads the first column only, so a query for several columns has to join them into one. EXPECT
  // is used because ASSERT cannot return from a function with a result; a failed query is recorded
  // as a test failure and gives an empty list. The connection guard is held until the return.
  std::vector<std::string> strings(std::string_view sql) {
    auto guard = store->lock_connection();
    EXPECT_TRUE(guard.has_value());
    auto rows = guard->connection().query_all(sql, persistence::read_first_column<std::string>);
    EXPECT_TRUE(rows.has_value()) << sql;
    return rows.value_or(std::vector<std::string>{});
  }
  // Gives the single row's text, or a marker such as "<0 rows>" or "<2 rows>", so a wrong row
  // count shows up in the failed comparison instead of passing for a value.
  std::string one(std::string_view sql) {
    auto rows = strings(sql);
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }

  // Needs root to be set. On a second call the new store is opened first, and the emplace then
  // destroys the old one. The active agents are set on the store object, so they are given again
  // after each opening.
  void open() {
    auto opened = persistence::StateStore::open(root / "store", platform::create_process_host());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store.emplace(std::move(*opened));
    store->with_active_agents({k_agents.begin(), k_agents.end()});
  }

  // The steps run in order: publish the folder, add the source, item and decision, then the
  // centers with their links, and edit the folder last. By then every row and link carries
  // saved_hash, while the files hash to edited_hash.
  void build(const fs::path& base) {
    root = base;
    open();
    auto staged =
        persistence::stage_artifact(store->content_root(), "setup", skill_bundle("library\n"));
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(persistence::publish_staged_artifact(store->content_root(), *staged).has_value());
    // The source row stays at rev-1 while the source checks below report rev-2, which is the
    // pending update that conflicts with the local edit.
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) VALUES ('s1', 'git', 'k', 'Team', "
        "'l', 'rev-1', '{}', '{}', 'ready', 1)");
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES ('item-1', 's1', 'skill', 'alpha', 'alpha', ?1, '{}', "
        "1)",
        saved_hash);
    exec("INSERT INTO decisions (item_id, decision) VALUES ('item-1', 'managed')");
    // Two centers times two agents give four links, four applications and four managed entries,
    // all pointing at the one folder for saved_hash, plus one source check per center.
    for (std::size_t c = 0; c < k_centers.size(); ++c) {
      exec(
          "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES (?1, "
          "'skill', ?2, ?2, ?3)",
          k_centers[c], k_names[c], saved_hash);
      for (const std::string& agent : k_agents) {
        const fs::path at = entry(agent, k_names[c]);
        // The second name finds the agent's folder already there, which create_directories accepts
        // without an error.
        fs::create_directories(at.parent_path());
        ASSERT_TRUE(platform::create_directory_link(artifact(saved_hash), at).has_value());
        exec("INSERT INTO agent_applications VALUES (?1, ?2, ?3)", k_centers[c], agent, saved_hash);
        // The recorded target must be the same path the link was created with, hence
        // artifact(saved_hash) in both places.
        exec(
            "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
            "expected_target_path, expected_artifact_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            agent, k_names[c], k_centers[c], at.string(), artifact(saved_hash).string(),
            saved_hash);
      }
      exec(
          "INSERT INTO source_checks (center_id, state, checked_artifact_hash, source_revision, "
          "observed_content_hash, checked_at) VALUES (?1, 'update_available', ?2, 'rev-2', ?3, "
          "10)",
          k_centers[c], saved_hash, k_source_hash);
    }
    // Only c-alpha gets an origin row; c-beta shares the folder without one.
    exec("INSERT INTO origins VALUES ('c-alpha', 'item-1')");
    // The agent edits the skill through its link, inside the store.
    std::ofstream(artifact(saved_hash) / "SKILL.md", std::ios::binary | std::ios::trunc)
        << "---\nname: alpha\ndescription: d\n---\nedited by the agent\n";
  }

  // Builds the request from the state build() leaves: the expected check is read from the store
  // rather than typed in again, so it matches the stored row.
  SourceConflictPreservationRequest request() {
    SourceConflictPreservationRequest out;
    auto check = load_source_check(*store, "c-alpha");
    EXPECT_TRUE(check.has_value() && check->has_value());
    if (check && *check) out.expected_check = **check;
    // Copy first, then override: the new check differs from the expected one only in the artifact
    // hash, from saved to edited, and the time, from 10 to 20.
    out.new_check = out.expected_check;
    out.new_check.checked_artifact_hash = edited_hash;
    out.new_check.checked_at = 20;
    out.center_id = "c-alpha";
    out.expected_artifact_hash = saved_hash;
    out.changed_artifact_hash = edited_hash;
    out.source_revision = "rev-2";
    out.source_content_hash = k_source_hash;
    // The request names c-alpha, but its members list both centers, because c-beta's entries link
    // to the same folder.
    for (std::size_t c = 0; c < k_centers.size(); ++c) {
      PreservationMember member{k_centers[c], k_names[c], {}};
      for (const std::string& agent : k_agents)
        member.entry_paths.push_back(entry(agent, k_names[c]));
      // Sorting keeps the path order independent of the order of k_agents.
      std::sort(member.entry_paths.begin(), member.entry_paths.end());
      out.members.push_back(std::move(member));
    }
    out.git_executable = k_git;
    return out;
  }

  static PreservationContext context() {
    PreservationContext out;
    out.pending_scope = [](std::string_view kind, std::string_view payload)
        -> base::MessageResult<std::optional<persistence::MutationScope>> {
      // Another kind of mutation yields an empty scope, not an error; a payload of this kind that
      // cannot be turned into a scope yields the error.
      if (kind != persistence::mutation_kind_preserve_source_conflict) return std::nullopt;
      auto scope = pending_preserve_source_conflict_scope(payload);
      if (!scope) return std::unexpected(scope.error());
      return std::optional<persistence::MutationScope>(std::move(*scope));
    };
    return out;
  }

  // The rows the preservation touches, and every object under the agents' homes and the
  // content root (kind, link target, file bytes).
  Observed observe() {
    Observed out;
    // Each query joins its columns into one string for strings(), and the ORDER BY makes two
    // snapshots comparable row by row. IFNULL is needed because joining with NULL would turn the
    // whole row into NULL.
    for (const char* sql :
         {"SELECT id || ' ' || artifact_hash FROM centers ORDER BY id",
          "SELECT center_id || ' ' || agent_id || ' ' || applied_artifact_hash FROM "
          "agent_applications ORDER BY center_id, agent_id",
          "SELECT center_id || ' ' || agent_id || ' ' || expected_target_path || ' ' || "
          "expected_artifact_hash || ' ' || IFNULL(entry_identity_json, 'null') FROM "
          "managed_entries ORDER BY center_id, agent_id",
          "SELECT center_id || ' ' || checked_artifact_hash || ' ' || checked_at FROM "
          "source_checks ORDER BY center_id",
          "SELECT center_id || ' ' || artifact_hash || ' ' || reason FROM content_versions ORDER "
          "BY center_id, id",
          "SELECT id || ' ' || state FROM mutations ORDER BY id"}) {
      for (std::string& row : strings(sql)) out.rows.push_back(std::move(row));
    }
    for (const fs::path& top : {home(), store->content_root()}) {
      // Iterating over a missing folder would throw; a missing one simply adds nothing to the
      // snapshot.
      if (!fs::exists(top)) continue;
      // The iterator does not follow directory links by default, so the shared folder's files are
      // recorded under the content root and not again under each agent entry.
      for (auto it = fs::recursive_directory_iterator(top); it != fs::end(it); ++it) {
        const fs::path& path = it->path();
        std::string value;
        // The link test must come before the directory test, since is_directory follows links and
        // would record a linked skill as "dir", hiding a changed target.
        if (fs::is_symlink(fs::symlink_status(path))) {
          value = "link " + fs::read_symlink(path).string();
        } else if (fs::is_directory(path)) {
          value = "dir";
        } else {
          std::ifstream in(path, std::ios::binary);
          value.assign(std::istreambuf_iterator<char>(in), {});
        }
        out.disk[path.string()] = value;
      }
    }
    return out;
  }

  // Hidden working objects of a change left beside the agents' entries.
  std::vector<std::string> working_names() {
    // Looks only at the direct children of each agent's skills folder and returns bare names,
    // without the agent. The folders must exist, as they do after build(), because the iterator
    // throws otherwise.
    std::vector<std::string> out;
    for (const std::string& agent : k_agents) {
      const fs::path folder = home() / ("." + agent) / "skills";
      for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(".corvane-")) out.push_back(name);
      }
    }
    return out;
  }

  // True only if all four entries are links whose stored target equals the folder path for this
  // hash. The link text is compared, not the content behind it, so the target folder is not
  // checked.
  bool entries_link_to(const std::string& hash) {
    for (std::size_t c = 0; c < k_centers.size(); ++c) {
      for (const std::string& agent : k_agents) {
        std::error_code error;
        // For a missing entry or one that is not a link, read_symlink sets the error and returns
        // an empty path, which compares unequal and gives false instead of throwing.
        if (fs::read_symlink(entry(agent, k_names[c]), error) != artifact(hash)) return false;
      }
    }
    return true;
  }

  // Runs git on the store's versions repository and returns its standard output, including the
  // final newline. Error text is dropped and the exit status is not reported, so a failed command
  // usually shows up as an empty string.
  std::string git(const std::vector<std::string>& arguments) {
    std::string command = k_git.string() + " --git-dir=" + store->versions_repository().string();
    for (const std::string& argument : arguments) command += " " + argument;
    command += " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      // Output arrives in pieces of at most 255 characters; appending them restores longer lines
      // unchanged.
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      ::pclose(pipe);
    }
    return out;
  }
};

}  // namespace corvane::lifecycle::preservation::test_support
