// Candidate description translations on a real store: drafts under the revision guard, agent
// results under a lease, confirmation, typed texts, the memory and the copy to library skills.
#include "corvane/persistence/descriptions/candidate_translation_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "description_test_support.hpp"

namespace corvane::persistence {
namespace candidate_translation_store_test {

// Runs the translation store against one item, one text and a fixed clock, and checks both what
// the calls return and what rows they leave. A successful write raises the row's revision by one,
// so the tests carry the number from call to call: the first save gives 1, and a confirm or
// discard then takes 1 and gives 2. Agent results are judged by time instead: begin leases op-1 to
// the worker until now_ms + 10'000, and a result handed in at exactly that time is too late. The
// time is an argument, so no test has to wait.
constexpr std::int64_t now_ms = 1'700'000'000'000;
const std::string description = "Formats SQL queries";

// A test starts with one item that carries the description and has no translation row yet, so its
// first save must expect no revision.
class CandidateTranslationTest : public test_support::DescriptionStoreTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the rows and translations_ are built on its store. The
    // source is added before the item that names it.
    DescriptionStoreTest::SetUp();
    add_source("src");
    add_item("item", "src", description);
    translations_.emplace(store());
  }

  // A null expected revision means that no row may exist yet; a number must equal the row's
  // current revision. The hash is that of the current description, so a draft for another text has
  // to be spelled out by the test itself.
  DescriptionDraft draft(std::optional<std::uint64_t> expected, std::string text = "格式化 SQL",
                         std::string language = "zh-CN",
                         std::optional<std::string> agent = "claude-code") {
    return DescriptionDraft{
        expected,        "item",          hash_of(description), std::move(language),
        std::move(text), std::move(agent)};
  }

  // Returns the new state, so it cannot use ASSERT, which needs a void function. A failed save is
  // reported and yields a default state, and the test runs on.
  TranslationDraftState save(std::optional<std::uint64_t> expected, std::string text = "格式化 SQL",
                             std::optional<std::string> agent = "claude-code") {
    auto saved = translations_->save_translation_draft(
        draft(expected, std::move(text), "zh-CN", std::move(agent)));
    EXPECT_TRUE(saved.has_value()) << saved.error();
    return saved.value_or(TranslationDraftState{});
  }

  // The operation id is fixed, so a test that begins twice has to delete the first operation. A
  // failed ASSERT leaves this helper but not the calling test.
  void begin(const std::vector<std::string>& items, const std::string& language = "zh-CN",
             CommitMode mode = CommitMode::draft) {
    auto created = translations_->begin_description_operation(
        operation("op-1", items, language, mode), "worker", now_ms + 10'000);
    ASSERT_TRUE(created.has_value()) << created.error();
  }

  std::int64_t memory_rows() {
    return count("SELECT COUNT(*) FROM description_translation_memory");
  }
  std::optional<std::string> center_text(const std::string& center) {
    return text("SELECT confirmed_text FROM center_description_translations WHERE center_id = ?1",
                center);
  }

  // Optional because the store it wraps is ready only once the base SetUp has run.
  std::optional<StateStoreTranslationStore> translations_;
};

// The guard works in both directions: naming a revision fails while there is no row, and naming
// none fails once there is one.
TEST_F(CandidateTranslationTest, DraftsNameTheRevisionTheyReplace) {
  auto first = translations_->save_translation_draft(draft(1));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "translation_stale");

  const auto created = save(std::nullopt);
  EXPECT_EQ(created, (TranslationDraftState{"item", hash_of(description), "zh-CN", "格式化 SQL",
                                            std::nullopt, "claude-code", 1, false}));
  EXPECT_EQ(save(1, "第二稿").revision, 2u);

  // The row stands at 2 here. Null would create a row that exists, 1 has already been replaced,
  // and 3 has not been reached.
  for (std::optional<std::uint64_t> wrong :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1},
        std::optional<std::uint64_t>{3}}) {
    auto refused = translations_->save_translation_draft(draft(wrong, "第三稿"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "translation_stale");
  }
  // The outer result says whether the read worked, the inner optional whether the item has a row.
  // The refused saves must have left the second draft in place.
  auto state = translations_->find_candidate_translation("item");
  ASSERT_TRUE(state.has_value() && state->has_value());
  EXPECT_EQ((*state)->draft_text, "第二稿");
  EXPECT_EQ((*state)->revision, 2u);
}

// Four threads all expect revision 1. The first to write moves the row to 2, so the other three no
// longer match; this holds only if the check and the write are one step in the store.
TEST_F(CandidateTranslationTest, OfSaversThatSawTheSameRevisionOnlyOneWins) {
  save(std::nullopt);
  std::atomic<int> won{0};
  std::atomic<int> stale{0};
  std::vector<std::thread> savers;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    savers.emplace_back([&, i] {
      auto saved = translations_->save_translation_draft(draft(1, "草稿 " + std::to_string(i)));
      if (saved) {
        ++won;
      } else if (saved.error() == "translation_stale") {
        // Another kind of error is counted in neither total, so it would show up as a sum below
        // four.
        ++stale;
      }
    });
  }
  for (auto& saver : savers) saver.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(stale.load(), 3);
  EXPECT_EQ(count("SELECT revision FROM candidate_description_translations"), 2);
}

// Confirmed text and draft live side by side in one row. After the new save the hash, language and
// agent describe the draft, no longer the confirmed text.
TEST_F(CandidateTranslationTest, ADraftOverAConfirmationKeepsTheConfirmedText) {
  save(std::nullopt);
  auto confirmed =
      translations_->confirm_translation_draft("item", description, hash_of(description), 1);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  EXPECT_EQ(confirmed->revision, 2u);

  // Saving accepts a hash that differs from the current description; the revision is what decides,
  // and the mismatch only shows in the stale flag.
  auto over = translations_->save_translation_draft(
      DescriptionDraft{2, "item", hash_of("older text"), "en", "Formats SQL", "codex"});
  ASSERT_TRUE(over.has_value()) << over.error();
  EXPECT_EQ(over->confirmed_text, "格式化 SQL");
  EXPECT_EQ(over->draft_text, "Formats SQL");
  EXPECT_EQ(over->source_hash, hash_of("older text"));
  EXPECT_EQ(over->target_language, "en");
  EXPECT_EQ(over->agent_id, "codex");
  // Written for another text than the current description.
  EXPECT_TRUE(over->stale);
}

// The flag compares the row's source hash with the item's description as it is at the time of the
// read, so it can change without a new save.
TEST_F(CandidateTranslationTest, TheStaleFlagFollowsTheCurrentDescription) {
  save(std::nullopt);
  auto discarded = translations_->discard_translation_draft("item", 1);
  ASSERT_TRUE(discarded.has_value()) << discarded.error();
  // Neither draft nor confirmed text: an empty hash, stale against any description.
  EXPECT_EQ(discarded->source_hash, "");
  EXPECT_EQ(discarded->target_language, "");
  EXPECT_EQ(discarded->revision, 2u);
  EXPECT_TRUE(discarded->stale);

  exec("UPDATE items SET description = NULL WHERE id = 'item'");
  auto state = translations_->find_candidate_translation("item");
  ASSERT_TRUE(state.has_value() && state->has_value());
  // With the description gone as well, a row that holds no text counts as up to date.
  EXPECT_FALSE((*state)->stale);

  save(2);
  state = translations_->find_candidate_translation("item");
  ASSERT_TRUE(state.has_value() && state->has_value());
  // The draft's hash belongs to a text the item no longer has.
  EXPECT_TRUE((*state)->stale);

  exec("UPDATE items SET description = ?1 WHERE id = 'item'", description);
  state = translations_->find_candidate_translation("item");
  ASSERT_TRUE(state.has_value() && state->has_value());
  // Putting the same text back makes the untouched draft current again.
  EXPECT_FALSE((*state)->stale);
}

// A refused confirmation must not move the revision either: the save after the loop still expects
// 1.
TEST_F(CandidateTranslationTest, ConfirmingNeedsANonBlankDraftOfTheGivenTextAtTheRevision) {
  // The blank draft includes an ideographic space (U+3000), so a check that knows ASCII white
  // space alone would let it through.
  save(std::nullopt, " \t\u3000\n");
  struct Case {
    const char* what;
    std::uint64_t revision;
    std::string hash;
  };
  const Case refused[] = {
      {"white space only", 1, hash_of(description)},
      {"another source hash", 1, hash_of("something else")},
      {"an old revision", 0, hash_of(description)},
  };
  for (const auto& c : refused) {
    auto result = translations_->confirm_translation_draft("item", description, c.hash, c.revision);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), "translation_stale") << c.what;
  }
  // A refusal must leave nothing in the memory, where later lookups would find it.
  EXPECT_EQ(memory_rows(), 0);

  // Surrounding spaces are kept; the draft becomes the confirmed text and is remembered even
  // without an agent (a reviewed text).
  save(1, "  格式化 SQL  ", std::nullopt);
  auto confirmed =
      translations_->confirm_translation_draft("item", description, hash_of(description), 2);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  EXPECT_EQ(confirmed->confirmed_text, "  格式化 SQL  ");
  EXPECT_EQ(confirmed->draft_text, std::nullopt);
  EXPECT_EQ(confirmed->revision, 3u);
  // Looks into the table because the returned state shows neither the confirmation time nor the
  // draft's own hash column.
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidate_description_translations WHERE confirmed_at "
                  "IS NOT NULL AND draft_source_hash IS NULL"),
            1);
  auto remembered =
      translations_->find_translation_memory(hash_of(description), description, "zh-CN");
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(*remembered, "  格式化 SQL  ");

  // At the new revision there is no draft left to confirm.
  auto again =
      translations_->confirm_translation_draft("item", description, hash_of(description), 3);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "translation_stale");
}

// The library row starts with other values in all three columns, so a confirmation that replaced
// the text but left the language or hash behind would be caught.
TEST_F(CandidateTranslationTest, ConfirmingADraftOfALibrarySkillUpdatesItsTranslation) {
  add_center("center-1", "item");
  exec(
      "INSERT INTO center_description_translations (center_id, confirmed_text, "
      "target_language, source_hash) VALUES ('center-1', 'old', 'en', 'h')");
  save(std::nullopt);
  auto confirmed =
      translations_->confirm_translation_draft("item", description, hash_of(description), 1);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  EXPECT_EQ(center_text("center-1"), "格式化 SQL");
  EXPECT_EQ(text("SELECT target_language FROM center_description_translations"), "zh-CN");
  EXPECT_EQ(text("SELECT source_hash FROM center_description_translations"), hash_of(description));
}

// A discard raises the revision even when there is no draft to remove: 1 gives 2, then 2 gives 3.
// Repeating a call with the old number therefore fails.
TEST_F(CandidateTranslationTest, DiscardingTwiceFromTheSameRevisionIsStale) {
  save(std::nullopt);
  auto first = translations_->discard_translation_draft("item", 1);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->draft_text, std::nullopt);
  auto second = translations_->discard_translation_draft("item", 1);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "translation_stale");
  // A row without a draft still discards at its current revision.
  auto empty = translations_->discard_translation_draft("item", 2);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->revision, 3u);
  // An unknown item gives the same error as a wrong revision, so callers cannot tell the two apart
  // by it.
  auto missing = translations_->discard_translation_draft("nothing", 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "translation_stale");
}

// A typed text has no target language of its own, so a claim on the item in zh-CN or in en holds
// it up.
TEST_F(CandidateTranslationTest, ATypedTextWaitsForClaimsInEitherLanguage) {
  add_center("center-1", "item");
  for (const char* language : {"zh-CN", "en"}) {
    begin({"item"}, language);
    auto busy =
        translations_->set_manual_translation("item", description, hash_of(description), "mine");
    ASSERT_FALSE(busy.has_value()) << language;
    EXPECT_EQ(busy.error(), "translation_busy");
    // Recording the item as cancelled, still within the lease, releases its claim; without this
    // the calls after the loop would be busy too.
    ASSERT_TRUE(translations_
                    ->record_description_item("op-1", "item", TranslationItemState::cancelled,
                                              std::nullopt, "worker", now_ms)
                    .has_value());
    // Frees the id op-1 for the next round.
    exec("DELETE FROM description_translation_operations");
  }

  // The hash is the current one here, so it is the differing text that causes the refusal.
  auto changed = translations_->set_manual_translation("item", "an older description",
                                                       hash_of(description), "mine");
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), "translation_stale");

  save(std::nullopt);
  // No revision is passed: the typed text replaces the draft at whatever revision the row has,
  // here 1, and takes it to 2. Unlike a confirmed draft it is not put in the memory, but it does
  // reach the library skill.
  auto typed =
      translations_->set_manual_translation("item", description, hash_of(description), "mine");
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_EQ(typed->confirmed_text, "mine");
  EXPECT_EQ(typed->target_language, "manual");
  EXPECT_EQ(typed->agent_id, std::nullopt);
  EXPECT_EQ(typed->draft_text, std::nullopt);
  EXPECT_EQ(typed->revision, 2u);
  EXPECT_EQ(memory_rows(), 0);
  EXPECT_EQ(center_text("center-1"), "mine");
  EXPECT_EQ(text("SELECT target_language FROM center_description_translations"), "manual");
}

// In direct mode a single call confirms the text, remembers it, copies it to the library skill and
// gives up the claim.
TEST_F(CandidateTranslationTest, ADirectResultIsConfirmedRememberedAndCopiedUnderItsLease) {
  add_center("center-1", "item");
  begin({"item"}, "zh-CN", CommitMode::direct);
  // A user can still save a draft while the operation holds its claim on the item.
  save(std::nullopt, "用户草稿", std::nullopt);

  // The null expected revision is not held against the existing row at revision 1. The lease is
  // the guard on this path, so the user's draft gives way and the revision becomes 2.
  auto confirmed = translations_->record_confirmed_translation_result(
      draft(std::nullopt, "格式化 SQL 查询"), description, "op-1", TranslationItemState::completed,
      "worker", now_ms + 1);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  EXPECT_EQ(*confirmed, (TranslationDraftState{"item", hash_of(description), "zh-CN", std::nullopt,
                                               "格式化 SQL 查询", "claude-code", 2, false}));
  EXPECT_EQ(center_text("center-1"), "格式化 SQL 查询");
  auto remembered =
      translations_->find_translation_memory(hash_of(description), description, "zh-CN");
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(*remembered, "格式化 SQL 查询");
  EXPECT_EQ(count("SELECT COUNT(*) FROM description_translation_claims"), 0);
}

// Both refusals come before the checks on the tables, so those cover the two together:
// translation, memory, library text, operation payload and claim must be as they were.
TEST_F(CandidateTranslationTest, ADirectResultForAChangedDescriptionOrALostLeaseChangesNothing) {
  add_center("center-1", "item");
  begin({"item"}, "zh-CN", CommitMode::direct);
  const auto payload_before =
      text("SELECT payload_json FROM description_translation_operations WHERE id = 'op-1'");

  // The lease is still good at now_ms + 1; the call fails because the description it was started
  // with is not the item's current one.
  auto changed = translations_->record_confirmed_translation_result(
      draft(std::nullopt), "the description when the job began", "op-1",
      TranslationItemState::completed, "worker", now_ms + 1);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), "translation_stale");

  // Now the description matches, and the time is the first millisecond outside the lease.
  auto lost = translations_->record_confirmed_translation_result(
      draft(std::nullopt), description, "op-1", TranslationItemState::completed, "worker",
      now_ms + 10'000);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), "translation_interrupted");

  EXPECT_EQ(count("SELECT COUNT(*) FROM candidate_description_translations"), 0);
  EXPECT_EQ(memory_rows(), 0);
  EXPECT_EQ(center_text("center-1"), std::nullopt);
  EXPECT_EQ(text("SELECT payload_json FROM description_translation_operations WHERE id = 'op-1'"),
            payload_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM description_translation_claims"), 1);
}

// The draft and the item's outcome have to be written together or not at all; otherwise a worker
// that lost its lease would leave a draft behind.
TEST_F(CandidateTranslationTest, ADraftResultWithoutTheLeaseLeavesNoDraft) {
  begin({"item"});
  auto lost = translations_->record_translation_draft_result(
      draft(std::nullopt), "op-1", TranslationItemState::completed, "worker", now_ms + 10'000);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), "translation_interrupted");
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidate_description_translations"), 0);

  // The same call one millisecond before the end of the lease succeeds, so the refusal left the
  // claim intact. Revision 1 shows that no row had been written before.
  auto recorded = translations_->record_translation_draft_result(
      draft(std::nullopt), "op-1", TranslationItemState::completed, "worker", now_ms + 9'999);
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  EXPECT_EQ(recorded->draft_text, "格式化 SQL");
  EXPECT_EQ(recorded->revision, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM description_translation_claims"), 0);
  // A draft is only remembered once it is confirmed.
  EXPECT_EQ(memory_rows(), 0);
}

TEST_F(CandidateTranslationTest, MemoryLookupsMatchOnHashTextAndLanguage) {
  // No column names are given, so the values depend on the table's column order.
  exec("INSERT INTO description_translation_memory VALUES (?1, ?2, 'zh-CN', '记住的', 1)",
       hash_of(description), description);
  auto hit = translations_->find_translation_memory(hash_of(description), description, "zh-CN");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, "记住的");
  // Each entry changes one part of the key and keeps the other two. The second shows that an equal
  // hash is not enough: the source text is compared as well. A miss is a successful call with an
  // empty optional, not an error.
  const std::tuple<std::string, std::string, std::string> misses[] = {
      {hash_of("x"), description, "zh-CN"},
      {hash_of(description), "x", "zh-CN"},
      {hash_of(description), description, "en"},
  };
  for (const auto& [hash, source, language] : misses) {
    auto miss = translations_->find_translation_memory(hash, source, language);
    ASSERT_TRUE(miss.has_value());
    EXPECT_EQ(*miss, std::nullopt) << source << " " << language;
  }
}

TEST_F(CandidateTranslationTest, CopyingToACenterNeedsAConfirmedTranslation) {
  add_item("other", "src", "other description");
  // The library skill comes from the other item, so nothing that happens to item may reach it, not
  // even the confirmation at the end.
  add_center("center-1", "other");
  exec("INSERT INTO center_description_translations VALUES ('center-1', 'kept', 'en', 'h')");
  save(std::nullopt);
  {
    // The two copy functions work on a connection the caller has already locked. The block ends
    // the lock before the store is used again below.
    auto guard = store().lock_connection();
    ASSERT_TRUE(guard.has_value());
    // Only a draft: the center keeps what it has.
    ASSERT_TRUE(copy_candidate_translation_to_center(guard->connection(), "center-1", "item"));
    // An unknown item is no error either; there is simply nothing to copy.
    ASSERT_TRUE(propagate_item_translation_to_center(guard->connection(), "nobody"));
  }
  EXPECT_EQ(center_text("center-1"), "kept");

  // An item without an origin confirms without a center to copy to.
  auto confirmed =
      translations_->confirm_translation_draft("item", description, hash_of(description), 1);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  EXPECT_EQ(center_text("center-1"), "kept");
}

TEST_F(CandidateTranslationTest, ListingReadsEveryRowByItemAndALanguageOutsideTheTableFails) {
  add_item("another", "src", std::nullopt);
  save(std::nullopt);
  ASSERT_TRUE(translations_
                  ->save_translation_draft(
                      DescriptionDraft{std::nullopt, "another", "", "en", "text", std::nullopt})
                  .has_value());
  auto listed = translations_->list_candidate_translations();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // This row was saved second but is listed first, so the order comes from the item id and not
  // from the time of saving.
  EXPECT_EQ((*listed)[0].item_id, "another");
  EXPECT_FALSE((*listed)[0].stale);
  EXPECT_EQ((*listed)[1].item_id, "item");
  auto none = translations_->find_candidate_translation("nothing");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);

  // Revision 1 is the right one, so the guard lets the draft pass and the table's own constraint
  // stops it. The caller then gets the database's message instead of a translation_ code.
  auto refused = translations_->save_translation_draft(draft(1, "texte", "fr"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("CHECK constraint failed"), std::string::npos) << refused.error();
}

}  // namespace candidate_translation_store_test
}  // namespace corvane::persistence
