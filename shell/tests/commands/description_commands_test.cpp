// Descriptions written by the user's agent, as the page asks for them: a candidate's description
// translated and its draft saved, confirmed or discarded; a source described, followed, cancelled,
// and its draft kept under its revision. The agent is a script that answers as Claude Code does.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/command_harness.hpp"

namespace corvane::shell {
namespace description_commands_test {

namespace fs = std::filesystem;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;
using testing::format_call;

// Description jobs run in the background after the start command has answered, so their outcome
// has to be waited for. This asks every 10 milliseconds and gives up after 30 seconds with false,
// which callers turn into a failure with its own message. The condition is tested before the
// clock, so one that already holds succeeds at once. The steady clock keeps the wait unaffected by
// changes to the system time.
template <typename Done>
bool eventually(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// What a draft operation announces before its answer.
std::vector<EmittedEvent> announced(const std::string& kind, const std::string& item_id) {
  // The item's event comes first and the page's second, and tests compare the whole list. The kind
  // stands in operationId, so saving a draft announces {"operationId":"draft","itemId":"..."}. For
  // a source, the source's id goes in as itemId.
  return {{"discovery://description-translation-invalidated",
           R"({"operationId":")" + kind + R"(","itemId":")" + item_id + R"("})"},
          testing::discovery_invalidated()};
}

// The events of the call that are not the background jobs' own: a job announces its item and
// then the discovery page.
std::vector<EmittedEvent> without_jobs(const CallRecord& call, const std::string& operation_id) {
  // A job may announce itself while a call is still being recorded. An event counts as a job's
  // when its payload contains the operation id, so that id must not occur in the payloads of other
  // events.
  std::vector<EmittedEvent> kept;
  bool after_job = false;
  for (const auto& event : call.events) {
    const bool job = event.payload.find(operation_id) != std::string::npos;
    // Only a page event directly after a job's event is dropped. From job, page, page the first
    // two go and the last is kept, because after_job is already false again when it is reached.
    const bool page_after_job = after_job && event == testing::discovery_invalidated();
    after_job = job;
    if (job || page_after_job) continue;
    kept.push_back(event);
  }
  return kept;
}

// Sets up one folder source with the candidate pdf and a scripted agent in place of a real one.
// Translation tests start a job by command and wait for it, then edit the draft it leaves; the
// source test writes its draft straight into the database. Every edit names the revision it
// expects, so a test has to keep count of the revisions its own calls make.
class DescriptionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script is written before the runtime is built, so it is there when agents are looked
    // for. Its -p branch first reads its input to the end and then prints one fixed JSON result,
    // so every translation comes out as the same text.
    harness.world().write_agent_program(
        "claude", "2.1.300 (Claude Code)",
        "  --help) echo 'Usage: claude [--output-format FORMAT] [--no-session-persistence]' ;;\n"
        "  -p) /bin/cat > /dev/null; echo '{\"is_error\":false,\"result\":\"PDF 阅读器\"}' ;;\n");
    ASSERT_TRUE(harness.build_runtime());
    // The skip also keeps the test body from running, so the ids left unset here are never used.
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
    write_file(team() / "pdf" / "SKILL.md", skill_text("pdf", "Reads PDF files."));
    CallRecord added =
        harness.call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                       json_string(team().string()) + "}}");
    ASSERT_TRUE(added.resolved) << format_call(added);
    source_id = added.value().as_string();
    // The id is read straight from the database; the source's id narrows it to this folder's pdf.
    item_id = harness.world().text("SELECT id FROM items WHERE source_id = '" + source_id +
                                   "' AND name = 'pdf'");
  }

  // A folder below the fixture's home, used both for writing the skill and for adding the source.
  fs::path team() { return harness.world().home() / "team"; }

  // A description draft as an agent job leaves it.
  void leave_source_draft(const std::string& text, int revision) {
    // The table's item_id column takes the source's id here. The revision is chosen by the caller,
    // so a test knows which number is current without running a job.
    harness.world().exec(
        "INSERT INTO source_descriptions (item_id, draft_text, draft_target_language, "
        "draft_source_hash, draft_agent_id, revision) VALUES (?1, ?2, 'en', ?3, 'claude-code', ?4)",
        source_id, text, std::string(64, 'a'), revision);
  }

  // The revision stored right now. A candidate without a translation row has none to read, so this
  // is called only after a job has finished.
  std::uint64_t translation_revision() {
    return std::stoull(harness.world().text(
        "SELECT CAST(revision AS TEXT) FROM candidate_description_translations WHERE item_id = '" +
        item_id + "'"));
  }

  CommandHarness harness;
  // Both ids are set by SetUp and stay the same for the whole test.
  std::string source_id;
  std::string item_id;
};

TEST_F(DescriptionCommands, ACandidatesDescriptionIsTranslatedIntoADraftAndConfirmed) {
  // The same candidate is listed twice on purpose, to show below that it becomes one item.
  const std::string start = R"({"operationId":"translate-1","itemIds":[")" + item_id + R"(",")" +
                            item_id + R"("],"targetLanguage":"zh-CN","agentId":"claude-code"})";
  // Taken before the start, because the job's first event may arrive before the start has
  // answered. The later scan begins at this position and so leaves out the events of SetUp.
  const std::size_t before = harness.events().size();
  CallRecord started = harness.call("start_description_translation", start);
  ASSERT_TRUE(started.resolved) << format_call(started);
  // With the job's own events taken out, starting announces nothing.
  EXPECT_EQ(without_jobs(started, "translate-1"), std::vector<EmittedEvent>{});
  json::Value operation = started.value();
  EXPECT_EQ(operation.find("operationId")->as_string(), "translate-1");
  EXPECT_EQ(operation.find("commitMode"), nullptr) << "a translation starts as a draft";
  ASSERT_EQ(operation.find("items")->as_array().size(), 1u) << "repeated items are one";

  // The same start again answers the operation it started; another request under its id is not.
  EXPECT_TRUE(harness.call("start_description_translation", start).resolved);
  // The only real difference is the target language, en instead of zh-CN; that is enough to make
  // it another request under a used id.
  CallRecord other = harness.call("start_description_translation",
                                  R"({"operationId":"translate-1","itemIds":[")" + item_id +
                                      R"("],"targetLanguage":"en","agentId":"claude-code"})");
  EXPECT_EQ(other.code(), "translation_request_mismatch") << format_call(other);
  EXPECT_EQ(other.message(), "The operation could not be completed.");
  // An id of spaces is readable text and is refused by the command itself with a code, unlike the
  // next call, whose itemIds has the wrong type and is refused while the arguments are read.
  CallRecord blank = harness.call(
      "start_description_translation",
      R"({"operationId":"   ","itemIds":[],"targetLanguage":"zh-CN","agentId":"claude-code"})");
  EXPECT_EQ(blank.code(), "translation_invalid_result");
  CallRecord unread = harness.call(
      "start_description_translation",
      R"({"operationId":"o","itemIds":"x","targetLanguage":"zh-CN","agentId":"claude-code"})");
  EXPECT_TRUE(unread.json.starts_with("\"invalid args `itemIds`")) << unread.json;

  ASSERT_TRUE(eventually([&] {
    // The look-up and the operation inside it are each tested before the item's state is read, so
    // a poll that finds nothing simply waits for the next.
    auto current = harness.services()->description_translation_operation("translate-1");
    return current && *current &&
           (*current)->items[0].state == persistence::TranslationItemState::completed;
  })) << "the translation never finished";
  // The job announces its item after storing it (once running, once completed), each time the
  // item and then the discovery page; until both pairs are out, a later call would see them.
  ASSERT_TRUE(eventually([&] {
    // Every poll counts again from the start position. After item, page, item the count is already
    // 2 but the flag has been cleared, so the wait goes on until the last page event is in as
    // well.
    std::size_t items = 0;
    bool page_after_last = false;
    const auto events = harness.events();
    for (std::size_t at = before; at < events.size(); ++at) {
      if (events[at].payload.find("translate-1") != std::string::npos) {
        ++items;
        page_after_last = false;
      } else if (events[at] == testing::discovery_invalidated()) {
        page_after_last = true;
      }
    }
    return items == 2 && page_after_last;
  })) << "the translation's announcements never came";

  // The page follows it through the synchronous commands; an ended one has nothing to cancel.
  CallRecord followed =
      harness.call("description_translation_operation", R"({"operationId":"translate-1"})");
  ASSERT_TRUE(followed.resolved) << format_call(followed);
  EXPECT_EQ(followed.value().find("items")->as_array()[0].find("state")->as_string(), "completed");
  EXPECT_EQ(harness.call("description_translation_operation", R"({"operationId":"nope"})").json,
            "null");
  // A finished operation and an unknown one get the same answer, false, and neither is an error.
  for (const char* id : {"translate-1", "nope"}) {
    CallRecord cancelled = harness.call("cancel_description_translation",
                                        R"({"operationId":")" + std::string(id) + R"("})");
    EXPECT_EQ(cancelled.json, "false") << id << ": " << format_call(cancelled);
  }
  CallRecord agents = harness.call("description_translation_agents", "{}");
  ASSERT_TRUE(agents.resolved) << format_call(agents);
  EXPECT_NE(agents.json.find(R"("claude-code")"), std::string::npos) << agents.json;
  // The draft is part of the discovery page's snapshot.
  CallRecord snapshot = harness.call("discovery_snapshot", "{}");
  ASSERT_TRUE(snapshot.resolved) << format_call(snapshot);
  const json::Value view = snapshot.value();
  const json::Value* drafts = view.find("descriptionTranslations");
  ASSERT_NE(drafts, nullptr) << snapshot.json;
  // The only draft so far is this candidate's, so the first entry is the one to check.
  EXPECT_EQ(drafts->as_array()[0].find("itemId")->as_string(), item_id);

  // Read only now that the job is done, as the steps below count on from this number: saving makes
  // it revision + 1 and confirming revision + 2.
  const std::uint64_t revision = translation_revision();
  // Any number other than the stored one will do; adding 7 keeps it clear of the revisions used
  // later.
  const std::string stale_save = R"({"itemId":")" + item_id +
                                 R"(","text":"x","expectedRevision":)" +
                                 std::to_string(revision + 7) + "}";
  CallRecord stale = harness.call("save_description_translation_draft", stale_save);
  EXPECT_EQ(stale.code(), "translation_stale") << format_call(stale);
  EXPECT_EQ(stale.events, std::vector<EmittedEvent>{}) << "a refused draft announces nothing";

  // The spaces around the text and the line break at its end are dropped before it is stored, and
  // the revision goes up by one.
  CallRecord saved =
      harness.call("save_description_translation_draft",
                   R"({"itemId":")" + item_id + R"(","text":"  读 PDF \n","expectedRevision":)" +
                       std::to_string(revision) + "}");
  ASSERT_TRUE(saved.resolved) << format_call(saved);
  EXPECT_EQ(saved.events, announced("draft", item_id));
  EXPECT_EQ(saved.value().find("draftText")->as_string(), "读 PDF");
  EXPECT_EQ(saved.value().find("revision")->as_unsigned(), revision + 1);

  // Confirming moves the draft to the confirmed text and leaves the draft null. It has to name the
  // revision that the save returned, not the one read at the start.
  CallRecord confirmed = harness.call(
      "confirm_description_translation",
      R"({"itemId":")" + item_id + R"(","expectedRevision":)" + std::to_string(revision + 1) + "}");
  ASSERT_TRUE(confirmed.resolved) << format_call(confirmed);
  EXPECT_EQ(confirmed.events, announced("confirm", item_id));
  EXPECT_EQ(confirmed.value().find("confirmedText")->as_string(), "读 PDF");
  EXPECT_TRUE(confirmed.value().find("draftText")->is_null());

  // Confirming raised the revision once more. The discard is accepted and announced although the
  // confirmation has already emptied the draft.
  CallRecord discarded = harness.call(
      "discard_description_translation_draft",
      R"({"itemId":")" + item_id + R"(","expectedRevision":)" + std::to_string(revision + 2) + "}");
  ASSERT_TRUE(discarded.resolved) << format_call(discarded);
  EXPECT_EQ(discarded.events, announced("discard", item_id));
  // The first revision is out of date by now, so having nothing left to discard doesn't excuse a
  // wrong number.
  CallRecord old = harness.call(
      "discard_description_translation_draft",
      R"({"itemId":")" + item_id + R"(","expectedRevision":)" + std::to_string(revision) + "}");
  EXPECT_EQ(old.code(), "translation_stale");
  // A negative number, a fraction and a number in quotes are refused as unreadable arguments,
  // before any comparison with the stored revision, so they don't come back as stale.
  for (const char* revision_text : {"-1", "1.5", "\"2\""}) {
    CallRecord mistyped = harness.call(
        "confirm_description_translation",
        R"({"itemId":")" + item_id + R"(","expectedRevision":)" + std::string(revision_text) + "}");
    EXPECT_TRUE(mistyped.json.starts_with("\"invalid args `expectedRevision`")) << mistyped.json;
  }
}

// Only a provider that hands out a source's description input (GitHub, which fetches over the
// network) can have its sources described; a folder is refused, and what can be followed or
// discarded of a source's description is.
TEST_F(DescriptionCommands, ASourceDescriptionIsFollowedCancelledAndDiscarded) {
  // Starting needs an operation and an agent while saving needs a text, so the arguments are
  // chosen per command; the refusal is the same for both.
  for (const char* command : {"start_source_description", "save_source_description_draft"}) {
    const std::string arguments =
        std::string(command) == "start_source_description"
            ? R"({"operationId":"describe-1","sourceId":")" + source_id +
                  R"(","targetLanguage":"en","agentId":"claude-code"})"
            : R"({"sourceId":")" + source_id + R"(","text":"Ours.","targetLanguage":"en"})";
    CallRecord refused = harness.call(command, arguments);
    EXPECT_EQ(refused.code(), "translation_source_unavailable") << command << ": " << refused.json;
    EXPECT_EQ(refused.message(), "The operation could not be completed.");
    EXPECT_EQ(refused.events, std::vector<EmittedEvent>{});
  }
  // Confirming is refused for the same reason, even though no draft exists yet that could be
  // confirmed.
  CallRecord unconfirmable = harness.call(
      "confirm_source_description", R"({"sourceId":")" + source_id + R"(","expectedRevision":1})");
  EXPECT_EQ(unconfirmable.code(), "translation_source_unavailable") << unconfirmable.json;

  // Following an unknown operation succeeds with null, so the page can tell "no such operation"
  // from a failed call.
  CallRecord followed =
      harness.call("source_description_operation", R"({"operationId":"unknown"})");
  ASSERT_TRUE(followed.resolved) << format_call(followed);
  EXPECT_EQ(followed.json, "null");
  CallRecord cancelled = harness.call("cancel_source_description", R"({"operationId":"unknown"})");
  ASSERT_TRUE(cancelled.resolved) << format_call(cancelled);
  EXPECT_EQ(cancelled.json, "false");
  EXPECT_EQ(cancelled.events, std::vector<EmittedEvent>{});

  // The draft has to be written directly, since the commands refuse to make one for a folder. It
  // starts at revision 4.
  leave_source_draft("The team's skills.", 4);
  // One below the stored 4: refused without an event, and the draft stays for the next call to
  // discard.
  CallRecord stale = harness.call("discard_source_description_draft",
                                  R"({"sourceId":")" + source_id + R"(","expectedRevision":3})");
  EXPECT_EQ(stale.code(), "translation_stale") << format_call(stale);
  EXPECT_EQ(stale.events, std::vector<EmittedEvent>{});
  CallRecord discarded =
      harness.call("discard_source_description_draft",
                   R"({"sourceId":")" + source_id + R"(","expectedRevision":4})");
  ASSERT_TRUE(discarded.resolved) << format_call(discarded);
  EXPECT_EQ(discarded.events, announced("discard", source_id));
  // Discarding is a change like the others and takes the revision from 4 to 5; the answer still
  // describes the source, with an empty draft.
  EXPECT_EQ(discarded.value().find("revision")->as_unsigned(), 5u);
  EXPECT_TRUE(discarded.value().find("draftText")->is_null());
  // Null doesn't mean "whatever the revision is": a number has to be given, and the call fails
  // while its arguments are read.
  CallRecord unread =
      harness.call("discard_source_description_draft",
                   R"({"sourceId":")" + source_id + R"(","expectedRevision":null})");
  EXPECT_TRUE(unread.json.starts_with("\"invalid args `expectedRevision`")) << unread.json;
}

}  // namespace description_commands_test
}  // namespace corvane::shell
