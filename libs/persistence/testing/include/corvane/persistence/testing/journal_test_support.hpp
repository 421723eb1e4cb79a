// A real store in a fresh temporary root, with raw helpers to seed and inspect journal rows.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>

#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::persistence::test_support {

// The value of a successful result; a failure fails the test.
template <typename T, typename E>
T ok(std::expected<T, E> result) {
  EXPECT_TRUE(result.has_value());
  if (!result) return T{};
  return std::move(*result);
}

class StoreTest : public TempRootTest {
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

  // Runs `sql` with texts bound, on the store's own connection.
  template <typename... Args>
  void exec(std::string_view sql, const Args&... values) {
    auto guard = store().lock_connection();
    ASSERT_TRUE(guard.has_value());
    auto done = guard->connection().execute(sql, values...);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  void seed_mutation(const std::string& id, const std::string& kind, const std::string& state,
                     const std::string& payload = "{}") {
    exec("INSERT INTO mutations (id, kind, state, payload) VALUES (?1, ?2, ?3, ?4)", id, kind,
         state, payload);
  }

  // The row's state and payload, or none.
  std::optional<std::pair<std::string, std::string>> mutation(const std::string& id) {
    auto guard = store().lock_connection();
    EXPECT_TRUE(guard.has_value());
    auto row =
        guard->connection().query_optional("SELECT state, payload FROM mutations WHERE id = ?1",
                                           read_columns_at<std::string, std::string>(0, 1), id);
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) return std::nullopt;
    return std::pair{std::get<0>(**row), std::get<1>(**row)};
  }

  std::int64_t count(std::string_view sql) {
    auto guard = store().lock_connection();
    EXPECT_TRUE(guard.has_value());
    return scalar(guard->connection(), sql);
  }

  std::optional<StateStore> store_;
};

}  // namespace corvane::persistence::test_support
