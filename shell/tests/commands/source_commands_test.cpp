// The sources page's commands as the page calls them: adding a folder of skills and watching its
// operation reach the page, refreshing and removing it, the checks each command makes before it
// asks the runtime, and the places a source lives.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"

namespace corvane::shell {
namespace source_commands_test {

namespace fs = std::filesystem;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;
using testing::format_call;

// Sends the source commands through a command harness and checks the answer, the error JSON and
// the events emitted during the call. Fixture tests build the runtime first, write skill folders
// below the harness's home and pass the source id that one command returns to the next. The plain
// tests leave the runtime unbuilt, so runtime_initializing there means the arguments got past the
// checks that come before the gate, while another answer means they were stopped earlier.
const std::vector<EmittedEvent> k_none;

// The result brings its own quotes and escapes, so it goes into the argument text without quotes
// around it.
std::string json_text(const std::string& text) { return json_string(text); }

class SourceCommands : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies can call commands
  // without checking the runtime again.
  void SetUp() override { ASSERT_TRUE(harness.build_runtime()); }

  // A folder of skills below the fixture home.
  fs::path skills_folder(const std::string& name, const std::vector<std::string>& skills) {
    const fs::path folder = harness.world().home() / name;
    for (const auto& skill : skills) {
      // With team-skills and the skills pdf and slides this writes team-skills/pdf/SKILL.md and
      // team-skills/slides/SKILL.md; the path returned is their parent, which gets no SKILL.md of
      // its own.
      write_file(folder / skill / "SKILL.md", skill_text(skill, "The " + skill + " skill."));
    }
    return folder;
  }

  // Gives the new source's id, or an empty string once the failure is recorded. ASSERT macros need
  // a void function, so callers stop on an empty id themselves.
  std::string add_folder(const fs::path& folder) {
    CallRecord added =
        harness.call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                       json_text(folder.string()) + "}}");
    EXPECT_TRUE(added.resolved) << format_call(added);
    return added.resolved ? added.value().as_string() : std::string();
  }

  CommandHarness harness;
};

TEST_F(SourceCommands, AddSourceAnswersTheNewSourceAfterItsOperationReachedThePage) {
  const fs::path folder = skills_folder("team-skills", {"pdf", "slides"});
  CallRecord added =
      harness.call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                     json_text(folder.string()) + "}}");
  ASSERT_TRUE(added.resolved) << format_call(added);
  ASSERT_TRUE(added.value().is_string()) << added.json;
  EXPECT_FALSE(added.value().as_string().empty());

  // The operation's start, what it found, its end and the view to read again, in that order.
  const auto names = added.event_names();
  // The length is settled first because the checks below index from the end: with fewer than two
  // names the unsigned names.size() - 2 would wrap round. Previews may stand in between, so the
  // count is a lower bound.
  ASSERT_GE(names.size(), 3u) << format_call(added);
  EXPECT_EQ(names.front(), "discovery://progress");
  EXPECT_EQ(names[names.size() - 2], "discovery://completed");
  EXPECT_EQ(names.back(), "discovery://invalidated");
  bool previewed = false;
  for (const auto& event : added.events) {
    if (event.name != "discovery://preview") continue;
    previewed = true;
    auto payload = json::parse_value(event.payload);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->find("providerId")->as_string(), "local-directory");
  }
  EXPECT_TRUE(previewed) << format_call(added);
  auto completed = json::parse_value(added.events[names.size() - 2].payload);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->find("state")->as_string(), "completed");

  // A folder that is not there is the provider's refusal, for the whole call.
  CallRecord missing =
      harness.call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                     json_text((folder / "nothing-here").string()) + "}}");
  EXPECT_FALSE(missing.resolved);
  EXPECT_FALSE(missing.code().empty()) << missing.json;
}

// The second of the three folders does not exist, so places 0 and 2 succeed and place 1 fails. One
// bad input leaves the call resolved here, whereas add_source rejects the whole call for it.
TEST_F(SourceCommands, AddSourcesListsEachInputByItsPlace) {
  const fs::path first = skills_folder("first", {"pdf"});
  const fs::path third = skills_folder("third", {"slides"});
  CallRecord added =
      harness.call("add_sources", R"({"providerId":"local-directory","inputs":[{"path":)" +
                                      json_text(first.string()) + R"(},{"path":)" +
                                      json_text((first / "missing").string()) + R"(},{"path":)" +
                                      json_text(third.string()) + "}]}");
  ASSERT_TRUE(added.resolved) << format_call(added);
  json::Value value = added.value();
  const auto& succeeded = value.find("succeeded")->as_array();
  const auto& failed = value.find("failed")->as_array();
  ASSERT_EQ(succeeded.size(), 2u) << added.json;
  EXPECT_EQ(succeeded[0].find("index")->as_unsigned(), 0u);
  EXPECT_EQ(succeeded[1].find("index")->as_unsigned(), 2u);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].find("index")->as_unsigned(), 1u);
  EXPECT_TRUE(failed[0].find("error")->find("code")->is_string());

  // No inputs at all is an error of the whole call and not a result with two empty lists.
  CallRecord empty = harness.call("add_sources", R"({"providerId":"local-directory","inputs":[]})");
  EXPECT_EQ(empty.code(), "invalid_input") << format_call(empty);
}

TEST_F(SourceCommands, DiscoverSourcesAsksTheProviderToLookForItself) {
  for (const char* arguments : {R"({"providerId":"project-history"})",
                                R"({"providerId":"project-history","directory":null})"}) {
    CallRecord found = harness.call("discover_sources", arguments);
    ASSERT_TRUE(found.resolved) << format_call(found);
    // This test writes no project history, so nothing is processed, yet the operation still runs
    // to its end. The exact event list also shows that no preview is sent when nothing is found.
    EXPECT_EQ(found.json, R"({"processed":0,"diagnostics":[],"cancelled":false})");
    EXPECT_EQ(found.event_names(),
              (std::vector<std::string>{"discovery://progress", "discovery://completed",
                                        "discovery://invalidated"}));
  }
  // A provider that finds nothing by itself says so, with the operation that ran.
  CallRecord refused = harness.call("discover_sources", R"({"providerId":"agent-filesystem"})");
  EXPECT_EQ(refused.code(), "operation_not_supported") << format_call(refused);
  EXPECT_TRUE(refused.value().find("operation_id")->is_string());
}

// The provider id is checked before the runtime is asked, even while it is not built.
TEST(SourceCommandChecks, AProviderIdIsCheckedByteByByteBeforeTheGate) {
  CommandHarness unbuilt;
  struct Case {
    std::string id;
    bool accepted;
  };
  // In these cases an id starts with a lowercase ASCII letter and goes on with lowercase letters,
  // digits or hyphens, a hyphen at the end included. The last one fails on a letter outside ASCII.
  for (const Case& c : std::vector<Case>{{"a", true},
                                         {"local-", true},
                                         {"git-hub2", true},
                                         {"", false},
                                         {"Local", false},
                                         {"1local", false},
                                         {"-local", false},
                                         {"local_dir", false},
                                         {"local.dir", false},
                                         {"local dir", false},
                                         {"lokál", false}}) {
    for (std::string command : {"add_source", "add_sources", "discover_sources"}) {
      // The object stays open so that the member the command also needs can follow, as in
      // {"providerId":"a","inputs":[]}. That empty list still answers runtime_initializing, so
      // inputs are checked for emptiness after the gate and the id before it.
      std::string arguments = R"({"providerId":)" + json_string(c.id);
      if (command == "add_source") arguments += R"(,"input":{})";
      if (command == "add_sources") arguments += R"(,"inputs":[])";
      CallRecord answer = unbuilt.call(command, arguments + "}");
      if (c.accepted) {
        EXPECT_EQ(answer.code(), "runtime_initializing") << command << " " << c.id;
      } else {
        EXPECT_EQ(answer.json, R"({"code":"invalid_provider_id","message":)" +
                                   json_string("invalid source provider id: " + c.id) +
                                   R"(,"retryable":false})")
            << command << " " << c.id;
      }
      EXPECT_EQ(answer.events, k_none);
    }
  }
}

TEST(SourceCommandChecks, ARefreshNamesExactlyOneSelectionBeforeTheGate) {
  CommandHarness unbuilt;
  const std::string k_invalid_input =
      R"({"code":"invalid_input","message":"refresh requires exactly one providerId, sourceId, )"
      R"(or non-empty sourceIds","retryable":false})";
  // Refused are no selection, an empty list, and two selections at once. An empty sourceIds beside
  // a sourceId still counts as given, and the pair with the malformed provider id answers
  // invalid_input, so the number of selections is checked before the id's form.
  for (const char* arguments :
       {"{}", R"({"sourceIds":[]})", R"({"sourceId":"s","sourceIds":[]})",
        R"({"providerId":"Bad","sourceId":"s"})", R"({"providerId":"a","sourceIds":["s"]})"}) {
    CallRecord answer = unbuilt.call("refresh_sources", arguments);
    EXPECT_EQ(answer.json, k_invalid_input) << arguments;
    EXPECT_EQ(answer.events, k_none);
  }
  EXPECT_EQ(unbuilt.call("refresh_sources", R"({"providerId":"Bad"})").code(),
            "invalid_provider_id");
  // A null member counts as absent, and a repeated source id is no reason to refuse at this stage;
  // these requests get as far as the gate.
  for (const char* arguments :
       {R"({"providerId":null,"sourceId":"s"})", R"({"sourceIds":["s","s"]})",
        R"({"providerId":"local-directory"})"}) {
    EXPECT_EQ(unbuilt.call("refresh_sources", arguments).code(), "runtime_initializing")
        << arguments;
  }
  // A wrong type fails while the arguments are read. That answer is a bare JSON string with no
  // code member, so the raw text is compared, opening quote included.
  CallRecord mistyped = unbuilt.call("refresh_sources", R"({"sourceIds":"s"})");
  EXPECT_TRUE(mistyped.json.starts_with("\"invalid args `sourceIds` for command `refresh_sources`"))
      << mistyped.json;
}

TEST(SourceCommandChecks, ARemovalMustBeConfirmedBeforeTheGate) {
  CommandHarness unbuilt;
  CallRecord unconfirmed = unbuilt.call("remove_source", R"({"sourceId":"s","confirmed":false})");
  EXPECT_EQ(unconfirmed.json, R"({"code":"confirmation_required","message":"source removal )"
                              R"(requires confirmation","retryable":false})");
  EXPECT_EQ(unconfirmed.events, k_none);
  // A missing flag or the string "true" is not read as false: it is an argument error, distinct
  // from the refusal of a readable false above.
  for (const char* arguments : {R"({"sourceId":"s"})", R"({"sourceId":"s","confirmed":"true"})"}) {
    CallRecord unread = unbuilt.call("remove_source", arguments);
    EXPECT_TRUE(unread.json.starts_with("\"invalid args `confirmed` for command `remove_source`"))
        << unread.json;
  }
  EXPECT_EQ(unbuilt.call("remove_source", R"({"sourceId":"s","confirmed":true})").code(),
            "runtime_initializing");
}

TEST_F(SourceCommands, RefreshAndRemoveASourceButNeverTheBuiltInOne) {
  const std::string source_id = add_folder(skills_folder("team-skills", {"pdf"}));
  ASSERT_FALSE(source_id.empty());

  CallRecord refreshed =
      harness.call("refresh_sources", R"({"sourceId":)" + json_text(source_id) + "}");
  ASSERT_TRUE(refreshed.resolved) << format_call(refreshed);
  EXPECT_EQ(refreshed.value().find("processed")->as_unsigned(), 1u);
  EXPECT_FALSE(refreshed.value().find("cancelled")->as_bool());

  // The request is well formed and the runtime is ready, so the refusal is about this provider;
  // the empty event list shows that no operation was announced for it.
  CallRecord builtin = harness.call("refresh_sources", R"({"providerId":"bundled-skills"})");
  EXPECT_EQ(builtin.json, R"({"code":"operation_not_supported","message":"The operation could )"
                          R"(not be completed.","retryable":false})");
  EXPECT_EQ(builtin.events, k_none);

  CallRecord removed = harness.call(
      "remove_source", R"({"sourceId":)" + json_text(source_id) + R"(,"confirmed":true})");
  ASSERT_TRUE(removed.resolved) << format_call(removed);
  EXPECT_EQ(removed.json, R"({"diagnostics":[]})");

  // Removal is not idempotent: the id is gone after the first call, so repeating the same request
  // is an error.
  CallRecord again = harness.call(
      "remove_source", R"({"sourceId":)" + json_text(source_id) + R"(,"confirmed":true})");
  EXPECT_FALSE(again.resolved) << format_call(again);
}

TEST_F(SourceCommands, ASourcesPlacesAreAskedOfItsProvider) {
  const std::string source_id = add_folder(skills_folder("team-skills", {"pdf"}));
  ASSERT_FALSE(source_id.empty());
  const std::string by_id = R"({"sourceId":)" + json_text(source_id) + "}";

  // A local folder has neither a web page nor a folder of its own to prepare.
  for (const char* command : {"source_browser_address", "open_source_browser",
                              "prepare_source_directory", "open_source_directory"}) {
    // A known id and an unknown one get different codes, so the page can tell a missing source
    // from a source without that place.
    CallRecord answer = harness.call(command, by_id);
    EXPECT_EQ(answer.code(), "operation_not_supported") << command << ": " << answer.json;
    EXPECT_EQ(answer.events, k_none);
    CallRecord unknown = harness.call(command, R"({"sourceId":"no-such-source"})");
    EXPECT_EQ(unknown.code(), "source_not_found") << command << ": " << unknown.json;
  }

  // An unknown operation id gives an empty list, not an error.
  CallRecord updates = harness.call("source_update_results", R"({"operationId":"unknown"})");
  EXPECT_TRUE(updates.resolved) << updates.json;
  EXPECT_EQ(updates.json, "[]");
}

}  // namespace source_commands_test
}  // namespace corvane::shell
