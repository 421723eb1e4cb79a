// The shell's own commands: the choosers' arguments and answers, and the few addresses the
// page may open.
#include "corvane/shell/shell_commands.hpp"

#include <gtest/gtest.h>

#include "corvane/json/reader.hpp"

namespace corvane::shell {
namespace shell_commands_test {

// `resolved` is false both for a rejection and for a command that never answered; `count` tells
// the two apart.
struct Answer {
  int count = 0;
  bool resolved = false;
  std::string json;
};

// Writes into an Answer owned by the test, so the result can still be read after the resolver has
// been handed over and destroyed. The Answer must outlive the resolver.
class RecordingResolver final : public CommandResolver {
 public:
  explicit RecordingResolver(Answer& answer) : answer_(answer) {}
  void resolve(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string json) override { settle(false, std::move(json)); }

 private:
  void settle(bool resolved, std::string json) {
    // Counted rather than flagged, so a second answer to one command would show as 2.
    ++answer_.count;
    answer_.resolved = resolved;
    answer_.json = std::move(json);
  }
  Answer& answer_;
};

// Calls back before choose_files returns, which lets a test read the answer as soon as the command
// has run.
class FakeHost final : public ShellCommandHost {
 public:
  void choose_files(const FileDialogRequest& request,
                    std::function<void(base::Result<std::vector<std::string>>)> answer) override {
    // Recorded before the outcome is chosen, so `requests` shows that the chooser was reached even
    // when it fails.
    requests.push_back(request);
    if (fail) {
      answer(base::make_error("dialog_failed", "no window"));
    } else {
      // An empty `chosen` plays the part of a cancelled dialog: it is a success with no paths,
      // unlike `fail`.
      answer(chosen);
    }
  }
  base::Result<void> open_address(const std::string& address) override {
    // Holds the attempts, failed ones included.
    opened.push_back(address);
    if (open_fails) return base::make_error("open_failed", "no program");
    return {};
  }
  std::vector<FileDialogRequest> requests;
  std::vector<std::string> chosen;
  std::vector<std::string> opened;
  bool fail = false;
  bool open_fails = false;
};

// Takes the value without checking, so the text passed in has to parse.
CommandPayload parse(std::string_view text) { return CommandPayload::parse(text).value(); }

// The entry ending in a star lets more follow the address, within the limits the table of
// addresses below sets out. The other two match only as a whole.
const AddressScope k_scope({"https://git-scm.com/download/linux", "mailto:support@corvane.app*",
                            "https://corvane.app/"});

// Runs a command the shell is expected to know. The resolver refers to the local `answer`, so the
// command has to settle before this returns, as it does with FakeHost.
Answer run(std::string_view name, std::string_view args, FakeHost& host) {
  Answer answer;
  std::unique_ptr<CommandResolver> resolver = std::make_unique<RecordingResolver>(answer);
  EXPECT_TRUE(run_shell_command(name, parse(args), host, k_scope, resolver)) << name;
  return answer;
}

TEST(ShellCommands, OtherNamesAreLeftToTheDispatcher) {
  FakeHost host;
  Answer answer;
  std::unique_ptr<CommandResolver> resolver = std::make_unique<RecordingResolver>(answer);
  EXPECT_FALSE(run_shell_command("skills_snapshot", parse("{}"), host, k_scope, resolver));
  // Names are compared with their case: one capital letter makes this a different command.
  EXPECT_FALSE(run_shell_command("Open_address", parse("{}"), host, k_scope, resolver));
  // The resolver goes in by reference and is still held here, unanswered, so the caller can pass
  // it on to the dispatcher.
  EXPECT_NE(resolver, nullptr);
  EXPECT_EQ(answer.count, 0);
}

TEST(ShellCommands, OpenDialogAnswersTheChosenPathsOrNoneWhenCancelled) {
  FakeHost host;
  // The second path contains quotes to show that the answer is escaped as JSON.
  host.chosen = {"/home/me/skills", "/home/me/more \"skills\""};
  Answer chosen = run(k_show_open_dialog, R"({"title":"Pick","directory":true,"multiple":true,
      "defaultPath":"/home/me","filters":[{"name":"Archives","patterns":["*.zip"]}]})",
                      host);
  EXPECT_TRUE(chosen.resolved);
  EXPECT_EQ(chosen.json, R"(["/home/me/skills","/home/me/more \"skills\""])");
  ASSERT_EQ(host.requests.size(), 1u);
  const FileDialogRequest& request = host.requests.front();
  EXPECT_EQ(request.kind, FileDialogRequest::Kind::open);
  EXPECT_TRUE(request.directory);
  EXPECT_TRUE(request.multiple);
  EXPECT_EQ(request.title, "Pick");
  EXPECT_EQ(request.default_path, "/home/me");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].patterns, std::vector<std::string>{"*.zip"});

  host.chosen.clear();
  // Empty arguments are accepted, so each dialog option may be left out.
  Answer cancelled = run(k_show_open_dialog, "{}", host);
  EXPECT_EQ(cancelled.count, 1);
  EXPECT_TRUE(cancelled.resolved);
  EXPECT_EQ(cancelled.json, "[]");
}

TEST(ShellCommands, SaveDialogAnswersOnePathOrNull) {
  FakeHost host;
  host.chosen = {"/home/me/export"};
  Answer chosen = run(k_show_save_dialog, R"({"defaultPath":"pdf-review"})", host);
  // A save dialog answers with a bare string, not a list of one.
  EXPECT_EQ(chosen.json, R"("/home/me/export")");
  EXPECT_EQ(host.requests.front().kind, FileDialogRequest::Kind::save);
  host.chosen.clear();
  // With no path the answer is null, where the open dialog gives an empty list.
  EXPECT_EQ(run(k_show_save_dialog, "{}", host).json, "null");
}

TEST(ShellCommands, DialogWithoutWindowIsAFailureNotACancel) {
  FakeHost host;
  host.fail = true;
  Answer answer = run(k_show_open_dialog, "{}", host);
  EXPECT_FALSE(answer.resolved);
  // The host's error code is passed on in the rejection, so the page can tell a missing window
  // from a user who cancelled.
  EXPECT_NE(answer.json.find("\"code\":\"dialog_failed\""), std::string::npos) << answer.json;
}

TEST(ShellCommands, RefusesDialogArgumentsOfTheWrongType) {
  struct Case {
    const char* args;
    const char* key;
  };
  // The last two cases are wrong inside a filter, one lacking `patterns` and one holding a number,
  // yet the error names the top-level key `filters`.
  for (const Case& c :
       {Case{R"({"directory":"yes"})", "directory"}, Case{R"({"title":3})", "title"},
        Case{R"({"filters":[{"name":"x"}]})", "filters"},
        Case{R"({"filters":[{"name":"x","patterns":[1]}]})", "filters"}}) {
    FakeHost host;
    Answer answer = run(k_show_open_dialog, c.args, host);
    EXPECT_FALSE(answer.resolved) << c.args;
    // rfind with position 0 can match only at the start, so this is a prefix test. The answer is a
    // JSON string, hence the leading quote; for `title` it begins with "invalid args `title` for
    // command.
    EXPECT_EQ(answer.json.rfind(
                  std::string("\"invalid args `") + c.key + "` for command `show_open_dialog`", 0),
              0u)
        << answer.json;
    EXPECT_TRUE(host.requests.empty()) << "no chooser for a refused call";
  }
}

// A key given twice keeps its last value, at the top and inside a filter.
TEST(ShellCommands, DialogArgumentsGivenTwiceCountWithTheirLastValue) {
  FakeHost host;
  Answer answer = run(k_show_open_dialog,
                      R"({"title":"a","title":"b","filters":[{"name":"x","name":"y",)"
                      R"("patterns":[1],"patterns":["md"]}]})",
                      host);
  // The first `patterns`, [1], would be refused on its own; the call succeeds because the later
  // ["md"] replaces it before the types are judged.
  EXPECT_TRUE(answer.resolved) << answer.json;
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].title, "b");
  ASSERT_EQ(host.requests[0].filters.size(), 1u);
  EXPECT_EQ(host.requests[0].filters[0].name, "y");
  EXPECT_EQ(host.requests[0].filters[0].patterns, std::vector<std::string>{"md"});
}

TEST(ShellCommands, OpensOnlyTheAddressesOfItsScope) {
  struct Case {
    const char* address;
    bool allowed;
  };
  // After the mail address may come nothing, or a subject and then a body, either of them empty. A
  // bare `?`, a subject alone, the reverse order, a third key, a trailing `&` and an escape cut
  // short as in `%2` are all refused. For the exact entries even the final slash counts: with it
  // the address is allowed, without it not.
  for (const Case& c : {
           Case{"https://git-scm.com/download/linux", true},
           Case{"https://corvane.app/", true},
           Case{"mailto:support@corvane.app", true},
           Case{"mailto:support@corvane.app?subject=Hello&body=World", true},
           Case{"mailto:support@corvane.app?subject=%5BFeedback%5D%20A&body=%0A%E5%8F%8D", true},
           Case{"mailto:support@corvane.app?subject=&body=", true},
           // Only the subject and body the feedback writes reach the mail program: no
           // attachment, no other recipient, nothing the mail program would read as more.
           Case{"mailto:support@corvane.app?attach=/etc/passwd", false},
           Case{"mailto:support@corvane.app?subject=Hi&body=x&attach=/etc/passwd", false},
           Case{"mailto:support@corvane.app?subject=Hi&attach=/etc/passwd&body=x", false},
           Case{"mailto:support@corvane.app?subject=Hi&body=x&cc=someone@example.com", false},
           Case{"mailto:support@corvane.app?body=x&subject=Hi", false},
           Case{"mailto:support@corvane.app?subject=Hi", false},
           Case{"mailto:support@corvane.app?subject=Hi&body=a/etc", false},
           Case{"mailto:support@corvane.app?subject=Hi&body=%2f", false},
           Case{"mailto:support@corvane.app?subject=Hi&body=%2", false},
           Case{"mailto:support@corvane.app?subject=Hi%26attach%3D&body=x&", false},
           Case{"mailto:support@corvane.app?", false},
           Case{"mailto:support@corvane.app,someone@example.com", false},
           Case{"mailto:support@corvane.app.example.com", false},
           Case{"mailto:someone@example.com", false},
           Case{"https://corvane.app/account", false},
           Case{"https://corvane.app", false},
           Case{"https://git-scm.com/download/linux/../../evil", false},
           Case{"file:///etc/passwd", false},
           Case{"", false},
       }) {
    // A new host for each case, so `opened` counts that case alone.
    FakeHost host;
    // The address is pasted into the JSON without escaping, so the table must not hold quotes or
    // backslashes.
    Answer answer = run(k_open_address, std::string(R"({"address":")") + c.address + "\"}", host);
    EXPECT_EQ(answer.resolved, c.allowed) << c.address << " " << answer.json;
    // A refused address must not reach the host at all; checking the answer alone would not show
    // that.
    EXPECT_EQ(host.opened.size(), c.allowed ? 1u : 0u) << c.address;
    if (!c.allowed) {
      // The empty address gets this code too: the key is present, so it is judged as an address
      // and not reported as missing.
      EXPECT_NE(answer.json.find("address_not_allowed"), std::string::npos) << answer.json;
    }
  }
}

TEST(ShellCommands, OpenAddressReportsAFailedOpenerAndAMissingAddress) {
  FakeHost host;
  host.open_fails = true;
  // This address is in scope, so the rejection comes from the opener and carries its code.
  Answer failed = run(k_open_address, R"({"address":"https://corvane.app/"})", host);
  EXPECT_FALSE(failed.resolved);
  EXPECT_NE(failed.json.find("\"code\":\"open_failed\""), std::string::npos);
  Answer missing = run(k_open_address, "{}", host);
  // A missing key is answered with a plain JSON string, not with an object holding a `code`.
  EXPECT_EQ(missing.json,
            "\"invalid args `address` for command `open_address`: command open_address missing "
            "required key address\"");
  // Of two addresses the last is the one asked for, and checked as any: the first is never
  // opened in its place.
  Answer twice =
      run(k_open_address, R"({"address":"https://corvane.app/","address":"file:///etc"})", host);
  // `open_fails` is still set, so this would hold even if the first address had been tried; the
  // count of opened addresses is what proves it was not.
  EXPECT_FALSE(twice.resolved);
  EXPECT_EQ(host.opened.size(), 1u) << "only the first, failing, call reached the opener";
}

TEST(ShellCommands, ScopeOfThisBuildHoldsItsThreeAddresses) {
  const AddressScope scope = AddressScope::for_this_build();
  EXPECT_TRUE(scope.allows("https://git-scm.com/download/linux"));
  // Asserted rather than expected, because the lines below index into the entries.
  ASSERT_EQ(scope.entries().size(), 3u);
  EXPECT_TRUE(scope.entries()[1].starts_with("mailto:"));
  // Gives the entry's own text back as the address, so the test need not spell it out.
  EXPECT_TRUE(scope.allows(scope.entries()[2]));
}

}  // namespace shell_commands_test
}  // namespace corvane::shell
