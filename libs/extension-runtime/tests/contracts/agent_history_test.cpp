/*
 * Covers two steps around an agent's project history: decoding a JSON index answer, and filtering
 * listed projects down to real folders. The decoding test feeds literals in object and array form,
 * then malformed texts whose messages are compared. The collection test builds a temporary tree
 * with its own home folder and compares the folders that survive. The two tests share no state.
 */
#include "corvane/extension_runtime/contracts/agent_history.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::extension_runtime {
namespace agent_history_test {

namespace fs = std::filesystem;

TEST(AgentHistoryTest, ReadsAnswersInBothForms) {
  auto result = deserialize_history_index_result(
      R"({"capability":{"id":"codex","name":"Codex"},"status":{"available":null},)"
      R"("projects":["/a","relative",""]})");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->status, HistoryIndexStatus::available);
  // Decoding keeps the relative and the empty path, so the count is 3; dropping unusable paths is
  // left to collect_history_entries.
  EXPECT_EQ(result->projects.size(), 3u);
  auto array = deserialize_history_index_result(R"([["c","C"],"missing",[]])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->status, HistoryIndexStatus::missing);

  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value"},
      {R"({"capability":["c"],"status":"missing","projects":[]})",
       "invalid length 1, expected struct HistoryCapability with 2 elements"},
      {R"({"capability":["c","C"],"status":"gone","projects":[]})",
       "unknown variant `gone`, expected one of `available`, `missing`, `unreadable`, "
       "`incompatible`"},
      {R"({"capability":["c","C"],"status":"missing","projects":[1]})",
       "invalid type: integer `1`, expected path string"},
      {R"({"capability":["c","C"],"status":"missing","projects":null})",
       "invalid type: null, expected a sequence"},
      {R"({"capability":["c","C"],"status":"missing"})", "missing field `projects`"},
      {R"({"capability":["c","C"],"capability":["c","C"]})", "duplicate field `capability`"},
      {R"(["x"])", "invalid type: string \"x\", expected struct HistoryCapability"},
  };
  for (const auto& [text, message] : cases) {
    auto failed = deserialize_history_index_result(text);
    ASSERT_FALSE(failed) << text;
    // Only the start is compared because a position follows the message, which the next check
    // looks for.
    EXPECT_TRUE(failed.error().to_string().starts_with(message)) << failed.error().to_string();
    EXPECT_NE(failed.error().to_string().find(" at line "), std::string::npos);
  }
}

TEST(AgentHistoryTest, CollectsCanonicalProjectFoldersOnly) {
  std::string pattern = (fs::temp_directory_path() / "corvane-history-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // The temporary directory may itself be reached through a symlink, and the expected results
  // below are resolved paths.
  fs::path root = fs::canonical(pattern);
  fs::path home = root / "home";
  fs::create_directories(home / "work" / "app");
  fs::create_directories(home / "work" / "node_modules" / "pkg");
  fs::create_directories(home / "build-tools");
  fs::create_directory_symlink(home / "work" / "app", home / "link");
  { std::ofstream(home / "file.txt") << "x"; }

  // Three of the eight candidates survive. The link resolves to work/app, which therefore appears
  // twice: results are resolved but not deduplicated, and input order is kept. The relative,
  // missing, plain-file and node_modules entries drop out, as does home itself, while build-tools
  // passes.
  auto kept = collect_history_entries(
      {home / "work" / "app", "relative/app", home / "missing", home / "file.txt",
       home / "work" / "node_modules" / "pkg", home, home / "link", home / "build-tools"},
      home);
  EXPECT_EQ(kept, (std::vector<fs::path>{home / "work" / "app", home / "work" / "app",
                                         home / "build-tools"}));
  fs::remove_all(root);
}

}  // namespace agent_history_test
}  // namespace corvane::extension_runtime
