// What becomes of an item for each way the agent program can answer: a usable text is kept as
// the draft; a blank, oversized or non-UTF-8 answer, a failed or silent run, a flood of output
// and a run past the time-out each fail the item with their own code and keep no draft.
#include <gtest/gtest.h>

#include "text_job_fixture.hpp"

namespace corvane::discovery::testing {
namespace agent_answers_test {

class AgentAnswersTest : public TextJobTest {};

TEST_F(AgentAnswersTest, EachAnswerEndsTheItemWithItsOwnOutcome) {
  const std::string source = seed_candidates("repo", {{"skills/pdf", "Reads PDF files"}});
  const std::string item = item_ids(source)[0];

  struct Case {
    std::string name;
    std::function<void()> prepare;
    TranslationItemState state;
    std::optional<std::string> code;
    std::optional<std::string> draft;
    std::uint64_t timeout_ms = k_agent_text_timeout_ms;
  };
  const std::string longest(k_agent_text_max_bytes, 'x');
  const std::vector<Case> cases = {
      {"a plain answer", [&] { agents_->answer("  Liest PDF-Dateien\n"); },
       TranslationItemState::completed, std::nullopt, "Liest PDF-Dateien"},
      {"the longest answer", [&] { agents_->answer(longest); }, TranslationItemState::completed,
       std::nullopt, longest},
      {"one byte more", [&] { agents_->answer(longest + "x"); }, TranslationItemState::failed,
       "invalid_output", std::nullopt},
      {"blanks and line breaks", [&] { agents_->answer(" \n\t \r\n"); },
       TranslationItemState::failed, "invalid_output", std::nullopt},
      {"bytes that are not UTF-8",
       [&] { agents_->print("{\"is_error\":false,\"result\":\"PDF \xff\xfe\"}"); },
       TranslationItemState::failed, "invalid_output", std::nullopt},
      {"no JSON at all", [&] { agents_->print("Liest PDF-Dateien"); }, TranslationItemState::failed,
       "invalid_output", std::nullopt},
      {"a failed run", [&] { agents_->print("boom", 3); }, TranslationItemState::failed,
       "agent_failed", std::nullopt},
      {"an answer flagged as an error",
       [&] { agents_->print(R"({"is_error":true,"result":"no"})"); }, TranslationItemState::failed,
       "agent_failed", std::nullopt},
      {"a flood of output", [&] { agents_->print(std::string(k_agent_text_output_cap + 1, 'y')); },
       TranslationItemState::failed, "output_too_large", std::nullopt},
      {"a run past the time-out",
       [&] {
         agents_->answer("late");
         agents_->pause(30);
       },
       TranslationItemState::failed, "timed_out", std::nullopt, 500},
  };
  std::optional<std::string> kept_draft;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    agents_->pause(0);
    c.prepare();
    DescriptionJobTiming timing = quick_timing();
    timing.agent_timeout_ms = c.timeout_ms;
    auto translations = this->translations(clock_, timing);
    const std::string operation = "op-answer-" + std::to_string(i);
    ASSERT_TRUE(
        translations.start_description_translation(operation, {item}, "en", "claude-code", {})
            .has_value())
        << c.name;
    const auto done = finished(translations.jobs(), operation);
    ASSERT_EQ(done.items.size(), 1u);
    EXPECT_EQ(done.items[0].state, c.state) << c.name;
    EXPECT_EQ(done.items[0].error_code, c.code) << c.name;
    // Running, then the final state.
    EXPECT_EQ(events_->count_reaching(operation, item, 2), 2u) << c.name;
    if (c.draft) kept_draft = c.draft;
    auto states = translations.jobs().list_draft_states();
    ASSERT_TRUE(states.has_value());
    ASSERT_EQ(states->size(), 1u) << c.name;
    // A failed item leaves the last kept draft as it was.
    EXPECT_EQ(states->front().draft_text, kept_draft) << c.name;
  }
  EXPECT_EQ(agents_->runs(), cases.size());
}

}  // namespace agent_answers_test
}  // namespace corvane::discovery::testing
