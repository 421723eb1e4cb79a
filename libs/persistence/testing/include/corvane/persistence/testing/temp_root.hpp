// A fresh temporary store root per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "corvane/persistence/db/connection.hpp"

namespace corvane::persistence::test_support {

class TempRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-db-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path database_path() const { return root_ / "state.sqlite3"; }

  // A second, plain connection to the database file, for looking at it from outside the store.
  Connection raw_connection() const {
    auto connection = Connection::open(database_path(), 0x2 /* SQLITE_OPEN_READWRITE */);
    EXPECT_TRUE(connection.has_value()) << connection.error();
    return std::move(*connection);
  }

  std::filesystem::path root_;
};

// The value of a single-integer query, or -1 on failure.
inline std::int64_t scalar(Connection& connection, std::string_view sql) {
  auto value = connection.query_row(sql, read_first_column<std::int64_t>);
  EXPECT_TRUE(value.has_value()) << sql << ": " << value.error();
  return value.value_or(-1);
}

}  // namespace corvane::persistence::test_support
