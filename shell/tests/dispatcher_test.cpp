/*
 * Sends commands through CommandDispatcher as the page would and checks the JSON that comes back.
 * A call carries its parsed arguments and a resolver that fulfils a promise; the body may run on
 * the command threads, so wait() keeps running posted window work until the answer is there. The
 * refusals follow an order: arguments and request records are read first, then the runtime gate is
 * asked, and only then does the command do its work. DispatcherTest uses a runtime that cannot be
 * built, while ProductionRuntimeDispatch assembles the real one in a temporary folder.
 */
#include "corvane/shell/dispatcher.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "corvane/json/reader.hpp"
#include "corvane/shell/command_table.hpp"
#include "corvane/shell/desktop_folders.hpp"
#include "support/fake_platform.hpp"

namespace corvane::shell {
namespace dispatcher_test {

using testing::FakePlatform;

// How one call ended: resolved tells success from refusal, and json holds the text in both cases.
// The test's own outcomes, such as "<timed out>", are deliberately not JSON.
struct Answer {
  bool resolved = false;
  std::string json;
};

// Passes the dispatcher's answer to the waiting test through a promise that both sides share, so
// it stays valid whichever side finishes first.
class RecordingResolver final : public CommandResolver {
 public:
  explicit RecordingResolver(std::shared_ptr<std::promise<Answer>> slot) : slot_(std::move(slot)) {}
  void resolve(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string json) override { settle(false, std::move(json)); }

 private:
  void settle(bool resolved, std::string json) {
    ++answers_;
    // A second answer fails here and returns before set_value, which would throw on a promise
    // already fulfilled.
    ASSERT_EQ(answers_, 1) << "a call is answered exactly once";
    slot_->set_value(Answer{resolved, std::move(json)});
  }
  std::shared_ptr<std::promise<Answer>> slot_;
  int answers_ = 0;
};

// Fails every build with the same error, which lets a test recognise that error when it reaches
// later callers.
class UnavailableFactory final : public RuntimeFactory {
 public:
  RuntimeOutcome build() override {
    return std::unexpected(
        ApiError::make("internal", "The desktop runtime is not part of this build"));
  }
};

// Returns a marker instead of failing when there is no code to read. A refused argument is a plain
// JSON string, for example, and gives "<not an object>", which then shows up in the comparison's
// message.
std::string code_of(const Answer& answer) {
  auto value = json::parse_value(answer.json);
  if (!value || !value->is_object()) return "<not an object>";
  const json::Value* code = value->find("code");
  return code && code->is_string() ? code->as_string() : "<no code>";
}

// A record its reader accepts; the records read for their shape only take any object.
std::string valid_record(std::string_view type) {
  if (type == "SkillApplicationRequest") {
    return R"({"centerId":"c","target":{"kind":"all_detected"},"command":"enable",)"
           R"("revision":"r","requestId":"q"})";
  }
  // This record and the two export and restore ones are given as arrays, so their values are
  // matched by position and must keep this order.
  if (type == "AgentConflictRequest") return R"(["c","a",null,"use_center","t","q"])";
  if (type == "RestoreAgentOriginalRequest") return R"(["c","a","o","k","q"])";
  if (type == "ExportAgentOriginalRequest") return R"(["c","o","/tmp/x","q"])";
  if (type == "SubagentRequest") {
    return R"({"requestId":"q","action":{"kind":"delete","subagentId":"s","revision":1}})";
  }
  if (type == "DescriptionDraftRequest") {
    return R"({"requestId":"q","agentId":"a","mode":"fill","name":"n","description":"",)"
           R"("memberNames":[]})";
  }
  if (type == "InstallPreview") {
    return R"({"manifest":{"id":"x","name":"n","version":"1","publisher":"p","api_major":1,)"
           R"("platforms":[],"capabilities":[],"permissions":[]},"packageHash":"h",)"
           R"("wasmHash":"w","verifiedPublisher":false,"token":"t","registryRevision":0})";
  }
  // The paths in these records start with /tmp/x, the text that the backup test looks for and
  // replaces with its own folder.
  if (type == "SnapshotBackupFolder") return R"({"parent":"/tmp/x","name":"backup"})";
  if (type == "SnapshotBackupImportRequest") {
    return R"({"source":"/tmp/x/backup","mappings":{},"confirmation":"c",)"
           R"("protection":{"type":"directOverwrite"}})";
  }
  if (type == "SnapshotSyncReviewRequest") {
    return R"({"confirmation":"c","mappings":{},"protection":{"type":"cloudVersion"}})";
  }
  if (type == "SnapshotSyncConflictRequest") {
    return R"({"confirmation":"c","resolutions":[],"mappings":{}})";
  }
  return "{}";
}

// Valid arguments for every parameter of a command.
std::string valid_arguments(const CommandSpec& spec) {
  // Its selectors exclude one another, so filling in every parameter as below would be refused as
  // invalid input.
  if (spec.name == "refresh_sources") return R"({"providerId":"local-directory"})";
  std::string out = "{";
  bool first = true;
  // Optional parameters are filled in as well, so each command's whole argument list gets read.
  for (const ArgSpec& arg : spec.args) {
    std::string value;
    switch (arg.type) {
      case ArgType::flag:
        value = "true";
        break;
      case ArgType::whole_number:
      case ArgType::optional_whole_number:
        value = "1";
        break;
      case ArgType::text:
      case ArgType::optional_text:
        value = "\"x\"";
        break;
      case ArgType::path:
        value = "\"/tmp/x\"";
        break;
      case ArgType::enumeration:
        // Takes the first variant listed for the type, so the value stays valid when the variants
        // change.
        value = "\"" + std::string(enumeration_variants(arg.type_name).front()) + "\"";
        break;
      case ArgType::record:
        value = valid_record(arg.type_name);
        break;
      case ArgType::settings_change:
        value = R"({"setting":"theme","value":"dark"})";
        break;
      case ArgType::mapping_object:
      case ArgType::source_input:
        value = "{}";
        break;
      default:
        // The argument types not named above get an empty list.
        value = "[]";
    }
    if (!first) out += ",";
    first = false;
    out += "\"" + std::string(arg.key) + "\":" + value;
  }
  return out + "}";
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellOptions options;
    options.clock = &clock;
    shell = std::make_unique<DesktopShell>(platform, options);
    ASSERT_TRUE(shell->setup(std::make_unique<UnavailableFactory>(), nullptr, nullptr));
    dispatcher = std::make_unique<CommandDispatcher>(*shell, commands);
  }

  // Starts a call and returns the future of its answer; routed, when given, tells whether the
  // dispatcher knew the name. The arguments must be valid JSON, since the parse result is used
  // unchecked.
  std::future<Answer> dispatch(std::string_view name, std::string_view arguments,
                               bool* routed = nullptr) {
    auto slot = std::make_shared<std::promise<Answer>>();
    auto future = slot->get_future();
    CommandCall call{std::string(name), CommandPayload::parse(arguments).value(),
                     std::make_unique<RecordingResolver>(slot)};
    bool handled = dispatcher->dispatch_command(call);
    if (routed) *routed = handled;
    // Nobody answers a call that was not routed, so the promise is fulfilled here; otherwise
    // reading the future would throw.
    if (!handled) slot->set_value(Answer{false, "<unrouted>"});
    return future;
  }

  // Waits for the answer while standing in for the window thread.
  Answer wait(std::future<Answer>& future) {
    // Some commands hand part of their work to the window thread and are answered only after it
    // ran. Blocking on the future alone would never end for those, so posted work is run between
    // waits of 1 ms, for at most 10 seconds.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      platform.run_posted();
      if (std::chrono::steady_clock::now() > limit) return Answer{false, "<timed out>"};
    }
    return future.get();
  }

  base::ManualClock clock{1'700'000'000'000};
  FakePlatform platform;
  std::unique_ptr<DesktopShell> shell;
  // Joined before the shell goes away, so no task outlives it.
  CommandRuntime commands{2};
  // Declared last and so destroyed first, before the command threads and the shell it was made
  // with.
  std::unique_ptr<CommandDispatcher> dispatcher;
};

TEST_F(DispatcherTest, EveryCommandRoutesAndRuntimeBackedOnesAnswerInitializing) {
  std::map<std::string_view, Answer> answers;
  for (const auto& spec : command_table()) {
    // These commands would try to build the runtime, and a failed build replaces the initializing
    // error that the second loop expects from the gated commands.
    if (spec.runtime == RuntimeAccess::builds) continue;
    bool routed = false;
    auto future = dispatch(spec.name, valid_arguments(spec), &routed);
    ASSERT_TRUE(routed) << spec.name;
    // Each answer is awaited before the next call starts, so the commands run one after another in
    // table order.
    answers[spec.name] = wait(future);
  }
  for (const auto& spec : command_table()) {
    if (spec.runtime != RuntimeAccess::gate) continue;
    const Answer& answer = answers[spec.name];
    EXPECT_FALSE(answer.resolved) << spec.name;
    EXPECT_EQ(code_of(answer), "runtime_initializing") << spec.name << ": " << answer.json;
  }
  EXPECT_EQ(answers["desktop_interface_ready"].json, "null");
  EXPECT_TRUE(answers["desktop_interface_ready"].resolved);
  EXPECT_TRUE(answers["set_navigation_guard"].resolved);
  // The id sent is just "x" and no leave is pending, so the command did run and refused for its
  // own reason.
  EXPECT_EQ(code_of(answers["complete_navigation_leave"]), "leave_request_stale");
  EXPECT_TRUE(answers["sync_desktop_language"].resolved) << answers["sync_desktop_language"].json;
  EXPECT_TRUE(shell->state()->startup_settled.load()) << "the ready and failed steps ran";
}

// The first call triggers the build and fails. Its error is kept, so later commands get exactly
// the same JSON instead of the initializing error.
TEST_F(DispatcherTest, FailedBuildIsAnsweredToEveryLaterCaller) {
  auto contributions = dispatch("ui_contributions", "{}");
  Answer built = wait(contributions);
  EXPECT_FALSE(built.resolved);
  EXPECT_EQ(built.json,
            R"({"code":"internal","message":"The desktop runtime is not part of this build",)"
            R"("retryable":false})");
  auto snapshot = dispatch("skills_snapshot", "{}");
  EXPECT_EQ(wait(snapshot).json, built.json);
  auto detail = dispatch("skill_detail", R"({"centerId":"c"})");
  EXPECT_EQ(wait(detail).json, built.json);
}

TEST_F(DispatcherTest, FailedSettingsInitialisationSettlesAndShowsTheWindow) {
  auto settings = dispatch("initialize_settings", "{}");
  EXPECT_FALSE(wait(settings).resolved);
  // The answer can arrive before the window work posted along with it has run, so the queue is
  // emptied once more before the window is checked.
  platform.run_posted();
  EXPECT_TRUE(shell->state()->settings_requested.load());
  EXPECT_TRUE(shell->state()->startup_settled.load());
  EXPECT_TRUE(platform.window_visible);
}

TEST_F(DispatcherTest, UnknownNamesAreLeftForTheCallerToRefuse) {
  // Names are matched whole and by case: a capital, a trailing space, a mere prefix and an empty
  // name are all left unrouted.
  for (const char* name : {"Skill_detail", "skill_detail ", "skill", ""}) {
    // Starts as true so that the false checked below can only come from the dispatcher.
    bool routed = true;
    auto future = dispatch(name, "{}", &routed);
    EXPECT_FALSE(routed) << name;
    EXPECT_EQ(future.get().json, "<unrouted>");
  }
  EXPECT_EQ(command_not_found_text("nope"), "command nope not found");
}

// These refusals are bare JSON strings that name the argument and the command, not objects with a
// code as the commands' own errors are.
TEST_F(DispatcherTest, ArgumentRefusalIsAPlainStringAndTheBodyNeverRuns) {
  auto detail = dispatch("skill_detail", "{}");
  EXPECT_EQ(wait(detail).json,
            "\"invalid args `centerId` for command `skill_detail`: command skill_detail missing "
            "required key centerId\"");
  auto ready = dispatch("complete_navigation_leave", R"({"requestId":5})");
  EXPECT_EQ(wait(ready).json,
            "\"invalid args `requestId` for command `complete_navigation_leave`: invalid type: "
            "integer `5`, expected a string\"");
  // Only the first bad argument of the command's order is reported.
  auto two_bad = dispatch("set_extension_enabled", R"({"id":1,"enabled":"no","revision":-1})");
  // All three values sent are wrong: a number for the id, a text for the flag and a negative
  // revision. Only the id is named.
  EXPECT_NE(wait(two_bad).json.find("invalid args `id`"), std::string::npos);
}

// A refusal repeats only the start of what the page sent: an 8 MB text never comes back.
TEST_F(DispatcherTest, ArgumentRefusalRepeatsOnlyTheStartOfAValue) {
  const std::string huge(8 * 1024 * 1024, 'x');
  // The expected text is built from the limit constant, so the test follows a change of the limit.
  const std::string start(k_echoed_value_limit, 'x');
  auto guard = dispatch("set_navigation_guard", R"({"enabled":")" + huge + "\"}");
  EXPECT_EQ(wait(guard).json,
            "\"invalid args `enabled` for command `set_navigation_guard`: invalid type: string "
            "\\\"" +
                start + "…\\\", expected a boolean\"");
  auto target = dispatch("open_maintenance", R"({"target":")" + huge + "\"}");
  EXPECT_EQ(wait(target).json,
            "\"invalid args `target` for command `open_maintenance`: unknown variant `" + start +
                "…`, expected `feedback`\"");
  // Inside a request record too.
  auto request = dispatch("set_skill_applications",
                          R"({"request":{"centerId":"c","target":{"kind":")" + huge +
                              R"("},"command":"enable","revision":"r","requestId":"q"}})");
  const std::string answer = wait(request).json;
  // The bound covers the whole message: the repeated start plus the fixed wording must stay below
  // 300 bytes. Failure output is cut as well, so a failing run does not print megabytes.
  EXPECT_LT(answer.size(), 300u) << answer.substr(0, 300);
  EXPECT_NE(answer.find("unknown variant `" + start + "…`, expected `agent` or `all_detected`"),
            std::string::npos)
      << answer.substr(0, 300);
  EXPECT_EQ(command_not_found_text(huge), "command " + start + "… not found");
}

// A malformed request made while the runtime is not there gets its refusal, not the gate's
// "runtime_initializing".
TEST_F(DispatcherTest, ARequestRecordIsReadBeforeTheRuntimeGate) {
  auto refused = dispatch("set_skill_applications",
                          R"({"request":{"centerId":"c","target":{"kind":"everyone"},)"
                          R"("command":"enable","revision":"r","requestId":"q"}})");
  EXPECT_EQ(wait(refused).json,
            "\"invalid args `request` for command `set_skill_applications`: unknown variant "
            "`everyone`, expected `agent` or `all_detected`\"");
  // A key given twice counts with its last value: a refused one given again is read.
  auto twice = dispatch("set_skill_applications",
                        R"({"request":{"centerId":"c","target":{"kind":"all_detected"},)"
                        R"("target":{"kind":"everyone"},"command":"enable","revision":"r",)"
                        R"("requestId":"q"}})");
  EXPECT_EQ(wait(twice).json,
            "\"invalid args `request` for command `set_skill_applications`: unknown variant "
            "`everyone`, expected `agent` or `all_detected`\"");
  auto mended = dispatch("set_skill_applications",
                         R"({"request":{"centerId":"c","target":{"kind":"everyone"},)"
                         R"("target":{"kind":"all_detected"},"command":"enable","revision":"r",)"
                         R"("requestId":"q"}})");
  // The refused kind comes first and the good one last, so the record is accepted and the call
  // gets as far as the gate, which answers that the runtime is initializing.
  EXPECT_NE(wait(mended).json.find("runtime_initializing"), std::string::npos);
}

// The only factory here fails every build, so a resolved answer shows that the command needs no
// runtime.
TEST_F(DispatcherTest, UpdateWebsiteOpensTheSiteRootWithoutARuntime) {
  auto opened = dispatch("open_update_website", "{}");
  Answer answer = wait(opened);
  EXPECT_TRUE(answer.resolved) << answer.json;
  ASSERT_EQ(platform.opened.size(), 1u);
  EXPECT_TRUE(platform.opened[0].starts_with("https://")) << platform.opened[0];
  EXPECT_TRUE(platform.opened[0].ends_with("/"));

  platform.fail_open = true;
  auto failed = dispatch("open_update_website", "{}");
  Answer refused = wait(failed);
  EXPECT_EQ(code_of(refused), "maintenance_open_failed");
  // The platform's own reason must be carried in the message, next to the command's error code.
  EXPECT_NE(refused.json.find("no default program"), std::string::npos);
}

// No runtime has been built, so an error about the selection instead of the gate's answer shows
// which check comes first.
TEST_F(DispatcherTest, RefreshSelectionIsCheckedBeforeTheRuntime) {
  auto both = dispatch("refresh_sources", R"({"providerId":"a","sourceId":"b"})");
  EXPECT_EQ(code_of(wait(both)), "invalid_input");
  auto bad = dispatch("refresh_sources", R"({"providerId":"Local"})");
  EXPECT_EQ(code_of(wait(bad)), "invalid_provider_id");
}

// The application's own factory: the runtime assembled over a real data folder and home.
class ProductionRuntimeDispatch : public DispatcherTest {
 protected:
  // Replaces the base SetUp without calling it, since that one would set up the shell with the
  // factory that always fails.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-shell-XXXXXX").string();
    // mkdtemp creates the folder and writes the chosen name over the X characters in place, so the
    // path is taken from pattern only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Only the home folder is made in advance; the data folder is left for the runtime to create.
    std::filesystem::create_directories(root_ / "home");
    ShellOptions options;
    options.clock = &clock;
    shell = std::make_unique<DesktopShell>(platform, options);
    ASSERT_TRUE(shell->setup(make_production_runtime_factory({root_ / "data", root_ / "home"}),
                             nullptr, nullptr));
    dispatcher = std::make_unique<CommandDispatcher>(*shell, commands);
  }
  // Runs before the fixture's members are destroyed, so the shell still exists here. The error
  // code form keeps a failed removal from throwing.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path root_;
};

// Follows one command across the build: refused by the gate before it, answered from an empty home
// and a new database after it.
TEST_F(ProductionRuntimeDispatch, TheSkillsViewAnswersFromTheAssembledRuntime) {
  auto before = dispatch("skills_snapshot", "{}");
  EXPECT_EQ(code_of(wait(before)), "runtime_initializing");
  // The page's first request assembles the runtime.
  auto contributions = dispatch("ui_contributions", "{}");
  wait(contributions);
  auto gated = shell->state()->runtime->gate();
  ASSERT_TRUE(gated.has_value()) << gated.error().message;
  ASSERT_NE((*gated)->services(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(root_ / "data" / "state.sqlite3"));

  auto snapshot = dispatch("skills_snapshot", "{}");
  Answer answer = wait(snapshot);
  ASSERT_TRUE(answer.resolved) << answer.json;
  auto value = json::parse_value(answer.json);
  ASSERT_TRUE(value.has_value()) << answer.json;
  EXPECT_TRUE(value->find("agents")->is_array());
  EXPECT_EQ(value->find("total")->as_unsigned(), 0u);
  EXPECT_TRUE(value->find("skills")->as_array().empty());
  // find returns null for an absent key, so this checks that the field is left out altogether, not
  // that it is empty.
  EXPECT_EQ(value->find("builtIns"), nullptr);
  EXPECT_TRUE(value->find("storageIssues")->as_array().empty());

  // An exit lets the process go once the runtime is idle: the background account
  // synchronisation the contributions started leaves as soon as it is woken.
  shell->state()->runtime->begin_runtime_close();
  // Real time is used because the injected clock never moves in this test. The runtime is polled
  // every 100 ms for up to 5 seconds, and the last poll below decides the result.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!shell->state()->runtime->poll_runtime_shutdown() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(shell->state()->runtime->poll_runtime_shutdown());
}

// Every command of the account, cloud sync, history and backup families reaches its own work on
// an assembled runtime: signed out and offline, each answers with its own outcome, never that
// the build lacks it.
TEST_F(ProductionRuntimeDispatch, TheAccountAndBackupCommandsAreAllBuilt) {
  auto contributions = dispatch("ui_contributions", "{}");
  wait(contributions);
  const std::vector<std::string_view> names = {"synchronize_account",
                                               "account_sync_status",
                                               "preview_account_sync_conflicts",
                                               "apply_account_sync_conflicts",
                                               "preview_account_sync_review",
                                               "apply_account_sync_review",
                                               "account_history_page",
                                               "preview_account_history_restore",
                                               "apply_account_history_restore",
                                               "export_account_backup",
                                               "preview_account_backup",
                                               "import_account_backup"};
  for (std::string_view name : names) {
    // The arguments are made from the table's own entry, so a command missing from the table fails
    // here by name.
    const auto spec = std::ranges::find(command_table(), name, &CommandSpec::name);
    ASSERT_NE(spec, command_table().end()) << name;
    // Paths stay inside the test's own folder.
    std::string arguments = valid_arguments(*spec);
    // The search starts over after each replacement, so the inserted path must not contain /tmp/x
    // itself or the loop would not end. The path /tmp/x/backup, for example, becomes
    // elsewhere/backup under the test's folder.
    for (std::size_t at; (at = arguments.find("/tmp/x")) != std::string::npos;) {
      arguments.replace(at, 6, (root_ / "elsewhere").string());
    }
    auto future = dispatch(name, arguments);
    Answer answer = wait(future);
    // Any other outcome passes, success or refusal, because signed out and offline the commands
    // end in different ways.
    EXPECT_EQ(answer.json.find("not available in this build"), std::string::npos)
        << name << ": " << answer.json;
  }
  // Gives background work up to 5 seconds to stop before TearDown removes the folder; unlike the
  // test above, running out of time is not a failure here.
  shell->state()->runtime->begin_runtime_close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!shell->state()->runtime->poll_runtime_shutdown() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST(RefreshSelection, AcceptsExactlyOneKindOfSelection) {
  using Ids = std::optional<std::vector<std::string>>;
  using Text = std::optional<std::string>;
  EXPECT_EQ(check_refresh_selection("local-directory", {}, {})->kind,
            RefreshSelection::Kind::provider);
  EXPECT_EQ(check_refresh_selection({}, "s", {})->kind, RefreshSelection::Kind::source);
  EXPECT_EQ(check_refresh_selection({}, {}, Ids{{"a", "b"}})->source_ids.size(), 2u);
  // A provider id may not contain a capital, start with a digit or be empty. The empty text still
  // counts as a given provider, so the error speaks of the id and not of a missing selection.
  for (const Text& id : {Text{"Local"}, Text{"1abc"}, Text{""}}) {
    auto refused = check_refresh_selection(id, {}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "invalid_provider_id");
    EXPECT_EQ(refused.error().message, "invalid source provider id: " + *id);
  }
  // A list that is present but empty selects nothing and is refused, just like two selections at
  // once or none.
  EXPECT_EQ(check_refresh_selection({}, {}, Ids{std::vector<std::string>{}}).error().code,
            "invalid_input");
  EXPECT_EQ(check_refresh_selection("a", "b", {}).error().code, "invalid_input");
  EXPECT_EQ(check_refresh_selection({}, {}, {}).error().message,
            "refresh requires exactly one providerId, sourceId, or non-empty sourceIds");
}

}  // namespace dispatcher_test
}  // namespace corvane::shell
