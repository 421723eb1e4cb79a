/*
 * Tests how one agent's candidates are searched, run and settled into found, not_found or
 * probe_failed. Tests put shell scripts, links and folders into "first" and "second", the two PATH
 * folders in that order, and probe() resolves names against them. Several tests rely on this
 * order: a bad entry in "first" must not stop a good one in "second" from being found.
 */
#include "corvane/agent_detection/agent_probe.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "corvane/agent_detection/program_search.hpp"
#include "test_support.hpp"

namespace corvane::agent_detection {
namespace agent_probe_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;
using testing::write_script;
using Kind = AgentProgramStatus::Kind;

class AgentProbeTest : public ::testing::Test {
 protected:
  AgentProgramStatus probe(const std::vector<std::string>& names) {
    return probe_agent_executable(host_, names, directories(), environment());
  }
  EnvironmentView environment() {
    return EnvironmentView::fixed(
        {{"PATH", (temp_ / "first").string() + ":" + (temp_ / "second").string()}});
  }
  // Built anew on each call from the same fixed PATH that the probe receives, so the search
  // folders and the environment agree.
  std::vector<std::string> directories() {
    return agent_search_directories(temp_ / "home", environment());
  }

  platform::ProcessOwner host_ = platform::create_process_host();
  TempFolder temp_;
};

TEST_F(AgentProbeTest, FindsAVersionedProgramAndRecordsWhatIdentifiesIt) {
  // Answers to "--version" alone and fails otherwise. The spaces before and the line breaks after
  // the version must be trimmed from the recorded text.
  auto program = write_script(temp_ / "second/claude",
                              "[ \"$1\" = --version ] && printf '  1.2.3 (Claude Code)\\n\\n' && "
                              "exit 0; exit 1");
  auto status = probe({"claude"});
  ASSERT_EQ(status.kind, Kind::found);
  const auto& found = *status.program;
  EXPECT_EQ(found.program, program.string());
  EXPECT_EQ(found.canonical_program, fs::canonical(program).string());
  EXPECT_EQ(found.version, "1.2.3 (Claude Code)");
  // The program's own folder is moved to the front of its PATH, although "first" precedes "second"
  // in the given environment.
  EXPECT_TRUE(found.path_env.starts_with((temp_ / "second").string() + ":"));
  EXPECT_EQ(found.size, fs::file_size(program));
  EXPECT_TRUE(found.modified.has_value());
}

TEST_F(AgentProbeTest, TheProgramRunsWithTheComputedPath) {
  // The script prints the PATH it was given as its version, so the two recorded fields must be
  // equal.
  write_script(temp_ / "first/codex", "printf '%s' \"$PATH\"");
  auto status = probe({"codex"});
  ASSERT_EQ(status.kind, Kind::found);
  EXPECT_EQ(status.program->version, status.program->path_env);
}

TEST_F(AgentProbeTest, ConfirmsByHelpOrStandardErrorWhenVersionDoesNotAnswer) {
  // In order: "--version" fails but "--help" succeeds, giving an empty version; empty standard
  // output falls back to standard error; 70000 bytes are too much, so "--help" has to confirm;
  // exactly 65536 bytes are still accepted, and zero bytes are not trimmed as white space.
  struct Case {
    std::string body;
    std::string version;
  } cases[] = {
      {"[ \"$1\" = --help ] && exit 0; exit 1", ""},
      {"echo 'v9 on stderr' >&2", "v9 on stderr"},
      {"[ \"$1\" = --help ] && exit 0; /usr/bin/head -c 70000 /dev/zero", ""},
      {"[ \"$1\" = --help ] && exit 0; /usr/bin/head -c 65536 /dev/zero && exit 0",
       std::string(65536, '\0')},
  };
  for (const auto& c : cases) {
    write_script(temp_ / "first/opencode", c.body);
    auto status = probe({"opencode"});
    ASSERT_EQ(status.kind, Kind::found) << c.body;
    EXPECT_EQ(status.program->version, c.version) << c.body;
  }
}

TEST_F(AgentProbeTest, SettlesAbsentAndUncertainCandidates) {
  fs::create_directories(temp_ / "first");
  fs::create_symlink(temp_ / "gone", temp_ / "first/dangling");
  fs::create_directories(temp_ / "first/folder");
  testing::write_file(temp_ / "first/plain", "not executable");
  write_script(temp_ / "first/failing", "exit 3");
  // not_found means that nothing runnable stands there: no entry, a folder, or a file without
  // execute permission. A dangling link, a program failing both runs, an empty list and names with
  // "_" or "." or no characters are uncertain and give probe_failed.
  struct Case {
    std::vector<std::string> names;
    Kind kind;
  } cases[] = {
      {{}, Kind::probe_failed},           {{"nothing-here"}, Kind::not_found},
      {{"folder"}, Kind::not_found},      {{"plain"}, Kind::not_found},
      {{"dangling"}, Kind::probe_failed}, {{"failing"}, Kind::probe_failed},
      {{"my_agent"}, Kind::probe_failed}, {{"agent.sh"}, Kind::probe_failed},
      {{""}, Kind::probe_failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe(c.names).kind, c.kind) << (c.names.empty() ? "(none)" : c.names[0]);
  }
}

TEST_F(AgentProbeTest, AFolderOrAnUncertainPathDoesNotHideALaterProgram) {
  fs::create_directories(temp_ / "first/claude");
  write_script(temp_ / "second/claude", "echo 2.0");
  auto status = probe({"claude"});
  ASSERT_EQ(status.kind, Kind::found);
  EXPECT_EQ(status.program->program, (temp_ / "second/claude").string());

  // The folder is empty, so a plain remove works; it must go before a link can take its name.
  fs::remove(temp_ / "first/claude");
  fs::create_symlink(temp_ / "gone", temp_ / "first/claude");
  status = probe({"claude"});
  ASSERT_EQ(status.kind, Kind::found);
  EXPECT_EQ(status.program->program, (temp_ / "second/claude").string());
}

TEST_F(AgentProbeTest, AProgramThatChangesDuringItsRunsIsNotTaken) {
  // Rewrites itself on every run, so the file is not the one first inspected.
  write_script(temp_ / "first/codex", "echo '# touched' >> \"$0\"; echo 1.0");
  // With no other candidate the doubt decides the result; once "second" has a steady program, that
  // one is taken.
  EXPECT_EQ(probe({"codex"}).kind, Kind::probe_failed);
  write_script(temp_ / "second/codex", "echo 1.0");
  auto status = probe({"codex"});
  ASSERT_EQ(status.kind, Kind::found);
  EXPECT_EQ(status.program->program, (temp_ / "second/codex").string());
}

TEST_F(AgentProbeTest, ALinkedProgramRecordsItsTarget) {
  auto target = write_script(temp_ / "real/claude-1.0", "echo 1.0");
  fs::create_directories(temp_ / "first");
  fs::create_symlink(target, temp_ / "first/claude");
  auto status = probe({"claude"});
  ASSERT_EQ(status.kind, Kind::found);
  // Both paths are kept: the link as it was found in the search folder, and the file it leads to.
  EXPECT_EQ(status.program->program, (temp_ / "first/claude").string());
  EXPECT_EQ(status.program->canonical_program, fs::canonical(target).string());
}

TEST_F(AgentProbeTest, AHangingProgramIsGivenUpWithinTheBudget) {
  // "exec" replaces the shell, so the hanging process is the one that was started and not a child
  // of it.
  write_script(temp_ / "first/openclaw", "exec /bin/sleep 60");
  auto start = std::chrono::steady_clock::now();
  auto status = probe({"openclaw"});
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status.kind, Kind::probe_failed);
  EXPECT_GE(elapsed, 7900ms);  // the repeat of "--version" takes what the first run left
  EXPECT_LT(elapsed, 12s);
  // Giving up must also end and collect the process, not just stop waiting for it.
  EXPECT_FALSE(platform::host_has_retained_children(host_));
}

}  // namespace agent_probe_test
}  // namespace corvane::agent_detection
