// The agent text jobs through the runtime's facade: a candidate's description translated by the
// user's agent with the arguments saved for it, its draft edited, confirmed and discarded; the
// built-in source's candidates refused; an exit while an agent runs; and what a previous run
// left unfinished, marked at start.
//
// Real parts: the runtime tests' data folder and fixture home, the real store, the program's
// built-in agent extensions with Claude Code's program a script on the search path, the
// local-directory provider on a real folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "../support/eventually.hpp"
#include "../support/recording_desktop.hpp"
#include "../support/runtime_world.hpp"
#include "corvane/persistence/records/description_translation_operation.hpp"

namespace corvane::bootstrap {
namespace text_job_operations_test {

using persistence::TranslationItemState;
using testing::eventually;
using testing::RuntimeWorld;
using testing::skill_text;
using testing::write_file;
namespace fs = std::filesystem;

// Runs translation and source description jobs through a runtime whose claude program is a script.
// A start returns before its work is done, so tests wait with finished or eventually and then look
// at drafts, events and the files the script left in jobs_. SetUp only prepares the script, and
// each test calls build itself, which lets one of them put rows of an earlier run into the store
// between two builds. Some tests begin the shutdown early, so that a call which passes the checks
// before the lease is stopped there with a code of its own.
class RecordingDescriptionEvents final : public discovery::DescriptionEventSink {
 public:
  void emit_description_translation_invalidated(std::string_view operation_id,
                                                std::string_view item_id) override {
    // Events can come in while the test thread is polling events(), so both sides take the lock.
    std::lock_guard lock(mutex_);
    // Builds strings of its own from the views, so the record does not depend on how long the
    // caller keeps its buffers.
    events_.emplace_back(operation_id, item_id);
  }
  // Returns a copy made under the lock, which the caller can search without holding it.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A stored operation as another run of the application left it: its lease long over, its item
// still claimed.
void leave_operation(const RuntimeWorld& world, const std::string& family, const std::string& id,
                     const std::string& item_id, const std::string& payload) {
  // Table names cannot be bound as parameters, so the family is joined into the text:
  // "source_description" gives source_description_operations and source_description_claims. The
  // values themselves are bound.
  world.exec("INSERT INTO " + family +
                 "_operations (id, payload_json, owner_id, lease_until_ms, cancel_requested) "
                 "VALUES (?1, ?2, 'an-earlier-run', 1, 0)",
             id, payload);
  world.exec("INSERT INTO " + family +
                 "_claims (item_id, target_language, operation_id) VALUES (?1, 'en', ?2)",
             item_id, id);
}

// Uses the store's own JSON writer, so the payload has the form the runtime reads at start. The
// item is left as running, which is the state a start has to close.
std::string operation_payload(const std::string& id, const std::string& item_id) {
  persistence::DescriptionTranslationOperation operation;
  operation.operation_id = id;
  operation.target_language = "en";
  operation.agent_id = "claude-code";
  operation.items.push_back({item_id, "request-1", TranslationItemState::running, std::nullopt});
  std::string out;
  EXPECT_TRUE(persistence::write_json(out, operation).has_value());
  return out;
}

class TextJobOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    // Claude Code answers its probes, keeps the arguments and prompt of a job, waits while the
    // test holds it, and answers a translation.
    const fs::path jobs = world_.data().parent_path() / "jobs";
    fs::create_directories(jobs);
    jobs_ = jobs;
    // The order inside the job matters. The arguments are complete before the prompt file appears,
    // so a test that sees the prompt knows the program is running. Then the script loops in steps
    // of 20 ms for as long as the hold file exists, and only then answers. The spaces around the
    // answer are there to show that the stored draft is trimmed.
    world_.write_agent_program(
        "claude", "2.1.300 (Claude Code)",
        "  --help) echo 'Usage: claude [--output-format FORMAT] [--no-session-persistence]' ;;\n"
        "  -p) printf '%s\\n' \"$@\" > '" +
            jobs.string() + "/args'\n    /bin/cat > '" + jobs.string() +
            "/prompt'\n    while [ -f '" + jobs.string() +
            "/hold' ]; do /bin/sleep 0.02; done\n"
            "    echo '{\"is_error\":false,\"result\":\" Fait des revues. \"}' ;;\n");
  }

  // Goes through the inputs instead of the world's own build so that the event sink can be put in.
  // It may be called again after the runtime has been reset.
  void build() {
    auto inputs = world_.inputs();
    // Shared with the fixture, so the recorded events stay readable whatever becomes of the
    // runtime.
    inputs.description_events = events_;
    auto built = build_runtime(inputs);
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
  }

  // Reads the runtime, so it may be called only after build.
  bool loaded() const { return testing::builtin_agents_loaded(*runtime_); }

  // A local folder with one skill, added and refreshed; the skill's candidate.
  std::string folder_candidate() {
    const fs::path team = world_.data().parent_path() / "team";
    // The skill is written before the source is added, because the candidate is looked up right
    // after that call.
    write_file(team / "review" / "SKILL.md", skill_text("review", "Does review things."));
    auto added = runtime_->add_source("local-directory", {{"path", team.string()}});
    EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().code());
    if (!added) return "";
    // The id is read from the table by its source. The folder holds one skill, so there is one
    // candidate to find. A source that could not be added gives an empty string instead.
    return world_.text("SELECT id FROM items WHERE source_id = '" + *added + "'");
  }

  // Waits until no item of the operation is open and returns the last status read. If time runs
  // out, the test is marked as failed and the caller gets the unfinished status, or an operation
  // without items if none was ever read.
  persistence::DescriptionTranslationOperation finished(const std::string& operation_id) {
    std::optional<persistence::DescriptionTranslationOperation> last;
    EXPECT_TRUE(eventually([&] {
      auto status = runtime_->description_translation_operation(operation_id);
      // A failed read and an unknown id both count as not finished yet, so the poll tries again.
      if (!status || !*status) return false;
      last = **status;
      // none_of holds for an empty list, so an operation without items counts as finished.
      return std::ranges::none_of(
          last->items, [](const auto& item) { return persistence::is_open(item.state); });
    })) << "the operation did not finish";
    return last.value_or(persistence::DescriptionTranslationOperation{});
  }

  // Asks the jobs behind the facade for the draft states. An empty result means that the item has
  // no state or that the read failed, and the latter is also recorded as a test failure.
  std::optional<persistence::TranslationDraftState> draft_of(const std::string& item_id) {
    auto states = runtime_->members().translations->jobs().list_draft_states();
    EXPECT_TRUE(states.has_value());
    if (!states) return std::nullopt;
    for (const auto& state : *states) {
      if (state.item_id == item_id) return state;
    }
    return std::nullopt;
  }

  RuntimeWorld world_;
  fs::path jobs_;
  std::shared_ptr<RecordingDescriptionEvents> events_ =
      std::make_shared<RecordingDescriptionEvents>();
  std::shared_ptr<DesktopRuntime> runtime_;
};

TEST_F(TextJobOperations, ACandidateIsTranslatedWithTheSavedArgumentsAndItsDraftKeptByTheUser) {
  build();
  if (!loaded()) GTEST_SKIP() << "built-in components not built";
  testing::RecordingDesktop desktop;
  // The arguments have to be saved before the start, as the job is run with what is stored for its
  // agent.
  ASSERT_TRUE(runtime_
                  ->change_setting({settings::SettingsChange::AgentInvocationArguments{
                                       "claude-code", {{"--model", "opus"}, {"--verbose", {}}}}},
                                   desktop)
                  .has_value());
  const std::string item = folder_candidate();
  ASSERT_FALSE(item.empty());

  auto agents = runtime_->description_translation_agents();
  // Only claude-code is looked for, since other built-in agents may be listed as well.
  EXPECT_TRUE(
      std::ranges::any_of(agents, [](const auto& a) { return a.agent_id == "claude-code"; }));

  auto started = runtime_->start_description_translation("op-1", {item}, "en", "claude-code");
  ASSERT_TRUE(started.has_value()) << started.error().code();
  EXPECT_EQ(started->operation_id, "op-1");
  const auto done = finished("op-1");
  ASSERT_EQ(done.items.size(), 1u);
  EXPECT_EQ(done.items[0].state, TranslationItemState::completed);
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
  // The saved arguments, in their order, reached the agent's program.
  const std::string arguments = testing::read_file(jobs_ / "args");
  // The script writes one argument per line, so this text matches only when the value directly
  // follows its flag.
  const auto model = arguments.find("--model\nopus\n");
  ASSERT_NE(model, std::string::npos) << arguments;
  // The search starts at the position of --model, so it proves the order as well as the presence.
  // That is why the position is asserted first.
  EXPECT_NE(arguments.find("--verbose\n", model), std::string::npos) << arguments;
  EXPECT_NE(testing::read_file(jobs_ / "prompt").find("Does review things."), std::string::npos);
  // The event and the stored state are separate signals, so the event is waited for and not
  // expected to be there already. Further events do no harm.
  EXPECT_TRUE(eventually([&] {
    const auto seen = events_->events();
    return std::ranges::find(seen, std::pair<std::string, std::string>("op-1", item)) != seen.end();
  }));

  auto draft = draft_of(item);
  ASSERT_TRUE(draft.has_value());
  // The script answered with a space on either side, and the draft is stored without them.
  EXPECT_EQ(draft->draft_text, "Fait des revues.");
  // A view older than the draft is refused; the current one is taken.
  auto outdated =
      runtime_->save_description_translation_draft(item, "Relit le code.", draft->revision + 7);
  // Adding 7 only makes a revision that is not the draft's. The refusal leaves the draft alone, as
  // the save below succeeds with the revision read before.
  ASSERT_FALSE(outdated.has_value());
  EXPECT_EQ(outdated.error().code(), "translation_stale");
  auto saved =
      runtime_->save_description_translation_draft(item, "Relit le code.", draft->revision);
  ASSERT_TRUE(saved.has_value()) << saved.error().code();
  EXPECT_EQ(saved->draft_text, "Relit le code.");
  // Takes the revision that the save answered with, not the one read before it.
  auto confirmed = runtime_->confirm_description_translation(item, saved->revision);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error().code();
  EXPECT_EQ(confirmed->confirmed_text, "Relit le code.");
  // Confirming moves the text: it becomes the confirmed one and no draft is left.
  EXPECT_FALSE(confirmed->draft_text.has_value());

  // A second translation makes a new draft, which the user throws away.
  auto again = runtime_->start_description_translation("op-2", {item}, "zh-CN", "claude-code");
  ASSERT_TRUE(again.has_value()) << again.error().code();
  // The script gives the same answer whatever the target language, so the text says nothing here.
  // What counts is that there is a draft to discard.
  EXPECT_EQ(finished("op-2").items[0].state, TranslationItemState::completed);
  auto second = draft_of(item);
  ASSERT_TRUE(second.has_value() && second->draft_text.has_value());
  auto discarded = runtime_->discard_description_translation_draft(item, second->revision);
  ASSERT_TRUE(discarded.has_value()) << discarded.error().code();
  EXPECT_FALSE(discarded->draft_text.has_value());
  // A discard drops only the draft, and the text confirmed earlier stays.
  EXPECT_EQ(discarded->confirmed_text, "Relit le code.");
  // Cancelling a finished operation succeeds and answers false. value_or(true) makes an error fail
  // this check too.
  EXPECT_EQ(runtime_->cancel_description_translation("op-2").value_or(true), false);
  // An unknown id is a successful read that holds nothing. If the read itself failed, value()
  // would throw and fail the test.
  EXPECT_FALSE(runtime_->description_translation_operation("none").value().has_value());
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

TEST_F(TextJobOperations, BuiltInCandidatesAreRefusedBeforeAnyLeaseExceptForADiscard) {
  build();
  const std::string builtin = world_.add_builtin_candidate();
  // Closing first makes the two outcomes distinguishable: the guard answers
  // operation_not_supported, while a call that gets past it is stopped at the lease with
  // runtime_closing.
  runtime_->begin_shutdown();
  struct Case {
    const char* name;
    std::function<std::expected<void, ServiceError>(const std::string&)> call;
    // Whether the built-in candidate is refused; otherwise the call reaches the lease.
    bool guarded;
  };
  // The facade's calls return different value types. This drops the value and keeps the error, so
  // that all of them fit into one table.
  auto drop = [](auto result) -> std::expected<void, ServiceError> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"start",
       [&](const std::string& id) {
         // The built-in id comes second, so a guard that looked only at the first candidate would
         // let this through.
         return drop(
             runtime_->start_description_translation("op", {"elsewhere", id}, "en", "claude-code"));
       },
       true},
      {"save",
       [&](const std::string& id) {
         // The text and the revision 0 play no part, since the call ends at the guard or at the
         // lease.
         return drop(runtime_->save_description_translation_draft(id, "x", 0));
       },
       true},
      {"confirm",
       [&](const std::string& id) {
         return drop(runtime_->confirm_description_translation(id, 0));
       },
       true},
      {"discard",
       [&](const std::string& id) {
         // Discarding is the one call in the table that the guard lets through, so even a built-in
         // candidate gets as far as the lease.
         return drop(runtime_->discard_description_translation_draft(id, 0));
       },
       false},
  };
  for (const auto& c : cases) {
    auto refused = c.call(builtin);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().code(), c.guarded ? "operation_not_supported" : "runtime_closing")
        << c.name;
    // A candidate the store does not hold is left to the service.
    EXPECT_EQ(c.call("not-stored").error().code(), "runtime_closing") << c.name;
  }
  // This call takes a source and no candidates, so it meets the closing runtime directly.
  EXPECT_EQ(runtime_->start_source_description("op", "s", "en", "claude-code").error().code(),
            "runtime_closing");
  // The count is cast because the helper reads text. Zero shows that no refused start left a row
  // behind.
  EXPECT_EQ(world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM description_translation_operations"),
            "0");
}

TEST_F(TextJobOperations, UnreadableSettingsStopAStartAndLeaveNoLease) {
  build();
  // The folder is added while the settings are still readable, so only the starts below meet the
  // unknown key.
  const std::string item = folder_candidate();
  world_.exec("UPDATE desktop_preferences SET overrides_json = ?1 WHERE id = 1",
              std::string(R"({"futureSetting":1})"));
  auto translation = runtime_->start_description_translation("op", {item}, "en", "claude-code");
  ASSERT_FALSE(translation.has_value());
  EXPECT_EQ(translation.error().code(), "settings_read_failed");
  // No source "s" was added, and yet the error is about the settings, so they stop the start
  // before a missing source is reported.
  auto description = runtime_->start_source_description("op", "s", "en", "claude-code");
  ASSERT_FALSE(description.has_value());
  EXPECT_EQ(description.error().code(), "settings_read_failed");
  // Neither failed start may keep its lease, or a later exit would wait for work that does not
  // exist.
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
  EXPECT_EQ(world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM description_translation_operations"),
            "0");
  EXPECT_EQ(world_.text("SELECT CAST(COUNT(*) AS TEXT) FROM source_description_operations"), "0");
}

TEST_F(TextJobOperations, TheJobsErrorsReachTheCallerWithTheirCodes) {
  build();
  if (!loaded()) GTEST_SKIP() << "built-in components not built";
  // A local folder cannot be described: its provider reads no readme.
  const std::string item = folder_candidate();
  const std::string source = world_.text("SELECT source_id FROM items WHERE id = '" + item + "'");
  auto described = runtime_->start_source_description("op-d", source, "en", "claude-code");
  ASSERT_FALSE(described.has_value());
  EXPECT_EQ(described.error().code(), "translation_source_unavailable");
  // The refused start stored no operation, so its id is unknown when asked for.
  EXPECT_FALSE(runtime_->source_description_operation("op-d").value().has_value());
  EXPECT_EQ(runtime_->confirm_source_description(source, 1).error().code(),
            "translation_source_unavailable");
  auto unknown =
      runtime_->start_description_translation("op-t", {"no-such-item"}, "en", "claude-code");
  ASSERT_FALSE(unknown.has_value());
  // With the runtime open, an unknown candidate is reported as such. The closing runtime in the
  // guard test answered the same kind of id with runtime_closing.
  EXPECT_EQ(unknown.error().code(), "translation_candidate_not_found");
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

TEST_F(TextJobOperations, AnExitWhileAnAgentRunsStopsItAndThenCompletes) {
  build();
  if (!loaded()) GTEST_SKIP() << "built-in components not built";
  const std::string item = folder_candidate();
  // The hold file has to exist before the start, or the script could answer before the shutdown
  // begins.
  write_file(jobs_ / "hold", "");
  auto started = runtime_->start_description_translation("op-held", {item}, "en", "claude-code");
  ASSERT_TRUE(started.has_value()) << started.error().code();
  ASSERT_TRUE(eventually([&] { return fs::exists(jobs_ / "prompt"); })) << "the agent never ran";

  runtime_->begin_shutdown();
  // The hold file is still there, so the script cannot have finished by itself: the runtime comes
  // to rest only because the agent was stopped.
  ASSERT_TRUE(eventually([&] { return runtime_->is_quiescent(); }));
  const auto done = finished("op-held");
  ASSERT_EQ(done.items.size(), 1u);
  // finished has already made sure that the item is closed, so this leaves open which of the other
  // end states it is in.
  EXPECT_NE(done.items[0].state, TranslationItemState::completed);
  // A state without a draft text is accepted as well as no state at all.
  EXPECT_FALSE(draft_of(item).has_value() && draft_of(item)->draft_text.has_value());
  // Ends the loop of any script that should still be waiting on the file.
  fs::remove(jobs_ / "hold");
}

TEST_F(TextJobOperations, WorkAnEarlierRunLeftUnfinishedIsMarkedInterruptedAtStart) {
  { build(); }
  // The first build is there for the store whose tables the rows go into. Its runtime is let go
  // before they are written, so that only the next start meets them.
  runtime_.reset();
  world_.add_source_row("some-source", "local-directory");
  leave_operation(world_, "description_translation", "left-translation", "some-item",
                  operation_payload("left-translation", "some-item"));
  leave_operation(world_, "source_description", "left-description", "some-source",
                  operation_payload("left-description", "some-source"));
  // The marking is part of the build, so the statuses below are read at once, without waiting.
  build();
  // Each pair joins an operation id with a pointer to the method that reads it. The list has one
  // element type, so both methods must have the same signature.
  for (const auto& [operation, read] :
       {std::pair{"left-translation", &DesktopRuntime::description_translation_operation},
        std::pair{"left-description", &DesktopRuntime::source_description_operation}}) {
    // The outer parentheses are needed because a call binds more tightly than the .* operator.
    auto status = ((*runtime_).*read)(operation);
    ASSERT_TRUE(status.has_value() && status->has_value()) << operation;
    ASSERT_EQ((*status)->items.size(), 1u);
    // The payload said running. The start turned that into failed and gave the reason as an error
    // code.
    EXPECT_EQ((*status)->items[0].state, TranslationItemState::failed) << operation;
    EXPECT_EQ((*status)->items[0].error_code, "translation_interrupted") << operation;
  }
}

// Stops at the step it was made for and records what was released.
class StepRecorder final : public RuntimeBuildObserver {
 public:
  // Returning nothing lets every step go ahead, so a failure comes from the build itself. As each
  // step overwrites the last one, the field ends up holding the step at which the build stopped.
  std::optional<ServiceError> before_step(RuntimeBuildStep step) override {
    last = step;
    return std::nullopt;
  }
  void released(RuntimeBuildStep step) override { released_steps.push_back(step); }
  std::optional<RuntimeBuildStep> last;
  std::vector<RuntimeBuildStep> released_steps;
};

TEST_F(TextJobOperations, UnfinishedWorkThatCannotBeReadFailsTheStart) {
  struct Case {
    const char* family;
    RuntimeBuildStep failing;
    RuntimeBuildStep made_before;
  };
  // Each case names the step that has to fail and the step whose result is the first to be
  // released after that.
  for (const Case& c : {Case{"description_translation", RuntimeBuildStep::interrupted_translations,
                             RuntimeBuildStep::translation_jobs},
                        Case{"source_description", RuntimeBuildStep::interrupted_descriptions,
                             RuntimeBuildStep::description_jobs}}) {
    // A world for each case, apart from the fixture's, keeps the broken row of the first case out
    // of the second. The build in the next line is a temporary, so its runtime is let go before
    // the rows are written.
    RuntimeWorld world;
    { ASSERT_TRUE(world.build().has_value()); }
    world.add_source_row("some-source", "local-directory");
    // The payload cannot be parsed as JSON, so the start fails when it reads the operation.
    leave_operation(world, c.family, "broken", "some-source", "{not json");
    StepRecorder observer;
    auto built = world.build(&observer);
    ASSERT_FALSE(built.has_value()) << c.family;
    EXPECT_EQ(built.error().code(), "translation_storage_failed") << c.family;
    // No step after the failing one was begun.
    EXPECT_EQ(observer.last, c.failing) << c.family;
    // front and back are undefined on an empty vector, so this has to stop the test.
    ASSERT_FALSE(observer.released_steps.empty());
    // Releasing starts with what was made last and ends with the process host. The failing step is
    // not in the list's first place, because the step before it is.
    EXPECT_EQ(observer.released_steps.front(), c.made_before) << c.family;
    EXPECT_EQ(observer.released_steps.back(), RuntimeBuildStep::process_host) << c.family;
  }
}

}  // namespace text_job_operations_test
}  // namespace corvane::bootstrap
