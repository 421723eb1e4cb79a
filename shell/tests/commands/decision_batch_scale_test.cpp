// Decisions at the scale of a real library: a thousand candidates of one folder taken in by one
// batch, and previewed for letting go in one batch; and one batch naming two different
// candidates of the same name from two folders.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"

namespace corvane::shell {
namespace decision_batch_scale_test {

namespace fs = std::filesystem;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::format_call;

// Drives the discovery commands through one harness and then checks the database behind them. A
// test writes skill folders, adds each folder as a source, reads the candidates' ids back from the
// snapshot and puts those ids into a single batch. The order matters, because a batch can only
// name ids that exist once the source has been added. Row counts taken after each call show
// whether a batch was applied or left things as they were.
class DecisionBatchScale : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(harness.build_runtime()); }

  // Writes the folders prefix0 up to prefix(count-1), each with its own SKILL.md, and only then
  // adds the parent folder as a source. Returns the new source's id, or an empty string after
  // recording a failure that doesn't stop the test.
  std::string add_folder(const std::string& name, int count, const std::string& prefix,
                         const std::string& description = "Skill number ") {
    const fs::path folder = harness.world().home() / name;
    for (int i = 0; i < count; ++i) {
      const std::string skill = prefix + std::to_string(i);
      write_file(folder / skill / "SKILL.md", skill_text(skill, description + skill + "."));
    }
    CallRecord added =
        harness.call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                       json_string(folder.string()) + "}}");
    // The answer is cut to 2000 characters so that a failure at this scale stays readable.
    EXPECT_TRUE(added.resolved) << format_call(added).substr(0, 2000);
    return added.resolved ? added.value().as_string() : std::string();
  }

  // Gives the ids in snapshot order. A source id that the snapshot doesn't hold gives an empty
  // list, which the callers catch by checking the size.
  std::vector<std::string> item_ids(const std::string& source_id) {
    CallRecord read = harness.call("discovery_snapshot", "{}");
    const json::Value view = read.value();
    std::vector<std::string> ids;
    for (const auto& source : view.find("sources")->as_array()) {
      if (source.find("id")->as_string() != source_id) continue;
      for (const auto& item : source.find("items")->as_array()) {
        ids.push_back(item.find("id")->as_string());
      }
    }
    return ids;
  }

  // Builds the JSON array of changes: ids a and b with "managed" give
  // [{"item_id":"a","decision":"managed"},{"item_id":"b","decision":"managed"}], and no ids give
  // []. Ids are escaped but the decision is pasted in as it is, so it must be a plain word.
  static std::string changes(const std::vector<std::string>& ids, std::string_view decision) {
    std::string text;
    for (const auto& id : ids) {
      if (!text.empty()) text += ",";
      text +=
          R"({"item_id":)" + json_string(id) + R"(,"decision":")" + std::string(decision) + R"("})";
    }
    return "[" + text + "]";
  }

  // The argument is everything after FROM, the table and its condition together. The count comes
  // back as text, so callers compare it with strings such as "1000".
  std::string count(std::string_view where) {
    return harness.world().text("SELECT CAST(count(*) AS TEXT) FROM " + std::string(where));
  }

  CommandHarness harness;
};

TEST_F(DecisionBatchScale, AThousandCandidatesAreTakenInByOneBatchAndPreviewedForRelease) {
  const std::string source = add_folder("big-library", 1000, "skill-");
  const std::vector<std::string> ids = item_ids(source);
  // This has to stop the test, since the first 40 ids are sliced off further down and a shorter
  // list would be read past its end.
  ASSERT_EQ(ids.size(), 1000u);

  CallRecord managed =
      harness.call("set_discovery_decisions", R"({"changes":)" + changes(ids, "managed") + "}");
  ASSERT_TRUE(managed.resolved) << format_call(managed).substr(0, 2000);
  EXPECT_EQ(managed.value().as_array().size(), 1000u);
  EXPECT_EQ(count("centers WHERE kind = 'skill'"), "1000");
  EXPECT_EQ(count("decisions WHERE decision = 'managed'"), "1000");

  // Letting them all go needs the preview's confirmation, which lists every removal.
  const std::string release_all = changes(ids, "ignored");
  CallRecord refused =
      harness.call("set_discovery_decisions", R"({"changes":)" + release_all + "}");
  EXPECT_EQ(refused.code(), "confirmation_required") << refused.json.substr(0, 500);
  // The refused batch removed nothing, not even a part of it.
  EXPECT_EQ(count("centers WHERE kind = 'skill'"), "1000");
  CallRecord preview =
      harness.call("preview_discovery_decisions", R"({"changes":)" + release_all + "}");
  ASSERT_TRUE(preview.resolved) << format_call(preview).substr(0, 2000);
  EXPECT_EQ(preview.value().find("removals")->as_array().size(), 1000u);

  // Each removal goes through the version ledger, so a confirmed release is kept to a part.
  const std::vector<std::string> part(ids.begin(), ids.begin() + 40);
  const std::string release = changes(part, "ignored");
  CallRecord part_preview =
      harness.call("preview_discovery_decisions", R"({"changes":)" + release + "}");
  ASSERT_TRUE(part_preview.resolved) << format_call(part_preview).substr(0, 2000);
  const std::string confirmation = part_preview.value().find("confirmation")->as_string();
  // A confirmation belongs to the batch it was previewed for: 40 of the changes get another one
  // than all 1000.
  EXPECT_NE(confirmation, preview.value().find("confirmation")->as_string());
  CallRecord released =
      harness.call("set_discovery_decisions", R"({"changes":)" + release + R"(,"confirmation":)" +
                                                  json_string(confirmation) + "}");
  ASSERT_TRUE(released.resolved) << format_call(released).substr(0, 2000);
  // 1000 skills less the 40 released leaves 960.
  EXPECT_EQ(count("centers WHERE kind = 'skill'"), "960");
  EXPECT_EQ(count("decisions WHERE decision = 'ignored'"), "40");
}

TEST_F(DecisionBatchScale, OneBatchTakingInTwoDifferentSkillsOfOneNameIsRefusedWhole) {
  const std::string first = add_folder("team-a", 1, "pdf-");
  // The name pdf-0 is the same in both folders, but the texts differ: "Skill number pdf-0."
  // against "Another pdf-0.".
  const std::string second = add_folder("team-b", 1, "pdf-", "Another ");
  std::vector<std::string> ids = item_ids(first);
  for (const auto& id : item_ids(second)) ids.push_back(id);
  ASSERT_EQ(ids.size(), 2u);
  // The batch is refused whole: nothing is taken in, both stay to be decided.
  CallRecord decided =
      harness.call("set_discovery_decisions", R"({"changes":)" + changes(ids, "managed") + "}");
  EXPECT_EQ(decided.code(), "skill_name_conflict") << format_call(decided);
  EXPECT_EQ(count("centers WHERE kind = 'skill'"), "0");
  // Counting both as pending shows that the first of the two wasn't kept when the second clashed
  // with it.
  EXPECT_EQ(count("decisions WHERE decision = 'pending'"), "2");
}

}  // namespace decision_batch_scale_test
}  // namespace corvane::shell
