/*
 * Pins the text form of the mutation states and the queries that fetch one journal row by id.
 * Several queries also filter on kind or state, and a row that exists but fails the filter is
 * reported just like a missing one.
 */
#include "corvane/persistence/journal/journal_reads.hpp"

#include <gtest/gtest.h>

#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::persistence {
namespace journal_reads_test {

using test_support::StoreTest;

TEST(MutationStateText, DecodesTheFourStatesByteForByte) {
  EXPECT_EQ(decode_mutation_state_text("prepared"), MutationState::prepared);
  EXPECT_EQ(decode_mutation_state_text("committed"), MutationState::committed);
  EXPECT_EQ(decode_mutation_state_text("completed"), MutationState::completed);
  EXPECT_EQ(decode_mutation_state_text("rolled_back"), MutationState::rolled_back);
  for (MutationState state : {MutationState::prepared, MutationState::committed,
                              MutationState::completed, MutationState::rolled_back}) {
    // Encoding and decoding must stay inverse, or a state written to the journal could not be read
    // back.
    EXPECT_EQ(decode_mutation_state_text(mutation_state_text(state)), state);
  }
}

TEST(MutationStateText, RefusesOtherTextsNamingTheAcceptedValues) {
  // Covers a different case, an unknown word, empty text and a trailing space: nothing is folded
  // or trimmed before the comparison.
  for (const char* text : {"Prepared", "failed", "", "prepared "}) {
    auto decoded = decode_mutation_state_text(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_NE(decoded.error().find("unknown variant"), std::string::npos) << decoded.error();
    EXPECT_NE(decoded.error().find("rolled_back"), std::string::npos) << decoded.error();
  }
}

TEST_F(StoreTest, JournalReadersFindRowsByIdAndReportMissingOnes) {
  // The rows differ so that each filter has something to reject: "a" is committed but no ingest,
  // "i" is a prepared ingest, and "j" is a committed ingest.
  seed_mutation("a", "set_skill_applications", "committed", "{\"p\":1}");
  seed_mutation("i", "ingest", "prepared", "{\"ingest\":1}");
  seed_mutation("j", "ingest", "committed", "{\"ingest\":2}");
  auto guard = store().lock_connection();
  ASSERT_TRUE(guard.has_value());
  // Borrowed from the guard, which must stay alive for as long as the readers use it.
  Connection& c = guard->connection();

  const JournalEntry expected{"set_skill_applications", "committed", "{\"p\":1}"};
  EXPECT_EQ(query_request_replay(c, "a"), expected);
  EXPECT_EQ(query_restore_mutation(c, "a"), expected);
  EXPECT_EQ(query_conflict_mutation(c, "a"), expected);
  EXPECT_EQ(query_subagent_mutation(c, "a"), expected);
  EXPECT_EQ(query_batch_mutation(c, "a", "set_skill_applications"),
            (JournalStatePayload{"committed", "{\"p\":1}"}));
  EXPECT_EQ(query_ingest_state(c, "j"), (JournalStatePayload{"committed", "{\"ingest\":2}"}));
  EXPECT_EQ(query_ingest_payload(c, "i"), "{\"ingest\":1}");
  // Row "a" is committed and is still found, so this reader does not filter on the prepared state.
  EXPECT_EQ(query_pending_payload(c, "a"), "{\"p\":1}");

  const auto none = DatabaseError::query_returned_no_rows();
  EXPECT_EQ(query_request_replay(c, "never"), std::unexpected(none));
  // The id exists here but the kind differs, and in the next line "a" is no ingest. Both give the
  // same error as an unknown id.
  EXPECT_EQ(query_batch_mutation(c, "a", "configure_subagents"), std::unexpected(none));
  EXPECT_EQ(query_ingest_state(c, "a"), std::unexpected(none));
  // Only a prepared ingest has anything to publish or undo.
  EXPECT_EQ(query_ingest_payload(c, "j"), std::unexpected(none));
  EXPECT_EQ(query_ingest_rollback_payload(c, "j"), std::unexpected(none));
  EXPECT_EQ(query_pending_payload(c, "never"), std::unexpected(none));
}

}  // namespace journal_reads_test
}  // namespace corvane::persistence
