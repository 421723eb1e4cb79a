/*
 * Pins the stored JSON of a removal impact by encoding a record, comparing the whole text and
 * decoding it again, then decodes texts with left-out keys and with a bad number.
 */
#include "corvane/lifecycle/subagents/removal_impact.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle {
namespace removal_impact_test {

TEST(ContentRemovalImpactRecord, WritesItsKeysInOrderAndReadsThemBack) {
  // Filled by position, so a new or moved member of the struct shifts these values. The two empty
  // optionals are the source ids and appear as null in the text.
  ContentRemovalImpact impact{"c1",
                              "Review",
                              "v2-a",
                              {"claude", "codex"},
                              {"/home/u/.codex/skills/review"},
                              std::nullopt,
                              std::nullopt,
                              2,
                              {{"s1", "Reviewer", 3, {"codex"}}},
                              ""};
  const std::string text = *persistence::encode_stored_record(impact);
  EXPECT_EQ(text,
            R"({"centerId":"c1","name":"Review","artifactHash":"v2-a","directAgentIds":["claude",)"
            R"("codex"],"managedEntryPaths":["/home/u/.codex/skills/review"],"sourceId":null,)"
            R"("sourceItemId":null,"versionCount":2,"subagents":[{"subagentId":"s1",)"
            R"("name":"Reviewer","revision":3,"agentIds":["codex"]}]})");
  EXPECT_EQ(*persistence::decode_stored_record<ContentRemovalImpact>(text), impact);

  // Optional members may be left out, unknown keys are skipped.
  auto short_form = persistence::decode_stored_record<ContentRemovalImpact>(
      R"({"centerId":"c1","name":"n","artifactHash":"h","directAgentIds":[],)"
      R"("managedEntryPaths":[],"versionCount":0,"extra":true})");
  ASSERT_TRUE(short_form.has_value()) << short_form.error().message;
  EXPECT_TRUE(short_form->subagents.empty());
  EXPECT_FALSE(short_form->source_id.has_value());

  // A count below zero is refused while decoding and does not wrap round to a huge unsigned
  // number.
  auto negative = persistence::decode_stored_record<ContentRemovalImpact>(
      R"({"centerId":"c1","name":"n","artifactHash":"h","directAgentIds":[],)"
      R"("managedEntryPaths":[],"versionCount":-1})");
  ASSERT_FALSE(negative.has_value());
  // Looks for a part of the message, so the text around it may change.
  EXPECT_NE(negative.error().message.find("expected usize"), std::string::npos)
      << negative.error().message;
}

}  // namespace removal_impact_test
}  // namespace corvane::lifecycle
