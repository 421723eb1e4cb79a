// A folder that is itself one skill (a SKILL.md at its top, as a skill's own repository is), added
// as a source and named by an agent's history: it is one candidate that can be taken into the
// library, and the library skill holds the folder's files.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"

namespace corvane::shell {
namespace skill_folder_source_test {

namespace fs = std::filesystem;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::format_call;

class SkillFolderSource : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = harness.world().home() / "src/pdf-tools";
    write_file(folder_ / "SKILL.md", skill_text("pdf-tools", "Fills PDF forms."));
    write_file(folder_ / "scripts/fill.py", "print('fill')\n");
  }

  // The one source of `provider` and its items, as the discovery page shows them.
  json::Value only_source(const std::string& provider) {
    CallRecord read = harness.call("discovery_snapshot", "{}");
    EXPECT_TRUE(read.resolved) << format_call(read);
    const json::Value view = read.value();
    json::Value found;
    int count = 0;
    for (const auto& source : view.find("sources")->as_array()) {
      if (source.find("provider_id")->as_string() != provider) continue;
      found = source;
      ++count;
    }
    EXPECT_EQ(count, 1) << read.json;
    return found;
  }

  void take_in_the_one_candidate(const json::Value& source) {
    ASSERT_TRUE(source.is_object());
    const auto& items = source.find("items")->as_array();
    ASSERT_EQ(items.size(), 1u) << json::to_compact_string(source);
    EXPECT_EQ(items[0].find("name")->as_string(), "pdf-tools");
    CallRecord decided =
        harness.call("set_discovery_decisions", R"({"changes":[{"item_id":)" +
                                                    json_string(items[0].find("id")->as_string()) +
                                                    R"(,"decision":"managed"}]})");
    ASSERT_TRUE(decided.resolved) << format_call(decided);
    EXPECT_EQ(harness.world().text("SELECT name FROM centers WHERE kind = 'skill'"), "pdf-tools");
    // The library skill holds the folder's files, the script below it included.
    bool script = false;
    for (const auto& entry : fs::recursive_directory_iterator(harness.world().data() / "content")) {
      script = script || entry.path().filename() == "fill.py";
    }
    EXPECT_TRUE(script);
  }

  CommandHarness harness;
  fs::path folder_;
};

TEST_F(SkillFolderSource, AFolderThatIsASkillIsAddedAsItsOneCandidate) {
  ASSERT_TRUE(harness.build_runtime());
  CallRecord added =
      harness.call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                     json_string(folder_.string()) + "}}");
  ASSERT_TRUE(added.resolved) << format_call(added);
  take_in_the_one_candidate(only_source("local-directory"));

  // Refreshing finds the same candidate again, still taken in.
  CallRecord refreshed = harness.call(
      "refresh_sources", R"({"sourceId":)" + json_string(added.value().as_string()) + "}");
  ASSERT_TRUE(refreshed.resolved) << format_call(refreshed);
  const json::Value source = only_source("local-directory");
  ASSERT_EQ(source.find("items")->as_array().size(), 1u);
  EXPECT_EQ(source.find("items")->as_array()[0].find("decision")->as_string(), "managed");
}

TEST_F(SkillFolderSource, AProjectThatIsASkillIsDiscoveredFromAHistory) {
  write_file(
      harness.world().home() / ".claude/history.jsonl",
      R"({"display":"add a field","pastedContents":{},"timestamp":1760000000000,"project":)" +
          json_string(folder_.string()) + "}\n");
  ASSERT_TRUE(harness.build_runtime());
  if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
  CallRecord found = harness.call("discover_sources", R"({"providerId":"project-history"})");
  ASSERT_TRUE(found.resolved) << format_call(found);
  EXPECT_EQ(found.value().find("processed")->as_unsigned(), 1u) << found.json;
  take_in_the_one_candidate(only_source("project-history"));
}

}  // namespace skill_folder_source_test
}  // namespace corvane::shell
