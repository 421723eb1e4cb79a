// The discovery page's decisions as the page calls them: the page's snapshot with its
// candidates, a batch previewed and then applied with the preview's confirmation, a same-name
// conflict settled, and a candidate compared with the library skill of its name.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"

namespace corvane::shell {
namespace decision_commands_test {

namespace fs = std::filesystem;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;
using testing::format_call;

// The discovery commands are judged by their answer and by the events they send. Previews,
// comparisons and refusals are expected to send k_none, while an applied batch or a settled
// conflict sends exactly k_decided, the discovery page's event first and the skills' event second.
// The comparison is of whole lists, so an extra, missing or reordered event fails it.
const std::vector<EmittedEvent> k_none;
const std::vector<EmittedEvent> k_decided{testing::discovery_invalidated(),
                                          testing::skills_invalidated()};

// One change as a JSON object without the surrounding array, so callers can join several with
// commas. The id is escaped; the decision is not and must be a plain word.
std::string change(const std::string& item_id, std::string_view decision) {
  return R"({"item_id":)" + json_string(item_id) + R"(,"decision":")" + std::string(decision) +
         R"("})";
}

// Each test gets a fresh fixture, and so its own harness with a built runtime. The helpers build
// on each other: add_folder gives a source id, item_id turns that and a skill name into a
// candidate id, change wraps the id, and decide or confirmation_of sends the result. State is read
// back through a new snapshot, never from an earlier answer.
class DecisionCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(harness.build_runtime()); }

  // A folder of skills below the fixture home, added as a source; its id.
  std::string add_folder(const std::string& name, const std::vector<std::string>& skills,
                         const std::string& description = "") {
    // The folder name must differ between calls in one test, or the second call would write into
    // the first one's folder. An empty description becomes "The pdf skill." for the skill pdf; a
    // given one is shared by all the skills of the call.
    const fs::path folder = harness.world().home() / name;
    for (const auto& skill : skills) {
      write_file(folder / skill / "SKILL.md",
                 skill_text(skill, description.empty() ? "The " + skill + " skill." : description));
    }
    CallRecord added =
        harness.call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                       json_string(folder.string()) + "}}");
    EXPECT_TRUE(added.resolved) << format_call(added);
    // The empty id lets the test go on after the failure recorded above; no candidate will then be
    // found for it.
    return added.resolved ? added.value().as_string() : std::string();
  }

  // Asks again on every call, so a candidate looked up after a decision shows that decision.
  json::Value snapshot() {
    CallRecord read = harness.call("discovery_snapshot", "{}");
    EXPECT_TRUE(read.resolved) << format_call(read);
    return read.value();
  }

  // The candidate of `name` in the source, as the snapshot shows it.
  json::Value candidate(const std::string& source_id, const std::string& name) {
    json::Value view = snapshot();
    for (const auto& source : view.find("sources")->as_array()) {
      if (source.find("id")->as_string() != source_id) continue;
      for (const auto& item : source.find("items")->as_array()) {
        if (item.find("name")->as_string() == name) return item;
      }
    }
    // A missing candidate is a recorded failure, not an exception. The null value returned next is
    // what callers test with is_object() before reading any field.
    ADD_FAILURE() << "no candidate " << name << " in " << source_id;
    return json::Value();
  }
  // Empty when the candidate is missing; candidate() has already recorded the failure by then.
  std::string item_id(const std::string& source_id, const std::string& name) {
    json::Value item = candidate(source_id, name);
    return item.is_object() ? item.find("id")->as_string() : std::string();
  }

  // Takes changes joined by commas and adds the array brackets itself. With nullopt the
  // confirmation key is left out altogether, while an empty string is sent as "", and the command
  // answers these two differently.
  CallRecord decide(const std::string& changes, std::optional<std::string> confirmation) {
    std::string arguments = R"({"changes":[)" + changes + "]";
    if (confirmation) arguments += R"(,"confirmation":)" + json_string(*confirmation);
    return harness.call("set_discovery_decisions", arguments + "}");
  }
  // Previews the changes only to get their confirmation, which has to be asked for with the same
  // changes that decide will send. Empty after a recorded failure.
  std::string confirmation_of(const std::string& changes) {
    CallRecord preview =
        harness.call("preview_discovery_decisions", R"({"changes":[)" + changes + "]}");
    EXPECT_TRUE(preview.resolved) << format_call(preview);
    return preview.resolved ? preview.value().find("confirmation")->as_string() : std::string();
  }

  CommandHarness harness;
};

TEST_F(DecisionCommands, TheSnapshotShowsTheSourcesCandidatesAndOperations) {
  const std::string source_id = add_folder("team-skills", {"pdf", "slides"});
  CallRecord read = harness.call("discovery_snapshot", "{}");
  ASSERT_TRUE(read.resolved) << format_call(read);
  // Reading the snapshot must not itself announce a change, or a page that reloads on such events
  // could go on reloading.
  EXPECT_EQ(read.events, k_none);
  json::Value view = read.value();
  // Nothing is unfinished and no draft exists: exactly the three lists, in this order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"operations", "providers", "sources"}));
  // The parsed object lists its keys as operations, providers, sources, so the order in which they
  // were written can only be checked on the raw text: providers first, then sources, then
  // operations.
  EXPECT_TRUE(read.json.starts_with(R"({"providers":[)"));
  EXPECT_LT(read.json.find(R"("sources":[)"), read.json.find(R"("operations":[)"));

  bool folder_provider = false;
  // The folder provider has to turn up once in the list, but the bundled one must be absent from
  // every entry, hence a flag for the first and a check per entry for the second.
  for (const auto& provider : view.find("providers")->as_array()) {
    folder_provider = folder_provider || provider.find("id")->as_string() == "local-directory";
    EXPECT_NE(provider.find("id")->as_string(), "bundled-skills");
  }
  EXPECT_TRUE(folder_provider);
  json::Value pdf = candidate(source_id, "pdf");
  ASSERT_TRUE(pdf.is_object());
  EXPECT_EQ(pdf.find("decision")->as_string(), "pending");
  EXPECT_EQ(pdf.find("source_id")->as_string(), source_id);
  EXPECT_FALSE(pdf.find("name_conflict")->as_bool());
  // A null pointer means the key is left out. A key present with the value null would fail here.
  EXPECT_EQ(pdf.find("conflict"), nullptr);
  EXPECT_EQ(pdf.find("contentReadIssue"), nullptr);
  // The add operation that brought the source in is listed.
  ASSERT_FALSE(view.find("operations")->as_array().empty());
  EXPECT_EQ(view.find("operations")->as_array()[0].find("kind")->as_string(), "add_source");
}

TEST_F(DecisionCommands, ABatchIsPreviewedAndAppliedWithItsConfirmation) {
  // Both candidates come from one source, and their ids are taken up front because they stay the
  // same while the decisions change.
  const std::string source_id = add_folder("team-skills", {"pdf", "slides"});
  const std::string pdf = item_id(source_id, "pdf");
  const std::string slides = item_id(source_id, "slides");

  // Taking candidates in removes nothing: no confirmation is needed.
  CallRecord empty = harness.call("preview_discovery_decisions", R"({"changes":[]})");
  ASSERT_TRUE(empty.resolved) << format_call(empty);
  EXPECT_TRUE(empty.value().find("removals")->as_array().empty());
  EXPECT_EQ(empty.events, k_none);
  // The two-value form of a change is the same change.
  CallRecord managed = decide(
      change(pdf, "managed") + R"(,[)" + json_string(slides) + R"(,"managed"])", std::nullopt);
  ASSERT_TRUE(managed.resolved) << format_call(managed);
  // The answer has an entry for both forms of change, so the two-value form was applied and not
  // skipped.
  EXPECT_EQ(managed.value().as_array().size(), 2u) << managed.json;
  EXPECT_EQ(managed.events, k_decided);
  EXPECT_EQ(candidate(source_id, "pdf").find("decision")->as_string(), "managed");

  // Letting a managed candidate go removes its library skill: the preview says so.
  const std::string release = change(pdf, "ignored");
  CallRecord preview =
      harness.call("preview_discovery_decisions", R"({"changes":[)" + release + "]}");
  ASSERT_TRUE(preview.resolved) << format_call(preview);
  EXPECT_EQ(preview.events, k_none);
  const json::Value previewed = preview.value();
  // The list is a reference into previewed, which is why the parsed answer is kept in a variable
  // of its own.
  const auto& removals = previewed.find("removals")->as_array();
  ASSERT_EQ(removals.size(), 1u) << preview.json;
  EXPECT_EQ(removals[0].find("itemId")->as_string(), pdf);
  EXPECT_EQ(removals[0].find("name")->as_string(), "pdf");
  EXPECT_EQ(removals[0].find("kind")->as_string(), "skill");
  EXPECT_EQ(removals[0].find("decision")->as_string(), "ignored");
  // The references are those of the very library skill that would be removed, not of another one.
  EXPECT_EQ(removals[0].find("references")->find("centerId")->as_string(),
            removals[0].find("centerId")->as_string());
  const std::string confirmation = previewed.find("confirmation")->as_string();

  // Without the confirmation, or with another batch's, nothing happens and nothing is sent.
  for (const auto& [sent, code] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "confirmation_required"},
           {confirmation_of(change(pdf, "pending")), "preview_stale"},
           {std::string(), "preview_stale"}}) {
    // The same release is sent three times: without a confirmation, with the one made for turning
    // pdf to pending, and with an empty one. Only the first counts as unconfirmed; the other two
    // were given something that doesn't match.
    CallRecord refused = decide(release, sent);
    EXPECT_EQ(refused.code(), code) << format_call(refused);
    EXPECT_EQ(refused.events, k_none);
  }
  // An explicit null is treated as a missing confirmation, not as a wrong one. It is written out
  // by hand because decide can't send null.
  CallRecord unconfirmed = harness.call("set_discovery_decisions",
                                        R"({"changes":[)" + release + R"(],"confirmation":null})");
  EXPECT_EQ(unconfirmed.code(), "confirmation_required");

  // The confirmation taken before the refusals still works, so a refused attempt neither uses it
  // up nor changes what it was made for.
  CallRecord applied = decide(release, confirmation);
  ASSERT_TRUE(applied.resolved) << format_call(applied);
  // The answer is the list of decided ids, here an array with the one id.
  EXPECT_EQ(applied.json, "[" + json_string(pdf) + "]");
  EXPECT_EQ(applied.events, k_decided);
  EXPECT_EQ(candidate(source_id, "pdf").find("decision")->as_string(), "ignored");
}

// An item id of megabytes that names no candidate is refused naming its start only: the answer
// stays small whatever the page sent.
TEST_F(DecisionCommands, ARefusedHugeItemIdComesBackAsItsStart) {
  // 8 * 1024 * 1024 gives an id of 8,388,608 characters.
  const std::string huge(8 * 1024 * 1024, 'i');
  // The expected field is exactly k_error_detail_limit letters followed by one ellipsis, so both
  // the length of the cut and its mark are checked.
  const std::string start = std::string(k_error_detail_limit, 'i') + "…";
  const std::string id = json_string(huge);
  struct Case {
    const char* command;
    std::string arguments;
  };
  // The id travels in itemId for two commands and inside a change for the third, and the refusal
  // must shorten it in all three.
  for (const Case& c : std::vector<Case>{
           {"resolve_discovery_conflict", R"({"itemId":)" + id + R"(,"resolution":"use_current"})"},
           {"compare_discovery_content", R"({"itemId":)" + id + "}"},
           {"preview_discovery_decisions", R"({"changes":[)" + change(huge, "managed") + "]}"},
       }) {
    CallRecord refused = harness.call(c.command, c.arguments);
    EXPECT_FALSE(refused.resolved) << c.command;
    // The limit is on the whole answer, so the long id can't come back in some other part of it
    // either. The message prints just 300 characters for the same reason.
    EXPECT_LT(refused.json.size(), 4096u) << c.command << ": " << refused.json.substr(0, 300);
    json::Value value = refused.value();
    // A refusal can also be a plain JSON string, as it is for unreadable arguments, so the type is
    // checked before a field is looked up.
    const json::Value* field = value.is_object() ? value.find("field") : nullptr;
    ASSERT_NE(field, nullptr) << c.command << ": " << refused.json.substr(0, 300);
    EXPECT_EQ(field->as_string(), start) << c.command;
  }
}

TEST_F(DecisionCommands, WhileTheApplicationClosesOnlyAPreviewRuns) {
  const std::string source_id = add_folder("team-skills", {"pdf"});
  const std::string pdf = change(item_id(source_id, "pdf"), "managed");
  // The source is added and the id read before closing begins, so that only the calls being
  // checked run after it.
  harness.services()->begin_shutdown();
  CallRecord preview = harness.call("preview_discovery_decisions", R"({"changes":[)" + pdf + "]}");
  EXPECT_TRUE(preview.resolved) << format_call(preview);
  for (const std::string& call :
       {std::string("set_discovery_decisions"), std::string("resolve_discovery_conflict")}) {
    // The conflict call names an item "x" that was never added. Answering runtime_closing, and not
    // that the item is unknown, shows that closing is checked before the item is looked up.
    CallRecord refused = call == "set_discovery_decisions"
                             ? decide(pdf, std::nullopt)
                             : harness.call(call, R"({"itemId":"x","resolution":"use_current"})");
    EXPECT_EQ(refused.code(), "runtime_closing") << call << ": " << format_call(refused);
    EXPECT_EQ(refused.events, k_none);
  }
}

TEST_F(DecisionCommands, ArgumentsAreReadBeforeAnythingRuns) {
  // This harness never gets build_runtime, so a readable call can get no further than
  // runtime_initializing. A complaint about an argument therefore proves that arguments are read
  // first.
  CommandHarness unbuilt;
  struct Case {
    const char* command;
    const char* arguments;
    // The argument the refusal must name. The second list leaves it empty because only the code is
    // checked there.
    const char* key;
  };
  // The cases cover a missing key, null, a wrong type, a value in the wrong letter case, an
  // unknown word, and a change without its decision in both forms. A bad entry inside the list is
  // reported under the outer name, changes.
  for (const Case& c : std::vector<Case>{
           {"preview_discovery_decisions", R"({})", "changes"},
           {"preview_discovery_decisions", R"({"changes":null})", "changes"},
           {"preview_discovery_decisions", R"({"changes":[{"item_id":"a","decision":"Managed"}]})",
            "changes"},
           {"preview_discovery_decisions", R"({"changes":[{"item_id":"a"}]})", "changes"},
           {"preview_discovery_decisions", R"({"changes":[["a"]]})", "changes"},
           {"set_discovery_decisions", R"({"changes":[],"confirmation":5})", "confirmation"},
           {"resolve_discovery_conflict", R"({"itemId":"a","resolution":"Rename"})", "resolution"},
           {"resolve_discovery_conflict", R"({"itemId":"a","resolution":"keep"})", "resolution"},
           {"resolve_discovery_conflict", R"({"itemId":"a"})", "resolution"},
           {"compare_discovery_content", R"({"itemId":1})", "itemId"},
       }) {
    CallRecord refused = unbuilt.call(c.command, c.arguments);
    // The refusal is a bare JSON string, hence the opening quote: "invalid args `changes` for
    // command `preview_discovery_decisions`. What follows is left open.
    EXPECT_TRUE(refused.json.starts_with("\"invalid args `" + std::string(c.key) +
                                         "` for command `" + c.command + "`"))
        << c.arguments << ": " << refused.json;
    EXPECT_EQ(refused.events, k_none);
  }
  // Well-formed calls reach the gate; an extra key of a change is not looked at.
  for (const Case& c : std::vector<Case>{
           {"preview_discovery_decisions",
            R"({"changes":[{"item_id":"a","decision":"managed","note":1}]})", ""},
           {"preview_discovery_decisions",
            R"({"changes":[{"item_id":"a","decision":{"ignored":null}}]})", ""},
           {"set_discovery_decisions", R"({"changes":[]})", ""},
           {"resolve_discovery_conflict", R"({"itemId":"","resolution":{"rename":null}})", ""},
       }) {
    // An object with one null member, such as {"ignored":null}, is read as that choice. An empty
    // itemId and a rename without a new name also pass this stage, since they are readable and are
    // judged only later.
    EXPECT_EQ(unbuilt.call(c.command, c.arguments).code(), "runtime_initializing") << c.arguments;
  }
}

TEST_F(DecisionCommands, TheBuiltInSourcesCandidatesAreNotDecidedHere) {
  // The candidate is put in through the fixture's world, not through add_source as the others are.
  const std::string builtin = harness.world().add_builtin_candidate();
  CallRecord refused = harness.call("preview_discovery_decisions",
                                    R"({"changes":[)" + change(builtin, "managed") + "]}");
  EXPECT_EQ(refused.code(), "operation_not_supported") << format_call(refused);
  // Even beside a change that is fine, and whatever else the batch holds.
  const std::string source_id = add_folder("team-skills", {"pdf"});
  // The acceptable change comes first in the batch, so applying changes one by one would already
  // have taken pdf in before the refusal.
  CallRecord mixed =
      decide(change(item_id(source_id, "pdf"), "managed") + "," + change(builtin, "managed"),
             std::nullopt);
  EXPECT_EQ(mixed.code(), "operation_not_supported") << format_call(mixed);
  EXPECT_EQ(mixed.events, k_none);
  // Still pending: the good half of the batch was not applied.
  EXPECT_EQ(candidate(source_id, "pdf").find("decision")->as_string(), "pending");
}

TEST_F(DecisionCommands, ASameNameConflictIsComparedAndSettled) {
  const std::string first = add_folder("team-skills", {"pdf"}, "Reads PDF files.");
  const std::string pdf = item_id(first, "pdf");
  // The first pdf must be in the library before the second folder is added, because the conflict
  // is between a candidate and a library skill of the same name.
  ASSERT_TRUE(decide(change(pdf, "managed"), std::nullopt).resolved);

  const std::string second = add_folder("other-skills", {"pdf"}, "Writes PDF files.");
  json::Value other = candidate(second, "pdf");
  ASSERT_TRUE(other.is_object());
  const std::string other_id = other.find("id")->as_string();
  EXPECT_TRUE(other.find("name_conflict")->as_bool()) << other.as_object().size();
  const json::Value* conflict = other.find("conflict");
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->find("itemId")->as_string(), other_id);
  EXPECT_EQ(conflict->find("existing")->find("name")->as_string(), "pdf");
  // Same name, but the descriptions "Reads PDF files." and "Writes PDF files." make the contents
  // different.
  EXPECT_EQ(conflict->find("relation")->as_string(), "different");

  CallRecord compared =
      harness.call("compare_discovery_content", R"({"itemId":)" + json_string(other_id) + "}");
  ASSERT_TRUE(compared.resolved) << format_call(compared);
  // At least one change is expected, as the descriptions differ; the exact number is left open.
  EXPECT_GE(compared.value().find("totalChanges")->as_unsigned(), 1u);
  EXPECT_EQ(compared.events, k_none);
  // An unknown candidate, or one whose name no library skill has.
  EXPECT_EQ(harness.call("compare_discovery_content", R"({"itemId":"no-such-item"})").code(),
            "preflight_failed");
  // slides has not been taken in, so the library has nothing to compare it with. That gets the
  // same code as an unknown id.
  const std::string lone = add_folder("lone-skills", {"slides"});
  EXPECT_EQ(harness
                .call("compare_discovery_content",
                      R"({"itemId":)" + json_string(item_id(lone, "slides")) + "}")
                .code(),
            "preflight_failed");

  // An unfinished JSON object: each call below appends its resolution and the closing brace.
  const std::string by_id = R"({"itemId":)" + json_string(other_id);
  // A rename needs a name, and one made only of spaces counts as none.
  for (const char* unusable :
       {R"(,"resolution":"rename"})", R"(,"resolution":"rename","newName":"   "})"}) {
    CallRecord refused = harness.call("resolve_discovery_conflict", by_id + unusable);
    EXPECT_EQ(refused.code(), "conflict_unresolved") << format_call(refused);
    EXPECT_EQ(refused.events, k_none);
  }
  // Renaming to the name that clashes is readable and not blank, but pdf is taken by the first
  // folder's skill, so it gets a different code from the two before.
  CallRecord taken = harness.call("resolve_discovery_conflict",
                                  by_id + R"(,"resolution":"rename","newName":"pdf"})");
  EXPECT_EQ(taken.code(), "skill_name_conflict") << format_call(taken);

  // The earlier refusals left the conflict open, which is why the same candidate can still be
  // settled here.
  CallRecord renamed = harness.call("resolve_discovery_conflict",
                                    by_id + R"(,"resolution":"rename","newName":"pdf-writer"})");
  ASSERT_TRUE(renamed.resolved) << format_call(renamed);
  EXPECT_EQ(renamed.json, json_string(other_id));
  EXPECT_EQ(renamed.events, k_decided);
  // The candidate is still found as pdf: the new name goes to the library skill, while the
  // candidate keeps the name it has in its folder.
  EXPECT_EQ(candidate(second, "pdf").find("decision")->as_string(), "managed");

  // The library skill of the name takes a third folder's content.
  const std::string third = add_folder("third-skills", {"pdf"}, "Prints PDF files.");
  const std::string third_id = item_id(third, "pdf");
  // use_current needs no new name, and like the rename it answers with the candidate's id and
  // sends both events.
  CallRecord replaced =
      harness.call("resolve_discovery_conflict",
                   R"({"itemId":)" + json_string(third_id) + R"(,"resolution":"use_current"})");
  ASSERT_TRUE(replaced.resolved) << format_call(replaced);
  EXPECT_EQ(replaced.json, json_string(third_id));
  EXPECT_EQ(replaced.events, k_decided);
}

}  // namespace decision_commands_test
}  // namespace corvane::shell
