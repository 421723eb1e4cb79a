// Source descriptions on a real store: inputs tied to the source revision, drafts under the
// revision guard, confirmation and its memory, hand-written descriptions and job results under
// the lease.
#include "corvane/persistence/descriptions/source_description_store.hpp"

#include <gtest/gtest.h>

#include <string>

#include "description_test_support.hpp"

namespace corvane::persistence {
namespace source_description_store_test {

// Runs the description store against a real database, following a source from its saved input
// through drafts to a confirmed text. The fixture starts each test with source "src" present at
// revision r1 and its input saved, since a draft is accepted only when its hash matches that
// input. A draft names the revision it replaces and the call returns the new one, so tests chain
// these numbers from step to step. begin() claims the source for an operation: the claim holds off
// hand-written texts and changed inputs, and job results are stored only while its lease runs.
// Refusals are compared by their exact error text, and later reads show that the stored row did
// not change.
constexpr std::int64_t source_now_ms = 1'700'000'000'000;
// The exact text matters: it is compared with the stored column and hashed to tie drafts to it, so
// changing a space changes the hash as well.
const std::string input_r1 = R"({"revision":"r1","skills":["lint","format"]})";
const std::string input_r2 = R"({"revision":"r2","skills":["lint"]})";

class SourceDescriptionTest : public test_support::DescriptionStoreTest {
 protected:
  // The order matters: the base fixture comes first, and the source must exist before its input,
  // because an input for an unknown source is refused. The store is held in an optional so that it
  // can be built here, after the base setup.
  void SetUp() override {
    DescriptionStoreTest::SetUp();
    add_source("src", "r1");
    descriptions_.emplace(store());
    ASSERT_TRUE(descriptions_->save_source_input("src", input_r1).has_value());
  }

  // An empty expected value says that no description exists yet; a number names the revision being
  // replaced. The hash is computed from the input argument, so passing input_r2 gives a draft
  // written from another input.
  DescriptionDraft draft(std::optional<std::uint64_t> expected, std::string text = "Linters",
                         std::optional<std::string> agent = "claude-code",
                         const std::string& input = input_r1) {
    return DescriptionDraft{expected, "src",           hash_of(input),
                            "en",     std::move(text), std::move(agent)};
  }

  // EXPECT is used because the ASSERT macros need a void function. If a save fails, the default
  // state is returned and the caller's comparisons go on to fail, while the error itself is
  // printed here.
  TranslationDraftState save(std::optional<std::uint64_t> expected, std::string text = "Linters",
                             std::optional<std::string> agent = "claude-code") {
    auto saved =
        descriptions_->save_source_draft(draft(expected, std::move(text), std::move(agent)));
    EXPECT_TRUE(saved.has_value()) << saved.error();
    return saved.value_or(TranslationDraftState{});
  }

  // Claims "src" for op-1 under "worker", with a lease that ends at source_now_ms + 10'000. The
  // operation id is fixed, so a test that begins twice deletes the first operation in between. A
  // failed ASSERT leaves only this helper, not the calling test.
  void begin(CommitMode mode = CommitMode::draft) {
    auto created = descriptions_->begin_description_operation(
        operation("op-1", {"src"}, "en", mode), "worker", source_now_ms + 10'000);
    ASSERT_TRUE(created.has_value()) << created.error();
  }

  std::int64_t memory_rows() { return count("SELECT COUNT(*) FROM source_description_memory"); }

  std::optional<StateStoreSourceDescriptionStore> descriptions_;
};

// A source that is absent and one that was never stored give the same lookup error. For a present
// source, a well-formed revision that differs ("r0" against "r1") is stale, while a missing or
// non-string revision makes the input invalid.
TEST_F(SourceDescriptionTest, AnInputBelongsToThePresentSourceAtItsRevision) {
  add_source("gone", "r1", false);
  struct Case {
    const char* what;
    const char* source;
    std::string input;
    std::string error;
  };
  // The number 1 is in the table to show that a revision is not converted to text before it is
  // compared: it is refused as invalid, not as stale.
  const Case refused[] = {
      {"absent source", "gone", input_r1, "Query returned no rows"},
      {"unknown source", "nobody", input_r1, "Query returned no rows"},
      {"older revision", "src", R"({"revision":"r0"})", "translation_stale"},
      {"numeric revision", "src", R"({"revision":1})", "translation_invalid_result"},
      {"no revision", "src", R"({"skills":[]})", "translation_invalid_result"},
      {"not an object", "src", R"(["r1"])", "translation_invalid_result"},
  };
  for (const auto& c : refused) {
    auto result = descriptions_->save_source_input(c.source, c.input);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // Text that is not JSON returns the parser's own message, so only the position in it is checked.
  auto not_json = descriptions_->save_source_input("src", "revision r1");
  ASSERT_FALSE(not_json.has_value());
  EXPECT_NE(not_json.error().find("line 1"), std::string::npos) << not_json.error();
  // After all the refusals the input from SetUp is still stored, so none of them overwrote it.
  EXPECT_EQ(text("SELECT input_text FROM source_description_inputs WHERE source_id = 'src'"),
            input_r1);
}

TEST_F(SourceDescriptionTest, AClaimedSourceKeepsItsInputButTakesTheSameTextAgain) {
  begin();
  ASSERT_TRUE(descriptions_->save_source_input("src", input_r1).has_value());
  // The revision is still r1, so this text would not be stale; only the claim can refuse it.
  // Saving the identical text above succeeds because it changes nothing the running operation
  // relies on.
  auto changed = descriptions_->save_source_input("src", R"({"revision":"r1","skills":[]})");
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), "translation_busy");
  EXPECT_EQ(text("SELECT input_text FROM source_description_inputs WHERE source_id = 'src'"),
            input_r1);
}

TEST_F(SourceDescriptionTest, DraftsNameTheRevisionTheyReplace) {
  // There is no row yet, so naming revision 1 is as stale as naming an outdated one.
  auto first = descriptions_->save_source_draft(draft(1));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "translation_stale");
  const auto created = save(std::nullopt);
  // The fourth field is the draft text and the fifth the confirmed text; the last two are the
  // revision, which starts at 1, and the stale flag.
  EXPECT_EQ(created, (TranslationDraftState{"src", hash_of(input_r1), "en", "Linters", std::nullopt,
                                            "claude-code", 1, false}));
  EXPECT_EQ(save(1, "Linters and formatters").revision, 2u);
  // The row is now at revision 2. The empty value claims that there is no row and 1 names the
  // replaced one, so both are refused; otherwise a writer could overwrite a draft it has not seen.
  for (std::optional<std::uint64_t> wrong :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1}}) {
    auto refused = descriptions_->save_source_draft(draft(wrong));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "translation_stale");
  }
}

TEST_F(SourceDescriptionTest, ADraftMustBeWrittenFromTheCurrentInput) {
  // The expected revision is right here, since no description exists; the hash alone makes the
  // draft stale.
  auto wrong_hash = descriptions_->save_source_draft(
      DescriptionDraft{std::nullopt, "src", hash_of("another input"), "en", "x", std::nullopt});
  ASSERT_FALSE(wrong_hash.has_value());
  EXPECT_EQ(wrong_hash.error(), "translation_stale");

  // "bare" has a source row but no saved input, so the lookup of the input fails before there is a
  // hash to compare. That is why the error is not translation_stale.
  add_source("bare", "r1");
  auto no_input = descriptions_->save_source_draft(
      DescriptionDraft{std::nullopt, "bare", hash_of(input_r1), "en", "x", std::nullopt});
  ASSERT_FALSE(no_input.has_value());
  EXPECT_EQ(no_input.error(), "Query returned no rows");

  save(std::nullopt);
  // The source moves on: the stored input is outdated until the new one is saved.
  exec("UPDATE sources SET revision = 'r2' WHERE id = 'src'");
  // The draft's hash still matches the stored input, but that input says r1 while the source is at
  // r2. Matching the hash is therefore not enough; the input must also be current.
  auto outdated = descriptions_->save_source_draft(draft(1));
  ASSERT_FALSE(outdated.has_value());
  EXPECT_EQ(outdated.error(), "translation_stale");
  auto listed = descriptions_->list_source_descriptions();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  // An outdated description stays in the listing with its text and is only marked stale.
  EXPECT_TRUE((*listed)[0].stale);
  EXPECT_EQ((*listed)[0].draft_text, "Linters");

  ASSERT_TRUE(descriptions_->save_source_input("src", input_r2).has_value());
  // With the r2 input saved, the old draft can be replaced. The refused attempt did not use up a
  // revision, so 1 is still the one to name and the result is 2.
  auto renewed = descriptions_->save_source_draft(draft(1, "Lint only", "claude-code", input_r2));
  ASSERT_TRUE(renewed.has_value()) << renewed.error();
  EXPECT_FALSE(renewed->stale);
  EXPECT_EQ(renewed->revision, 2u);
}

TEST_F(SourceDescriptionTest, DiscardingNeedsTheCurrentRevisionAndKeepsTheConfirmedText) {
  // Discarding where no description exists is refused as stale, not treated as already done.
  auto missing = descriptions_->discard_source_draft("src", 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "translation_stale");
  save(std::nullopt);
  // Confirming moves the text from draft to confirmed and raises the revision from 1 to 2, which
  // is the number the discard below has to name.
  ASSERT_TRUE(descriptions_->confirm_source_draft("src", input_r1, hash_of(input_r1), 1));
  // No draft at revision 2, still discarded, one revision up.
  auto discarded = descriptions_->discard_source_draft("src", 2);
  ASSERT_TRUE(discarded.has_value()) << discarded.error();
  EXPECT_EQ(discarded->revision, 3u);
  EXPECT_EQ(discarded->confirmed_text, "Linters");
  // The discard raised the revision to 3, so repeating the same call is refused. A caller that
  // retries must first read the current revision.
  auto again = descriptions_->discard_source_draft("src", 2);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "translation_stale");
}

TEST_F(SourceDescriptionTest, ConfirmationRemembersOnlyAgentTexts) {
  // The text consists of plain spaces, a no-break space and an em space. It can be saved as a
  // draft, but confirmation counts it as blank, so the blank check must know more than ASCII
  // spaces.
  save(std::nullopt, " \u00a0\u2003 ");
  auto blank = descriptions_->confirm_source_draft("src", input_r1, hash_of(input_r1), 1);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), "translation_stale");

  // Replacing revision 1 works, which shows that the refused confirmation left the row alone. The
  // agent is an empty string, which counts as no agent when the text is confirmed.
  save(1, "Hand-edited", std::string());
  auto old_revision = descriptions_->confirm_source_draft("src", input_r1, hash_of(input_r1), 1);
  ASSERT_FALSE(old_revision.has_value());
  EXPECT_EQ(old_revision.error(), "translation_stale");
  // Revision 2 is correct here, so the refusal comes from the input, which is not the one the
  // draft was written from.
  auto other_input = descriptions_->confirm_source_draft("src", input_r2, hash_of(input_r2), 2);
  ASSERT_FALSE(other_input.has_value());
  EXPECT_EQ(other_input.error(), "translation_stale");

  auto confirmed = descriptions_->confirm_source_draft("src", input_r1, hash_of(input_r1), 2);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  EXPECT_EQ(confirmed->confirmed_text, "Hand-edited");
  EXPECT_EQ(confirmed->draft_text, std::nullopt);
  EXPECT_EQ(confirmed->revision, 3u);
  // Confirmation succeeded, yet nothing was remembered, because the draft had no agent.
  EXPECT_EQ(memory_rows(), 0);

  save(3, "Agent text");
  // Without an expected revision the current draft is confirmed, here the one at revision 4 that
  // save(3) produced.
  confirmed = descriptions_->confirm_source_draft("src", input_r1, hash_of(input_r1), std::nullopt);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  auto remembered =
      descriptions_->find_source_description_memory(hash_of(input_r1), input_r1, "en");
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(*remembered, "Agent text");
  // The target language is part of the lookup: the text was remembered for "en", so "zh-CN" finds
  // nothing. That is a successful empty result, not an error.
  auto other_language =
      descriptions_->find_source_description_memory(hash_of(input_r1), input_r1, "zh-CN");
  ASSERT_TRUE(other_language.has_value());
  EXPECT_EQ(*other_language, std::nullopt);
}

TEST_F(SourceDescriptionTest, AHandWrittenDescriptionClearsTheDraftAndWaitsForClaims) {
  save(std::nullopt);
  begin();
  auto busy =
      descriptions_->set_manual_source_description("src", input_r1, hash_of(input_r1), "Mine");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "translation_busy");
  // Moving the item to cancelled releases the claim, so the later calls are no longer busy.
  ASSERT_TRUE(descriptions_->record_description_item("op-1", "src", TranslationItemState::cancelled,
                                                     std::nullopt, "worker", source_now_ms));

  // With the claim gone, the input is what refuses this call: input_r2 was never saved for the
  // source.
  auto stale =
      descriptions_->set_manual_source_description("src", input_r2, hash_of(input_r2), "Mine");
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "translation_stale");

  auto typed =
      descriptions_->set_manual_source_description("src", input_r1, hash_of(input_r1), "Mine");
  ASSERT_TRUE(typed.has_value()) << typed.error();
  // The draft made revision 1 and the typed text makes 2, so the two refused calls did not count.
  // The language becomes "manual" and neither a draft nor an agent is left.
  EXPECT_EQ(*typed, (TranslationDraftState{"src", hash_of(input_r1), "manual", std::nullopt, "Mine",
                                           std::nullopt, 2, false}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_descriptions WHERE draft_agent_id IS NULL AND "
                  "draft_source_hash IS NULL AND confirmed_agent_id IS NULL"),
            1);
  // A typed text has no agent, so it is not added to the memory either.
  EXPECT_EQ(memory_rows(), 0);
}

TEST_F(SourceDescriptionTest, AJobResultWithoutTheLeaseLeavesTheRowAsItWas) {
  save(std::nullopt, "Before");
  begin();
  // Both ways of recording a result are tried at exactly the lease end. The drafts name the right
  // revision and input, so only the lease can refuse them: at source_now_ms + 10'000 it has
  // already run out.
  for (bool direct : {false, true}) {
    auto result = direct ? descriptions_->record_source_confirmed_result(
                               draft(1, "After"), input_r1, "op-1", TranslationItemState::completed,
                               "worker", source_now_ms + 10'000)
                         : descriptions_->record_source_draft_result(
                               draft(1, "After"), "op-1", TranslationItemState::completed, "worker",
                               source_now_ms + 10'000);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "translation_interrupted");
  }
  // The text and revision from before the job are unchanged, so a worker that lost its lease
  // cannot overwrite what is there.
  auto state = descriptions_->load_source_description("src");
  ASSERT_TRUE(state.has_value() && state->has_value());
  EXPECT_EQ((*state)->draft_text, "Before");
  EXPECT_EQ((*state)->revision, 1u);
  EXPECT_EQ(memory_rows(), 0);
}

TEST_F(SourceDescriptionTest, ADraftResultIsStoredAndReleasesTheSource) {
  begin();
  // One millisecond before the lease ends the result is still accepted, which fixes the boundary
  // from the other side.
  auto recorded = descriptions_->record_source_draft_result(draft(std::nullopt), "op-1",
                                                            TranslationItemState::completed,
                                                            "worker", source_now_ms + 9'999);
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  EXPECT_EQ(recorded->draft_text, "Linters");
  // Storing the draft, dropping the claim and completing the item go together in one call. A claim
  // left behind would keep the source busy.
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_description_claims"), 0);
  auto stored = descriptions_->load_description_operation("op-1");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->items[0].state, TranslationItemState::completed);
}

TEST_F(SourceDescriptionTest, ADirectResultRaisesTheRevisionByTwo) {
  begin(CommitMode::direct);
  // A direct result counts as a draft plus its confirmation. With no row before, the revision
  // therefore goes straight to 2, and the text is remembered like any confirmed agent text.
  auto fresh = descriptions_->record_source_confirmed_result(draft(std::nullopt), input_r1, "op-1",
                                                             TranslationItemState::completed,
                                                             "worker", source_now_ms);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(*fresh, (TranslationDraftState{"src", hash_of(input_r1), "en", std::nullopt, "Linters",
                                           "claude-code", 2, false}));
  EXPECT_EQ(memory_rows(), 1);

  // begin() reuses the id op-1, so the finished operation has to go first.
  exec("DELETE FROM source_description_operations");
  save(2, "A draft in between");
  begin(CommitMode::direct);
  // The draft in between made revision 3, so the direct result names 3 and ends at 5.
  auto over = descriptions_->record_source_confirmed_result(draft(3, "Linters, again"), input_r1,
                                                            "op-1", TranslationItemState::completed,
                                                            "worker", source_now_ms);
  ASSERT_TRUE(over.has_value()) << over.error();
  EXPECT_EQ(over->revision, 5u);
  EXPECT_EQ(over->confirmed_text, "Linters, again");
  EXPECT_EQ(over->draft_text, std::nullopt);
  // The draft it replaced must leave no traces: its language, hash and agent columns are cleared
  // along with the text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_descriptions WHERE draft_target_language IS NULL "
                  "AND draft_source_hash IS NULL AND draft_agent_id IS NULL"),
            1);
  auto remembered =
      descriptions_->find_source_description_memory(hash_of(input_r1), input_r1, "en");
  ASSERT_TRUE(remembered.has_value());
  // The memory now answers with the newer text for the same input and language.
  EXPECT_EQ(*remembered, "Linters, again");

  // A direct result for an input that is no longer current stores nothing.
  exec("DELETE FROM source_description_operations");
  begin(CommitMode::direct);
  // Revision 5 is current and the lease is valid; only input_r2, which is not the stored input,
  // makes this stale.
  auto outdated = descriptions_->record_source_confirmed_result(
      draft(5, "x", "claude-code", input_r2), input_r2, "op-1", TranslationItemState::completed,
      "worker", source_now_ms);
  ASSERT_FALSE(outdated.has_value());
  EXPECT_EQ(outdated.error(), "translation_stale");
  // The refused result leaves the claim in place, so the source is still held by the operation.
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_description_claims"), 1);
}

TEST_F(SourceDescriptionTest, ReadsGiveNothingForASourceWithoutADescription) {
  auto none = descriptions_->load_source_description("src");
  // A missing description is a successful read with an empty optional, so callers must check both
  // levels.
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  auto listed = descriptions_->list_source_descriptions();
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
}

}  // namespace source_description_store_test
}  // namespace corvane::persistence
