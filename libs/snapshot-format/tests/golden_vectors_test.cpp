/*
 * Runs the Python vector script in a child process, splits its standard output into names and
 * values, and compares the whole map with the pinned constants. If python3 cannot run even an
 * empty program, the test is skipped before the script is started.
 */
#include "golden_vectors.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace corvane::snapshot_format {
namespace golden_vectors_test {

bool python_available() { return std::system("python3 -c '' >/dev/null 2>&1") == 0; }

std::map<std::string, std::string> run_script() {
  const std::string command =
      "python3 '" + std::string(CORVANE_TEST_SOURCE_DIR) + "/tests/snapshot_vectors.py'";
  std::map<std::string, std::string> values;
  FILE* pipe = popen(command.c_str(), "r");
  // A pipe that cannot be opened gives an empty map, which then fails the comparison in the test
  // instead of skipping it.
  if (pipe == nullptr) return values;
  std::string output;
  std::array<char, 256> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), n);
  }
  pclose(pipe);
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = output.substr(start, end - start);
    std::size_t space = line.find(' ');
    // Splitting at the first space keeps later spaces in the value; a line without a space is
    // ignored.
    if (space != std::string::npos) values[line.substr(0, space)] = line.substr(space + 1);
  }
  return values;
}

TEST(GoldenVectors, IndependentScriptPrintsThePinnedValues) {
  if (!python_available()) GTEST_SKIP() << "python3 is not installed";
  namespace golden = testing::golden;
  const std::map<std::string, std::string> expected = {
      {"source_key_example", std::string(golden::source_key_example)},
      {"source_key_example_bytes", std::string(golden::source_key_example_bytes)},
      {"candidate_key_a_b", std::string(golden::candidate_key_a_b)},
      {"candidate_key_empty", std::string(golden::candidate_key_empty)},
      {"empty_tree_digest", std::string(golden::empty_tree_digest)},
      {"six_file_digest", std::string(golden::six_file_digest)},
      {"six_file_executable_digest", std::string(golden::six_file_executable_digest)},
  };
  // Equality of whole maps also catches a name that only one side has.
  EXPECT_EQ(run_script(), expected);
}

}  // namespace golden_vectors_test
}  // namespace corvane::snapshot_format
