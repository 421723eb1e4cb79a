// The store's whole recovery run, as the application calls it after a crash, checked against
// what the interrupted change left: a child process runs the real change and is killed at one
// of its steps; the parent then runs `recover_managed_state_with(store, {})` with nothing
// injected and looks at the journal row, the disk and the unfinished listing.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/journal/unfinished_listing.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::lifecycle::recovery_run {

// Path relative to the listing's base → what is there: a folder, a link and its target (the
// base written as "$ROOT", so two stores built alike compare equal), or a file's mode and bytes.
using DiskListing = std::map<std::string, std::string>;

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string rooted(const std::string& text, const std::string& base) {
  std::string out = text;
  for (auto at = out.find(base); at != std::string::npos; at = out.find(base, at)) {
    out.replace(at, base.size(), "$ROOT");
  }
  return out;
}

// Everything under each of `folders` (which lie under `base`), not following links.
inline DiskListing disk_listing(const std::filesystem::path& base,
                                const std::vector<std::filesystem::path>& folders) {
  DiskListing out;
  const std::string base_text = base.string();
  for (const auto& folder : folders) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) continue;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      const std::string key = it->path().lexically_relative(base).string();
      if (S_ISLNK(st.st_mode)) {
        out[key] = "link:" + rooted(std::filesystem::read_symlink(it->path()).string(), base_text);
        it.disable_recursion_pending();
      } else if (S_ISDIR(st.st_mode)) {
        out[key] = "dir";
      } else {
        out[key] = std::string((st.st_mode & S_IXUSR) != 0 ? "file+x:" : "file:") +
                   rooted(read_bytes(it->path()), base_text);
      }
    }
  }
  return out;
}

// What a change that ran to its end leaves, made once for each key: the stores of a suite are
// built alike, so one reference serves each of its interruptions.
template <typename Make>
const DiskListing& reference_listing(const std::string& key, Make make) {
  static std::map<std::string, DiskListing> made;
  auto found = made.find(key);
  if (found == made.end()) found = made.emplace(key, make()).first;
  return found->second;
}

// The child's readiness line after it reached its step: its pid, which is then killed; "failed"
// or "finished" otherwise (returned as they are).
inline std::string run_child_until_killed(const char* variable, const std::string& argument) {
  corvane::test_support::HelperChild child(variable, argument);
  EXPECT_TRUE(child.started());
  const std::string ready = child.wait_ready(std::chrono::seconds(20));
  if (ready.empty() || ready == "failed" || ready == "finished") return ready;
  EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
  return "killed";
}

struct JournalEntry {
  std::string state;
  std::string payload;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

inline JournalEntry journal_entry(const persistence::StateStore& store, const std::string& id) {
  auto guard = store.lock_connection();
  auto row = guard->connection().query_optional(
      "SELECT state, payload FROM mutations WHERE id = ?1",
      [](const persistence::Row& r) -> persistence::DbResult<JournalEntry> {
        return JournalEntry{CORVANE_TRY(r.text(0)), CORVANE_TRY(r.text(1))};
      },
      id);
  return row && *row ? **row : JournalEntry{"none", ""};
}

inline std::string kind_of(const persistence::StateStore& store, const std::string& id) {
  auto guard = store.lock_connection();
  auto kind = guard->connection().query_optional("SELECT kind FROM mutations WHERE id = ?1",
                                                 persistence::read_first_column<std::string>, id);
  return kind && *kind ? **kind : std::string();
}

// The interrupted entry is scoped by the default overlap check: new work that meets it is
// refused until recovery has run, and work that names other skills and agents is not.
inline persistence::MutationScope expect_scoped_while_unfinished(
    const persistence::StateStore& store, const std::string& id) {
  const std::string kind = kind_of(store, id);
  const auto builder = recovery::default_entry_scope_builder();
  auto scope = builder(kind, journal_entry(store, id).payload);
  EXPECT_TRUE(scope.has_value()) << kind << ": " << (scope ? "" : scope.error());
  if (!scope || !scope->has_value()) {
    ADD_FAILURE() << kind << " has no scope, so it blocks every change";
    return {};
  }
  const persistence::MutationScope own = **scope;
  auto refused = persistence::check_pending_mutation_overlap(store, own, builder);
  EXPECT_FALSE(refused.has_value()) << kind;
  if (!refused) {
    EXPECT_EQ(refused.error(), "application_recovery_required");
  }
  if (!own.agent_ids.empty() || !own.center_ids.empty()) {
    persistence::MutationScope other;
    other.center_ids.insert("another-center");
    other.agent_ids.insert("another-agent");
    other.paths.insert("/nonexistent/another-agent/skills/other");
    auto allowed = persistence::check_pending_mutation_overlap(store, other, builder);
    EXPECT_TRUE(allowed.has_value()) << kind << ": " << (allowed ? "" : allowed.error());
  }
  return own;
}

inline std::string only_mutation_id(const persistence::StateStore& store, std::string_view kind) {
  auto guard = store.lock_connection();
  auto ids =
      guard->connection().query_all("SELECT id FROM mutations WHERE kind = ?1 ORDER BY id",
                                    persistence::read_first_column<std::string>, std::string(kind));
  EXPECT_TRUE(ids.has_value());
  EXPECT_EQ(ids ? ids->size() : 0u, 1u) << kind;
  return ids && ids->size() == 1 ? ids->front() : std::string();
}

// Runs the store's recovery with its defaults and checks that the interrupted entry `id` ends
// at one of its two ends: a "prepared" row rolled back with the disk as `before`, a row that had
// committed completed with the disk as `after`. Nothing stays listed as unfinished and a second
// run changes nothing.
template <typename Listing>
void expect_recovery_run_settles(const persistence::StateStore& store, const std::string& id,
                                 const DiskListing& before, const DiskListing& after,
                                 const Listing& listing) {
  const std::string interrupted = journal_entry(store, id).state;
  ASSERT_TRUE(interrupted == "prepared" || interrupted == "committed" || interrupted == "completed")
      << interrupted;
  const bool forward = interrupted != "prepared";
  std::optional<persistence::MutationScope> scope;
  if (interrupted != "completed") scope = expect_scoped_while_unfinished(store, id);

  auto recovered = recovery::recover_managed_state_with(store, {});
  ASSERT_TRUE(recovered.has_value()) << interrupted << ": " << recovered.error().text();
  const JournalEntry settled = journal_entry(store, id);
  EXPECT_EQ(settled.state, forward ? "completed" : "rolled_back") << "from " << interrupted;
  const DiskListing disk = listing();
  EXPECT_EQ(disk, forward ? after : before) << "from " << interrupted;

  auto unfinished =
      persistence::list_unfinished_mutations_port(store, recovery::default_cleanup_checks(store));
  ASSERT_TRUE(unfinished.has_value()) << unfinished.error().text();
  for (const auto& left : *unfinished) {
    ADD_FAILURE() << "still listed: " << left.id << " " << left.kind << " " << left.state;
  }

  if (scope) {
    auto allowed = persistence::check_pending_mutation_overlap(
        store, *scope, recovery::default_entry_scope_builder());
    EXPECT_TRUE(allowed.has_value()) << (allowed ? "" : allowed.error());
  }

  auto again = recovery::recover_managed_state_with(store, {});
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(journal_entry(store, id), settled);
  EXPECT_EQ(listing(), disk);
}

}  // namespace corvane::lifecycle::recovery_run
