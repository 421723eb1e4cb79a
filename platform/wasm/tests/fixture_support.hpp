// Loading the fixture components built for these tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvane::platform::wasm::testing {

// A file that cannot be opened reads as an empty vector, which the macro below takes to mean not
// built.
inline std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::filesystem::path path = std::filesystem::path(CORVANE_WASM_FIXTURE_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Declares var in the caller's scope, and GTEST_SKIP returns from the enclosing function, so use
// it directly in a test body.
#define CORVANE_REQUIRE_FIXTURE(var, name)                           \
  auto var = ::corvane::platform::wasm::testing::read_fixture(name); \
  if (var.empty()) GTEST_SKIP() << "fixture " << name << " was not built"

}  // namespace corvane::platform::wasm::testing
