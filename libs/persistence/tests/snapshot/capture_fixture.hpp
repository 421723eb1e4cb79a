// A real store holding the small library of capture_library.hpp, and a source exporter that
// answers from a table.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/snapshot/snapshot_capture.hpp"
#include "corvane/persistence/snapshot/snapshot_state_port.hpp"
#include "corvane/persistence/testing/capture_library.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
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
    return publish_capture_bundle(store().content_root(), "fixture-" + std::to_string(++published_),
                                  bundle);
  }

  void add_skill(const std::string& id, const std::string& name, const std::string& key,
                 const std::string& hash) {
    run("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('" + id +
        "', 'skill', '" + name + "', '" + key + "', '" + hash + "')");
  }

  // The library that capture_digest.py describes.
  void build_library() {
    auto connection = raw_connection();
    build_capture_library(connection, store().content_root());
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
