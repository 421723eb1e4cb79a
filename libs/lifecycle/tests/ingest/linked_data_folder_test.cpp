// Taking skills into a fresh library whose data folder is a symbolic link to a folder elsewhere
// (a data folder on another disk): the store, its content and its versions are reached through
// the link from the very first take-in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvane/lifecycle/ingest/library_ingest.hpp"
#include "corvane/lifecycle/ports/managed_library_port.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::lifecycle {
namespace linked_data_folder_test {

namespace fs = std::filesystem;

// A temporary folder holding the real data folder "real" and the link "data" to it.
class LinkedDataFolder {
 public:
  LinkedDataFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvane-linked-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    fs::create_directory(real());
    fs::create_directory_symlink(real(), data());
  }
  ~LinkedDataFolder() { fs::remove_all(folder_); }
  LinkedDataFolder(const LinkedDataFolder&) = delete;
  LinkedDataFolder& operator=(const LinkedDataFolder&) = delete;

  fs::path real() const { return folder_ / "real"; }
  fs::path data() const { return folder_ / "data"; }

 private:
  fs::path folder_;
};

std::optional<fs::path> system_git() {
  if (!fs::exists("/usr/bin/git")) return std::nullopt;
  return fs::path("/usr/bin/git");
}

std::string scalar(const persistence::StateStore& store, const std::string& sql) {
  auto guard = store.lock_connection();
  if (!guard) return "<lock>";
  auto value = guard->connection().query_optional("SELECT CAST((" + sql + ") AS TEXT)",
                                                  persistence::read_first_column<std::string>);
  if (!value) return "<error>";
  return value->value_or("<none>");
}

void exec(const persistence::StateStore& store, std::string_view sql, const std::string& a,
          const std::string& b) {
  auto guard = store.lock_connection();
  ASSERT_TRUE(guard.has_value());
  auto done = guard->connection().execute(sql, a, b);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
}

// The names left in a staging area of the content folder.
std::vector<std::string> left_in(const fs::path& area) {
  std::vector<std::string> names;
  if (!fs::exists(area)) return names;
  for (const auto& entry : fs::directory_iterator(area)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Up to four skills are flushed one by one as they are staged; a larger batch is flushed once
// after staging and once after publishing. Either way the first take-in into the fresh store
// is the one that makes its content folder, and it goes in whole.
TEST(LinkedDataFolder, TheFirstTakeInThroughTheLinkTakesEverySkillIn) {
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}, k_flush_each_bundle_limit + 2}) {
    SCOPED_TRACE(std::to_string(count) + " skills");
    LinkedDataFolder folder;
    auto opened = persistence::StateStore::open(folder.data(), platform::create_process_host());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    persistence::StateStore store = std::move(*opened);
    ASSERT_FALSE(fs::exists(folder.real() / "content"));

    exec(store,
         "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
         "provider_state_json, metadata_json, status, present) "
         "VALUES (?1, 'local-directory', ?1, ?2, '/team', 'r1', '{}', '{}', 'ready', 1)",
         "source-1", "Team");
    std::vector<persistence::ContentBundle> bundles;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "plain-" + std::to_string(i);
      exec(store,
           "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
           "read_token_json, present) VALUES (?1, ?2, 'skill', ?1, ?1, '', '{}', 1)",
           name, "source-1");
      exec(store, "INSERT INTO decisions (item_id, decision) VALUES (?1, ?2)", name, "pending");
      bundles.push_back(persistence::new_content_bundle(
          name, name,
          {{"SKILL.md", "---\nname: " + name + "\ndescription: Plain.\n---\n# " + name + "\n",
            false},
           {"MINE.txt", "mine " + name + "\n", false}},
          {}));
    }

    auto lock = store.acquire_mutation_lock();
    ASSERT_TRUE(lock.has_value());
    ManagedLibraryPort port(store, system_git);
    IngestBatchResult result = port.ingest_batch(bundles);
    EXPECT_FALSE(result.failure.has_value()) << result.failure->message();
    if (result.failure) continue;
    EXPECT_EQ(result.ingested.size(), count);
    EXPECT_EQ(scalar(store, "SELECT count(*) FROM centers"), std::to_string(count));
    EXPECT_EQ(scalar(store, "SELECT count(*) FROM mutations WHERE state = 'prepared'"), "0");
    for (const auto& taken : result.ingested) {
      EXPECT_TRUE(fs::is_regular_file(folder.real() / "content" / "sha256" / taken.artifact_hash /
                                      "MINE.txt"))
          << taken.name;
    }
    EXPECT_EQ(left_in(folder.real() / "content" / ".staging"), std::vector<std::string>{});
    EXPECT_EQ(left_in(folder.real() / "content" / ".file-modes" / ".staging"),
              std::vector<std::string>{});
    // The first versions went into a ledger made by this take-in, inside the real folder.
    if (system_git()) {
      EXPECT_TRUE(fs::is_regular_file(folder.real() / "versions.git" / "HEAD"));
      EXPECT_EQ(scalar(store, "SELECT count(*) FROM content_versions"), std::to_string(count));
    }
  }
}

}  // namespace linked_data_folder_test
}  // namespace corvane::lifecycle
