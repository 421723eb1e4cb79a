// A real store with a library Skill, its stored content and agents' managed entries linking to
// it, for the content change steps. Agents' skill folders live under <temp>/agents.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/records/content_mutation.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"
#include "corvane/platform/fs/entry_link.hpp"

namespace corvane::lifecycle::test_support {

// Fixed so that a test can look up the journal row under the same id it prepared the change with.
inline constexpr const char* k_content_operation = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// Hashes tie the pieces together: add_center and add_linked_entry take the hash that publish
// returned, and the link target and both entry rows are derived from it, so a test has to pass the
// same hash to each of them.
class ContentStoreTest : public persistence::test_support::StoreTest {
 protected:
  // Creates the parent folders first, because opening an ofstream makes none. The temporary stream
  // is closed at the end of the statement, so the bytes are written out before the method returns.
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::filesystem::path artifact(const std::string& hash) const {
    return persistence::artifact_path(store_->content_root(), hash);
  }
  // A stored artifact holding one SKILL.md.
  void store_artifact(const std::string& hash, const std::string& text) {
    // The hash is taken as given and not compared with the text. Unlike publish, this can give a
    // folder a name that does not match its content.
    write(artifact(hash) / "SKILL.md", text);
  }

  // A one-file bundle of the Skill.
  static persistence::ContentBundle bundle(const std::string& name, const std::string& text,
                                           const std::string& origin = "item") {
    return persistence::ContentBundle{
        origin, name, {}, {persistence::ContentFile{"SKILL.md", text, false}}};
  }
  // Stages and publishes the bundle as a stored artifact; its content hash.
  std::string publish(const persistence::ContentBundle& content) {
    // The counter rises before use, giving "seed-1", then "seed-2", so two publications in one
    // test do not share a staging operation.
    const std::string op = "seed-" + std::to_string(++seeded_);
    auto staged = persistence::stage_artifact(store_->content_root(), op, content);
    EXPECT_TRUE(staged.has_value());
    EXPECT_TRUE(persistence::publish_staged_artifact(store_->content_root(), *staged).has_value());
    return staged->artifact_hash;
  }

  static std::filesystem::path git() { return "/usr/bin/git"; }
  // value() throws when the read fails, so an empty optional means the read worked and the center
  // has no ref.
  std::optional<std::string> version_ref(const std::string& center) {
    return persistence::read_version_ref(
               persistence::version_ledger_of(store(), store().process_owner()), git(), center)
        .value();
  }

  // Nothing of a change's working objects is left in the agents' folders or the store.
  void expect_no_working_objects() {
    for (const std::filesystem::path& base : {root_ / "agents", store_->content_root()}) {
      // A recursive iterator throws on a missing folder, and the agents' folder need not exist
      // before a test adds an entry.
      if (!std::filesystem::exists(base)) continue;
      for (auto it = std::filesystem::recursive_directory_iterator(base);
           it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        EXPECT_FALSE(name.starts_with(".corvane-")) << it->path();
        // A link is judged by its own name; the walk must not go on into the artifact behind it.
        if (it->is_symlink()) it.disable_recursion_pending();
      }
    }
    // Here leftovers count whatever their name. The folder itself may be missing or stay behind
    // empty.
    for (const char* folder : {".entries", ".staging"}) {
      const std::filesystem::path path = store_->content_root() / folder;
      // The existence check has to come first, since is_empty throws for a path that is not there.
      EXPECT_TRUE(!std::filesystem::exists(path) || std::filesystem::is_empty(path)) << path;
    }
  }

  void add_center(const std::string& id, const std::string& name, const std::string& hash) {
    // The name is bound once and used twice: "Review" is stored with the normalized name "review".
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES (?1, 'skill', ?2, lower(?2), ?3)",
        id, name, hash);
  }

  std::filesystem::path entry_of(const std::string& agent, const std::string& name) const {
    // For "claude" and "review" this gives <root>/agents/claude/skills/review.
    return root_ / "agents" / agent / "skills" / name;
  }

  // A managed entry of the agent: a link to the center's content, recorded with its identity
  // unless `record_identity` is false.
  std::filesystem::path add_linked_entry(const std::string& agent, const std::string& center,
                                         const std::string& hash, const std::string& name,
                                         bool record_identity = true) {
    const std::filesystem::path entry = entry_of(agent, name);
    std::filesystem::create_directories(entry.parent_path());
    // The link is made before the row, because add_entry_row reads the identity from the object on
    // disk.
    EXPECT_TRUE(platform::create_directory_link(artifact(hash), entry).has_value());
    add_entry_row(agent, center, hash, entry, record_identity);
    return entry;
  }

  // Writes rows and leaves the disk alone. The expected target is always the artifact of the given
  // hash, whatever is at the path, so a test can record an entry that is really a plain folder.
  // With `record_identity` false the path is not inspected at all.
  void add_entry_row(const std::string& agent, const std::string& center, const std::string& hash,
                     const std::filesystem::path& entry, bool record_identity) {
    std::optional<std::string> identity;
    if (record_identity)
      identity = persistence::serialize_entry_identity(read_entry_identity(entry).value());
    exec(
        "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
        "expected_target_path, expected_artifact_hash, entry_identity_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        agent, entry.filename().string(), center, entry.string(), artifact(hash).string(), hash,
        identity);
    // On a uniqueness conflict SQLite skips this insert, so the row already there keeps its
    // applied hash even if this call brings another one.
    exec(
        "INSERT OR IGNORE INTO agent_applications (center_id, agent_id, applied_artifact_hash) "
        "VALUES (?1, ?2, ?3)",
        center, agent, hash);
  }

  // Selects by agent alone, so it suits agents with one managed entry.
  std::optional<std::string> recorded_identity(const std::string& agent) {
    auto guard = store().lock_connection();
    return guard->connection()
        .query_row("SELECT entry_identity_json FROM managed_entries WHERE agent_id = ?1",
                   persistence::read_first_column<std::optional<std::string>>, agent)
        .value();
  }
  // Uses the same serialization as add_entry_row, so the result can be compared as text with
  // recorded_identity.
  std::string identity_text(const std::filesystem::path& path) {
    return persistence::serialize_entry_identity(read_entry_identity(path).value());
  }

  // lstat looks at the path itself, so a link whose target is gone still counts as present;
  // std::filesystem::exists would follow it and say no.
  static bool present(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  // Compares the stored link text with the target and resolves nothing: a relative link to the
  // same folder does not match.
  static bool is_link_to(const std::filesystem::path& path, const std::filesystem::path& target) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)) &&
           std::filesystem::read_symlink(path, ec) == target;
  }

  int seeded_ = 0;

  // Every object under the agents' folders: kind, inode and link target.
  std::map<std::string, std::string> agents_snapshot() const {
    // Path to "<inode>:<mode>", with "-><target>" added for links; the mode is decimal, so a link
    // with mode 0120777 gives "4711:41471->/x". Because of the inode, a link that was removed and
    // made again with the same target normally shows as a change.
    std::map<std::string, std::string> out;
    const std::filesystem::path agents = root_ / "agents";
    // Without an agents' folder the snapshot is empty, and two such snapshots compare equal.
    if (!std::filesystem::exists(agents)) return out;
    for (auto it = std::filesystem::recursive_directory_iterator(agents);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      std::string facts = std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode);
      if (S_ISLNK(st.st_mode)) facts += "->" + std::filesystem::read_symlink(it->path()).string();
      out[it->path().string()] = facts;
    }
    return out;
  }
};

}  // namespace corvane::lifecycle::test_support
