// The extensions page's commands as the page calls them, on the application's runtime over a
// real data folder: a package built here is previewed, installed with a grant, disabled,
// granted again and removed, with the registry on disk following each step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "../support/command_harness.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/packages/package_writer.hpp"
#include "corvane/extension_runtime/registry/registry_store.hpp"
#include "corvane/json/write.hpp"

namespace corvane::shell {
namespace extension_commands_test {

namespace fs = std::filesystem;
using testing::CallRecord;
using testing::CommandHarness;
using testing::format_call;

// The same id stands as a literal in the text of helper_manifest and in the expected "pendingIds"
// below, so a change here has to be made in those places too.
constexpr std::string_view k_package_id = "acme.helper";

// The version is the one part that varies, so two calls can give different packages under one id.
// The permissions listed here are the ceiling for a grant: the tests count on "cli_invoke" and
// "git_sources" being absent.
std::string helper_manifest(const std::string& version = "1.0.0") {
  return "id = \"acme.helper\"\nname = \"Helper\"\nversion = \"" + version +
         "\"\npublisher = \"Acme\"\napi_major = 1\nplatforms = [\"linux\"]\n"
         "capabilities = [\"agent.v1\"]\npermissions = [\"file_sources\", \"cli_probe\"]\n"
         "agent_id = \"helper\"\ncli_program = \"helper\"\nskill_root = \".helper/skills\"\n"
         "file_source_roots = [\".helper\"]\n";
}

std::string compact(const json::Value& value) { return json::to_compact_string(value); }
// Going through the JSON writer escapes whatever a path contains, so the result can be pasted into
// an argument object as a complete string, quotes included.
std::string quoted(const std::string& text) { return compact(json::Value(text)); }

// A child process that holds "registry.lock" until it is ended.
class LockHolder {
 public:
  // The constructor returns once the outcome is known: the child sends one byte after it has the
  // lock, and the parent blocks on the pipe until that byte or the end of the stream arrives.
  // Callers must check held() before relying on the lock.
  explicit LockHolder(const fs::path& lock_file) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    // The child never leaves this branch, so it cannot run the rest of the test or any destructor
    // in its copy of the process.
    if (pid_ == 0) {
      // Only plain system calls here: the parent has threads.
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      // Leaving without a byte closes the child's end of the pipe, which the parent sees as end of
      // stream. _exit skips the exit handlers and stream buffers copied from the parent.
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      const char byte = 'l';
      (void)!::write(ready[1], &byte, 1);
      // The lock lives as long as this process keeps the descriptor open. pause returns after a
      // handled signal, hence the loop.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // A read of 1 means the lock is taken, 0 means the child ended first. The parent must have
    // closed its own write end before this, or a failed child would leave the read waiting
    // forever.
    held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    // This guard matters beyond tidiness: kill with -1 signals every process the user may signal,
    // and with 0 the whole process group. Waiting after the kill reaps the child, so the lock is
    // free when the destructor returns.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

class ExtensionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure or a skip in SetUp keeps GoogleTest from running the test body, so the tests
    // can assume a built runtime with its agents loaded.
    ASSERT_TRUE(harness.build_runtime());
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
  }

  fs::path extensions_dir() { return harness.world().data() / "extensions"; }

  // A package around a built-in agent's component; nothing of it runs before the next start.
  fs::path write_package(const std::string& name, const std::string& manifest) {
    auto wasm = extension_runtime::adapter::program_bundled_wasm("agent.codex");
    EXPECT_TRUE(wasm.has_value());
    // This view borrows the component's bytes, so `wasm` has to stay alive until the package is
    // written.
    const std::string_view bytes(reinterpret_cast<const char*>(wasm->data()), wasm->size());
    const fs::path path = harness.world().home() / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when the path is returned. Writing an existing name replaces its content,
    // which the refused-commit test uses.
    std::ofstream(path, std::ios::binary)
        << extension_runtime::write_extension_package(manifest, bytes);
    return path;
  }

  // Asks through the snapshot command, so it works only while a view can be built and the registry
  // lock is free. On failure it records a test failure and returns 0 rather than stopping the
  // test.
  std::uint64_t revision() {
    CallRecord view = harness.call("extension_snapshot", "{}");
    const json::Value value = view.value();
    const json::Value* revision = value.find("revision");
    if (revision == nullptr || !revision->is_unsigned()) {
      ADD_FAILURE() << "no view: " << format_call(view);
      return 0;
    }
    return revision->as_unsigned();
  }

  // The result points into `view`, which must outlive it; a temporary from value() would leave it
  // dangling. An id without a record gives nullptr.
  const json::Value* record_of(const json::Value& view, std::string_view id) {
    for (const auto& record : view.find("records")->as_array()) {
      if (record.find("id")->as_string() == id) return &record;
    }
    return nullptr;
  }

  // The record as "registry.json" holds it.
  std::optional<extension_runtime::ExtensionRecord> stored(std::string_view id) {
    // The state is read from disk on every call, independently of what the commands answer. An
    // unreadable registry fails the test, while a missing id is an ordinary empty result.
    auto state = extension_runtime::read_registry_state(extensions_dir());
    EXPECT_TRUE(state.has_value());
    if (!state) return std::nullopt;
    auto found = state->records.find(std::string(id));
    if (found == state->records.end()) return std::nullopt;
    return found->second;
  }

  CallRecord preview(const fs::path& path) {
    return harness.call("preview_extension_install", R"({"path":)" + quoted(path.string()) + "}");
  }

  // The preview's JSON goes back whole and unedited, since the command compares it with the
  // present file and registry. `granted` is raw JSON array text such as ["cli_probe"], not a plain
  // name.
  CallRecord commit(const fs::path& path, const CallRecord& preview, const std::string& granted) {
    return harness.call("commit_extension_install", R"({"path":)" + quoted(path.string()) +
                                                        R"(,"preview":)" + preview.json +
                                                        R"(,"granted":)" + granted + "}");
  }

  // The object is left open on purpose: the caller appends further fields and the closing brace,
  // or just "}" when id and revision are enough. The id is not escaped, so it must be plain text.
  std::string change(std::string_view id, std::uint64_t at) {
    return R"({"id":")" + std::string(id) + R"(","revision":)" + std::to_string(at);
  }

  CommandHarness harness;
};

TEST_F(ExtensionCommands, APackageIsPreviewedInstalledDisabledGrantedAndRemoved) {
  // Each accepted change adds one to the revision and a refused one adds nothing. From start, the
  // install gives +1, disabling +2, the grant +3 and the removal +4; the requests below carry
  // those numbers.
  const std::uint64_t start = revision();
  const fs::path package = write_package("helper.cvnx", helper_manifest());

  CallRecord shown = preview(package);
  ASSERT_TRUE(shown.resolved) << format_call(shown);
  EXPECT_TRUE(shown.events.empty());
  json::Value preview_value = shown.value();
  EXPECT_EQ(preview_value.find("manifest")->find("id")->as_string(), k_package_id);
  EXPECT_FALSE(preview_value.find("verifiedPublisher")->as_bool());
  EXPECT_EQ(preview_value.find("registryRevision")->as_unsigned(), start);
  // Nothing is written by a preview, and a second one gives the same token.
  EXPECT_EQ(revision(), start);
  EXPECT_FALSE(stored(k_package_id));
  EXPECT_EQ(preview(package).json, shown.json);

  CallRecord installed = commit(package, shown, R"(["cli_probe"])");
  ASSERT_TRUE(installed.resolved) << format_call(installed);
  EXPECT_TRUE(installed.events.empty());
  json::Value view = installed.value();
  EXPECT_EQ(view.find("revision")->as_unsigned(), start + 1);
  const json::Value* record = record_of(view, k_package_id);
  ASSERT_NE(record, nullptr) << installed.json;
  // The record keeps what was granted apart from what the manifest asks for: one of the two
  // requested permissions was granted, and the full request stays visible for later grants.
  EXPECT_EQ(compact(*record->find("permissions")), R"(["cli_probe"])");
  EXPECT_EQ(compact(*record->find("requestedPermissions")), R"(["file_sources","cli_probe"])");
  EXPECT_EQ(compact(*view.find("pendingIds")), R"(["acme.helper"])");
  // The package is kept below the extensions folder, the record in the registry.
  const fs::path versions = extensions_dir() / "packages" / std::string(k_package_id);
  ASSERT_TRUE(fs::is_directory(versions));
  EXPECT_EQ(std::distance(fs::directory_iterator(versions), fs::directory_iterator()), 1);
  ASSERT_TRUE(stored(k_package_id));
  EXPECT_TRUE(stored(k_package_id)->enabled);

  CallRecord disabled = harness.call("set_extension_enabled",
                                     change(k_package_id, start + 1) + R"(,"enabled":false})");
  ASSERT_TRUE(disabled.resolved) << format_call(disabled);
  EXPECT_EQ(disabled.value().find("revision")->as_unsigned(), start + 2);
  EXPECT_FALSE(stored(k_package_id)->enabled);
  // The same change on the view it was made from is stale and changes nothing.
  CallRecord again = harness.call("set_extension_enabled",
                                  change(k_package_id, start + 1) + R"(,"enabled":true})");
  EXPECT_EQ(again.code(), "extension_stale_revision") << format_call(again);
  EXPECT_FALSE(stored(k_package_id)->enabled);

  CallRecord granted = harness.call(
      "grant_extension", change(k_package_id, start + 2) + R"(,"granted":["file_sources"]})");
  ASSERT_TRUE(granted.resolved) << format_call(granted);
  // A grant replaces the earlier set instead of adding to it: "cli_probe" from the install is gone
  // and just "file_sources" remains.
  EXPECT_EQ(stored(k_package_id)->permissions,
            extension_runtime::PermissionSet({extension_runtime::Permission::file_sources}));
  // The revision sent is the current one, so the refusal can come only from the permission, which
  // the manifest does not request.
  CallRecord too_much = harness.call(
      "grant_extension", change(k_package_id, start + 3) + R"(,"granted":["cli_invoke"]})");
  EXPECT_EQ(too_much.code(), "extension_permission_required") << format_call(too_much);

  CallRecord removed = harness.call("remove_extension", change(k_package_id, start + 3) + "}");
  ASSERT_TRUE(removed.resolved) << format_call(removed);
  const json::Value after_removal = removed.value();
  record = record_of(after_removal, k_package_id);
  // Removal keeps the record in the view, marked as removed and disabled, instead of dropping it.
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->find("removed")->as_bool());
  EXPECT_FALSE(record->find("enabled")->as_bool());
  // Only a built-in comes back.
  CallRecord restored =
      harness.call("restore_bundled_extension", change(k_package_id, start + 4) + "}");
  EXPECT_EQ(restored.code(), "extension_not_found") << format_call(restored);
}

TEST_F(ExtensionCommands, ACommitAfterTheFileOrTheRegistryChangedIsRefused) {
  const fs::path package = write_package("helper.cvnx", helper_manifest());
  CallRecord shown = preview(package);
  ASSERT_TRUE(shown.resolved) << format_call(shown);

  // The same bytes under another path: the path is part of the token.
  const fs::path copy = harness.world().home() / "copy.cvnx";
  fs::copy_file(package, copy);
  EXPECT_EQ(commit(copy, shown, "[]").code(), "extension_preview_expired");

  // Another package in the file's place.
  write_package("helper.cvnx", helper_manifest("1.0.1"));
  EXPECT_EQ(commit(package, shown, "[]").code(), "extension_preview_expired");

  // The registry moved on since the preview.
  write_package("helper.cvnx", helper_manifest());
  // The original content is back and previewed anew, so the registry's revision is the one thing
  // that differs at the next commit. That is why its code is the stale revision and not the
  // expired preview.
  CallRecord fresh = preview(package);
  ASSERT_TRUE(fresh.resolved) << format_call(fresh);
  const std::uint64_t at = revision();
  ASSERT_TRUE(
      harness.call("set_extension_enabled", change("agent.openclaw", at) + R"(,"enabled":false})")
          .resolved);
  CallRecord stale = commit(package, fresh, "[]");
  EXPECT_EQ(stale.code(), "extension_stale_revision") << format_call(stale);
  EXPECT_FALSE(stored(k_package_id));
  EXPECT_FALSE(fs::exists(extensions_dir() / "packages" / std::string(k_package_id)));

  // What the package does not ask for cannot be granted.
  CallRecord current = preview(package);
  // A current preview is needed to reach the permission check; with an older one the commit would
  // be refused for that reason first.
  EXPECT_EQ(commit(package, current, R"(["git_sources"])").code(), "extension_permission_required");
}

TEST_F(ExtensionCommands, TheLastAgentCannotBeSwitchedOff) {
  std::uint64_t at = revision();
  const std::vector<std::string> agents = {"agent.claude-code", "agent.codex", "agent.opencode"};
  for (const auto& id : agents) {
    CallRecord off = harness.call("set_extension_enabled", change(id, at) + R"(,"enabled":false})");
    ASSERT_TRUE(off.resolved) << format_call(off);
    // Counting along avoids a snapshot per step. After three changes `at` is the first revision
    // plus 3 and "agent.openclaw" is the last agent still enabled.
    at += 1;
  }
  CallRecord last = harness.call("remove_extension", change("agent.openclaw", at) + "}");
  EXPECT_EQ(last.json, R"({"code":"extension_agent_required","message":"Keep at least one )"
                       R"(Agent extension enabled.","retryable":false})");
  EXPECT_EQ(revision(), at);
  ASSERT_TRUE(stored("agent.openclaw"));
  EXPECT_FALSE(stored("agent.openclaw")->removed);

  // A removed built-in comes back enabled.
  CallRecord codex = harness.call("remove_extension", change("agent.codex", at) + "}");
  ASSERT_TRUE(codex.resolved) << format_call(codex);
  CallRecord back = harness.call("restore_bundled_extension", change("agent.codex", at + 1) + "}");
  ASSERT_TRUE(back.resolved) << format_call(back);
  // "agent.codex" was disabled before it was removed, so this shows that restoring does not bring
  // back the earlier disabled state.
  EXPECT_TRUE(stored("agent.codex")->enabled);
  EXPECT_FALSE(stored("agent.codex")->removed);
}

TEST_F(ExtensionCommands, AChangeWhoseViewCannotBeReadAnswersWhyAndStaysMade) {
  // Taken before the table is renamed, because revision() itself needs a readable view.
  const std::uint64_t at = revision();
  // The usage counts of the view cannot be read any more.
  harness.world().exec("ALTER TABLE sources RENAME TO sources_gone");
  CallRecord changed =
      harness.call("set_extension_enabled", change("agent.codex", at) + R"(,"enabled":false})");
  EXPECT_EQ(changed.code(), "state_failed") << format_call(changed);
  ASSERT_TRUE(stored("agent.codex"));
  EXPECT_FALSE(stored("agent.codex")->enabled);
  // Read from the registry file, as the view is broken by now. One step above `at` shows that the
  // change was stored once despite the error answer.
  EXPECT_EQ(extension_runtime::read_registry_state(extensions_dir())->revision, at + 1);
}

TEST_F(ExtensionCommands, ArgumentsAreReadBeforeAnythingRuns) {
  CallRecord unknown = harness.call(
      "grant_extension", R"({"id":"agent.codex","granted":["File_sources"],"revision":0})");
  EXPECT_FALSE(unknown.resolved);
  EXPECT_NE(unknown.json.find("unknown variant"), std::string::npos) << unknown.json;
  CallRecord missing =
      harness.call("set_extension_enabled", R"({"id":"agent.codex","revision":0})");
  // A fault in the arguments is answered with a bare JSON string, not an object with a code, so
  // the whole text is compared.
  EXPECT_EQ(missing.json,
            "\"invalid args `enabled` for command `set_extension_enabled`: command "
            "set_extension_enabled missing required key enabled\"");
}

TEST_F(ExtensionCommands, ABrokenPackageIsNotOffered) {
  const fs::path broken = harness.world().home() / "broken.cvnx";
  std::ofstream(broken, std::ios::binary) << "PK";
  EXPECT_EQ(preview(broken).code(), "extension_package_invalid");
  EXPECT_EQ(preview(harness.world().home() / "absent.cvnx").code(), "extension_package_invalid");
}

TEST_F(ExtensionCommands, WhileClosingOnlyTheReadsAreAnswered) {
  const std::uint64_t at = revision();
  const fs::path package = write_package("helper.cvnx", helper_manifest());
  CallRecord shown = preview(package);
  ASSERT_TRUE(shown.resolved) << format_call(shown);
  harness.services()->begin_shutdown();
  CallRecord refused =
      harness.call("set_extension_enabled", change("agent.codex", at) + R"(,"enabled":false})");
  EXPECT_EQ(refused.code(), "runtime_closing") << format_call(refused);
  // The preview is still valid here, so the refusal comes from the closing runtime and not from an
  // expired token.
  EXPECT_EQ(commit(package, shown, "[]").code(), "runtime_closing");
  EXPECT_EQ(revision(), at);
  EXPECT_TRUE(preview(package).resolved);
  EXPECT_FALSE(stored(k_package_id));
}

TEST_F(ExtensionCommands, ARegistryHeldByAnotherProcessIsAnsweredAsBusy) {
  // Must come before the lock is taken, since the snapshot behind revision() is answered as busy
  // too. The holder is a local, so it is gone before the fixture's harness is torn down.
  const std::uint64_t at = revision();
  LockHolder holder(extension_runtime::registry_lock_path(extensions_dir()));
  ASSERT_TRUE(holder.held());
  CallRecord busy =
      harness.call("set_extension_enabled", change("agent.codex", at) + R"(,"enabled":false})");
  EXPECT_EQ(busy.code(), "extension_busy") << format_call(busy);
  EXPECT_TRUE(busy.value().find("retryable")->as_bool());
  EXPECT_EQ(harness.call("extension_snapshot", "{}").code(), "extension_busy");
}

TEST(ExtensionCommandsBeforeTheRuntime, EveryCommandAnswersThatTheRuntimeIsNotReady) {
  CommandHarness harness;
  // The arguments are complete for each command, so the answer shows the missing runtime and not
  // an argument error. The package path need not exist, as the file is not what gets reported.
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"extension_snapshot", "{}"},
           {"remove_extension", R"({"id":"agent.codex","revision":0})"},
           {"preview_extension_install", R"({"path":"/nowhere.cvnx"})"}}) {
    CallRecord early = harness.call(name, arguments);
    EXPECT_EQ(early.json, R"({"code":"runtime_initializing","message":"Runtime is not ready",)"
                          R"("retryable":false})")
        << name;
  }
}

}  // namespace extension_commands_test
}  // namespace corvane::shell
