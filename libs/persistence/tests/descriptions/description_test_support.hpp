// A real store in a fresh temporary root with sources, candidate items and library skills
// seeded by plain SQL, and helpers to build operations and look at rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/descriptions/description_operations.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::persistence::test_support {

class DescriptionStoreTest : public TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    auto opened = StateStore::open(root_, platform::create_process_host());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    store_.reset();
    TempRootTest::TearDown();
  }

  StateStore& store() { return *store_; }

  template <typename... Args>
  void exec(std::string_view sql, const Args&... values) {
    auto guard = store().lock_connection();
    ASSERT_TRUE(guard.has_value());
    auto done = guard->connection().execute(sql, values...);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  template <typename... Args>
  std::int64_t count(std::string_view sql, const Args&... values) {
    auto guard = store().lock_connection();
    EXPECT_TRUE(guard.has_value());
    auto value = guard->connection().query_row(sql, read_first_column<std::int64_t>, values...);
    EXPECT_TRUE(value.has_value()) << sql << ": " << value.error();
    return value.value_or(-1);
  }

  template <typename... Args>
  std::optional<std::string> text(std::string_view sql, const Args&... values) {
    auto guard = store().lock_connection();
    EXPECT_TRUE(guard.has_value());
    auto value = guard->connection().query_optional(
        sql, read_first_column<std::optional<std::string>>, values...);
    EXPECT_TRUE(value.has_value()) << sql << ": " << value.error();
    if (!value || !*value) return std::nullopt;
    return **value;
  }

  void add_source(const std::string& id, const std::string& revision = "r1", bool present = true) {
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, portable_configuration_json, status, "
        "last_error_code, last_error_message, present) "
        "VALUES (?1, 'local', ?1, ?1, '/tmp/x', ?2, '{}', '{}', NULL, 'ready', NULL, NULL, ?3)",
        id, revision, present);
  }

  void add_item(const std::string& id, const std::string& source_id,
                const std::optional<std::string>& description) {
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, description, "
        "content_hash, read_token_json, present) VALUES (?1, ?2, 'skill', ?1, ?1, ?3, 'h', "
        "'{}', 1)",
        id, source_id, description);
  }

  void add_center(const std::string& id, const std::string& origin_item) {
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES (?1, 'skill', ?1, ?1, 'v2-00')",
        id);
    exec("INSERT INTO origins (center_id, item_id) VALUES (?1, ?2)", id, origin_item);
  }

  static std::string hash_of(std::string_view text) { return base::sha256_hex(text); }

 public:
  // An operation of queued items with request ids derived from the item ids.

  static DescriptionTranslationOperation operation(const std::string& id,
                                                   const std::vector<std::string>& item_ids,
                                                   const std::string& language = "zh-CN",
                                                   CommitMode mode = CommitMode::draft,
                                                   const std::string& agent = "claude-code") {
    DescriptionTranslationOperation op;
    op.operation_id = id;
    op.target_language = language;
    op.agent_id = agent;
    op.commit_mode = mode;
    for (const auto& item_id : item_ids) {
      op.items.push_back(DescriptionTranslationItem{item_id, "request-" + item_id,
                                                    TranslationItemState::queued, std::nullopt});
    }
    return op;
  }

 protected:
  std::optional<StateStore> store_;
};

}  // namespace corvane::persistence::test_support
