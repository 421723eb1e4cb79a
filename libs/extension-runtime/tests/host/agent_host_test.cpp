/*
 * Checks what the agent host functions answer for a given operation, permission set and path. A
 * fixture lays out a temporary home with a file under each root kind, one file outside the roots,
 * and a separate plugin folder. Tests build an ExtensionHostState from it and call the host
 * functions directly, without any guest, so operation and permissions are plain inputs. Paths are
 * resolved against the real file system, so files and links must exist before the call that looks
 * at them. Two tests change process-wide settings, the working directory and PATH, and put them
 * back before they end.
 */
#include "corvane/extension_runtime/host/agent_host.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "temp_home.hpp"

namespace corvane::extension_runtime::host {
namespace agent_host_test {

namespace fs = std::filesystem;
using testing::TempHome;
using P = Permission;

// A home with one file under each kind of root, one beside them and a plugin folder outside.
class AgentHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The contents differ from file to file, so an "ok:" answer also tells which file was really
    // read.
    skill = home.file(".claude/skills/a.txt", "skill");
    history = home.file(".claude/history/h.txt", "history");
    database = home.file(".db/s.sqlite", "db");
    top = home.file("top.txt", "top");
    plugin_file = plugin.file("p.txt", "plugin");
  }

  // Builds a new state on every call, so a test can hold several with different grants side by
  // side. SetUp has already run by then, so the root folders exist when prepare_agent_roots sees
  // them.
  ExtensionHostState state(std::string operation, PermissionSet permissions,
                           bool built_in = false) const {
    ExtensionHostState s;
    s.home = home.path();
    s.plugin_roots = {plugin.path()};
    // The three lists are relative to home and stay apart by kind: skill folders, history files,
    // history databases. The plugin folder is no part of them; it reaches the host through
    // plugin_roots.
    s.roots = prepare_agent_roots(home.text(), {".claude/skills"}, {".claude/history"}, {".db"});
    s.operation = std::move(operation);
    s.permissions = permissions;
    s.built_in = built_in;
    return s;
  }

  TempHome home;
  // A second temporary folder, not below home, so a grant that covers the whole home still leaves
  // it out.
  TempHome plugin;
  fs::path skill, history, database, top, plugin_file;
};

enum class Fn { path_kind, read_file, canonical_path };

// Turns three result types into one string so that a table row can hold any expected answer. A
// read of the skill file gives "ok:skill", a refused one "err:" and the reason; a canonical path
// gives "some:" and the path, or "none" with no reason. A path kind is passed on unchanged.
std::string ask(const ExtensionHostState& state, Fn fn, const fs::path& path) {
  switch (fn) {
    case Fn::path_kind:
      return host_path_kind(state, path.string());
    case Fn::read_file: {
      auto r = host_read_file(state, path.string());
      return r ? "ok:" + *r : "err:" + r.error();
    }
    case Fn::canonical_path: {
      auto r = host_canonical_path(state, path.string());
      return r ? "some:" + *r : "none";
    }
  }
  // The cases above all return, so only a value outside the enum would get here.
  return {};
}

// A refusal has two levels. When the operation or its permissions rule the call out, path-kind
// says "denied" and read-file "permission_denied". When the call is allowed but the path lies
// outside the roots, they say "missing" and "path_outside_grant", so a guest asking for the kind
// cannot tell a hidden file from an absent one. canonical-path says "none" for both.
TEST_F(AgentHostTest, GrantMatrix) {
  struct Row {
    const char* operation;
    PermissionSet permissions;
    bool built_in;
    Fn fn;
    // Points at a fixture member that SetUp has filled; the rows are used only while the fixture
    // lives.
    const fs::path* path;
    std::string expected;
  };
  // Used for operations that get no file access: with these six permissions held, a refusal can
  // only come from the operation.
  const PermissionSet all = {P::file_sources,   P::git_sources, P::history_files,
                             P::history_sqlite, P::cli_probe,   P::cli_invoke};
  // The expected text is the path as the fixture spells it, so this row needs the temporary home's
  // own path to be free of links.
  const std::string skill_text = "some:" + skill.string();
  const Row rows[] = {
      // skill-sources: file source roots and plugin roots.
      {"skill-sources", {P::file_sources}, false, Fn::path_kind, &skill, "file"},
      {"skill-sources", {P::file_sources}, false, Fn::read_file, &skill, "ok:skill"},
      {"skill-sources", {P::file_sources}, false, Fn::canonical_path, &skill, skill_text},
      {"skill-sources", {P::file_sources}, false, Fn::read_file, &plugin_file, "ok:plugin"},
      {"skill-sources", {P::file_sources}, false, Fn::path_kind, &plugin_file, "file"},
      {"skill-sources", {P::file_sources}, false, Fn::read_file, &top, "err:path_outside_grant"},
      {"skill-sources", {P::file_sources}, false, Fn::path_kind, &top, "missing"},
      {"skill-sources",
       {P::file_sources},
       false,
       Fn::read_file,
       &history,
       "err:path_outside_grant"},
      {"skill-sources", {P::history_files, P::cli_invoke}, false, Fn::path_kind, &skill, "denied"},
      {"skill-sources", {P::history_files}, false, Fn::read_file, &skill, "err:permission_denied"},
      {"skill-sources", {}, false, Fn::canonical_path, &skill, "none"},
      // subagent-plan: file source roots only.
      {"subagent-plan", {P::file_sources}, false, Fn::read_file, &skill, "ok:skill"},
      {"subagent-plan",
       {P::file_sources},
       false,
       Fn::read_file,
       &plugin_file,
       "err:path_outside_grant"},
      {"subagent-plan", {P::file_sources}, false, Fn::path_kind, &plugin_file, "missing"},
      // locate-history: history file roots for reading; path-kind over the granted kinds.
      {"locate-history", {P::history_files}, false, Fn::read_file, &history, "ok:history"},
      {"locate-history",
       {P::history_files},
       false,
       Fn::read_file,
       &database,
       "err:path_outside_grant"},
      {"locate-history", {P::history_files}, false, Fn::path_kind, &database, "missing"},
      {"locate-history",
       {P::history_files},
       false,
       Fn::read_file,
       &skill,
       "err:path_outside_grant"},
      {"locate-history", {P::history_sqlite}, false, Fn::path_kind, &database, "file"},
      {"locate-history", {P::history_sqlite}, false, Fn::path_kind, &history, "missing"},
      {"locate-history",
       {P::history_sqlite},
       false,
       Fn::read_file,
       &database,
       "err:permission_denied"},
      {"locate-history", {P::history_sqlite}, false, Fn::canonical_path, &database, "none"},
      {"locate-history",
       {P::history_files, P::history_sqlite},
       false,
       Fn::path_kind,
       &database,
       "file"},
      {"locate-history",
       {P::history_files, P::history_sqlite},
       false,
       Fn::path_kind,
       &history,
       "file"},
      {"locate-history",
       {P::history_files, P::history_sqlite},
       false,
       Fn::read_file,
       &database,
       "err:path_outside_grant"},
      {"locate-history", {P::file_sources}, false, Fn::path_kind, &history, "denied"},
      // Built-in extensions see the kind, never the contents, of any path while locating.
      {"locate-history", {P::history_sqlite}, true, Fn::path_kind, &top, "file"},
      {"locate-history", {P::history_sqlite}, true, Fn::path_kind, &plugin_file, "file"},
      {"locate-history", {P::history_sqlite}, true, Fn::read_file, &top, "err:permission_denied"},
      {"skill-sources", {P::file_sources}, true, Fn::path_kind, &top, "missing"},
      // invocation-plan: the kind of anything under home, with cli_invoke.
      {"invocation-plan", {P::cli_invoke}, false, Fn::path_kind, &top, "file"},
      {"invocation-plan", {P::cli_invoke}, false, Fn::path_kind, &plugin_file, "missing"},
      {"invocation-plan", {P::cli_invoke}, false, Fn::read_file, &top, "err:permission_denied"},
      {"invocation-plan", {P::cli_invoke}, false, Fn::canonical_path, &top, "none"},
      {"invocation-plan", {P::file_sources}, false, Fn::path_kind, &top, "denied"},
      // Every other export: nothing.
      {"identity", all, false, Fn::path_kind, &skill, "denied"},
      {"identity", all, false, Fn::read_file, &skill, "err:permission_denied"},
      {"identity", all, false, Fn::canonical_path, &skill, "none"},
      {"parse-result", all, true, Fn::path_kind, &history, "denied"},
      {"skill-target", all, false, Fn::read_file, &skill, "err:permission_denied"},
      {"safety-probe", all, false, Fn::path_kind, &top, "denied"},
  };
  for (const auto& row : rows) {
    auto s = state(row.operation, row.permissions, row.built_in);
    // The message prints fn as its position in the enum: 0 is path_kind, 1 read_file, 2
    // canonical_path.
    EXPECT_EQ(ask(s, row.fn, *row.path), row.expected)
        << row.operation << " fn " << static_cast<int>(row.fn) << " " << *row.path;
  }
}

TEST_F(AgentHostTest, PathFormsAndMissingFiles) {
  auto s = state("skill-sources", {P::file_sources});
  // read-file names the fault in the path, while path-kind folds it into "missing", the same word
  // it uses for a file that is not there.
  EXPECT_EQ(ask(s, Fn::read_file, "relative/a.txt"), "err:path_not_absolute");
  EXPECT_EQ(ask(s, Fn::path_kind, "relative/a.txt"), "missing");
  const fs::path missing = home / ".claude/skills/none.txt";
  // The path is inside a granted root, so the check lets it through and the system's own error
  // text comes back. Outside the roots the answer would be "path_outside_grant", whether the file
  // exists or not.
  EXPECT_EQ(ask(s, Fn::read_file, missing), "err:No such file or directory (os error 2)");
  EXPECT_EQ(ask(s, Fn::path_kind, missing), "missing");
  EXPECT_EQ(ask(s, Fn::canonical_path, missing), "none");
  // Given through "." and a doubled separator, the answer is the canonical form.
  EXPECT_EQ(ask(s, Fn::canonical_path, home.text() + "//.claude/./skills"),
            "some:" + (home / ".claude/skills").string());
  // A directory is not a file.
  EXPECT_EQ(ask(s, Fn::read_file, home / ".claude/skills"), "err:Is a directory (os error 21)");
  EXPECT_EQ(ask(s, Fn::path_kind, home / ".claude/skills"), "directory");
}

TEST_F(AgentHostTest, BuiltInsLearnNothingFromRelativePaths) {
  auto saved = fs::current_path();
  // With home as the working directory, "top.txt" does name an existing file, so "missing" below
  // must come from the path being relative and not from the file being absent.
  fs::current_path(home.path());
  auto built_in = state("locate-history", {P::history_sqlite}, true);
  EXPECT_EQ(ask(built_in, Fn::path_kind, "top.txt"), "missing");
  EXPECT_EQ(ask(built_in, Fn::path_kind, top), "file");
  // The working directory belongs to the whole process. EXPECT does not leave the test, so a
  // failed check above still gets here and later tests start from the old folder.
  fs::current_path(saved);
}

TEST_F(AgentHostTest, LinkInsideARootLeadingOutIsRefused) {
  home.link(".claude/skills/out", plugin.path());
  // subagent-plan is used because its grant leaves the plugin folder out. Under skill-sources the
  // link's target would itself lie in a granted root.
  auto s = state("subagent-plan", {P::file_sources});
  // The path as written is below the skill root; what is judged is where it leads once the link is
  // followed.
  EXPECT_EQ(ask(s, Fn::read_file, home / ".claude/skills/out/p.txt"), "err:path_outside_grant");
  EXPECT_EQ(ask(s, Fn::path_kind, home / ".claude/skills/out/p.txt"), "missing");
}

TEST_F(AgentHostTest, ReadFileStopsAtSixteenMebibytes) {
  auto s = state("skill-sources", {P::file_sources});
  auto at_limit = home.file(".claude/skills/limit.bin", "");
  // Growing the file by its size alone saves writing the content; the added bytes read as zeros.
  // The limit is inclusive: a file of exactly k_max_read_file_bytes is read whole, one byte more
  // is refused.
  fs::resize_file(at_limit, k_max_read_file_bytes);
  auto over = home.file(".claude/skills/over.bin", "");
  fs::resize_file(over, k_max_read_file_bytes + 1);
  auto read = host_read_file(s, at_limit.string());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), k_max_read_file_bytes);
  EXPECT_EQ(host_read_file(s, over.string()).error(), "file_too_large");
}

TEST_F(AgentHostTest, ReadOfACanonicalPathRefusesALinkSwappedIn) {
  // The path was canonical when checked; a link put in its place since must not be followed.
  auto swapped = home / ".claude/skills/swapped.txt";
  // Calling read_canonical_file directly skips the root check, which puts the test at the moment
  // between check and open. The link's target exists, so the refusal is not a missing file.
  fs::create_symlink(plugin_file, swapped);
  EXPECT_EQ(read_canonical_file(swapped, k_max_read_file_bytes).error(), "path_outside_grant");
  home.dir(".claude/skills/real");
  home.file(".claude/skills/real/f.txt", "inner");
  // The real folder has to move away first, because the link takes over its name. Through that
  // link real/p.txt does exist, as SetUp put p.txt in the plugin folder, and the last name in the
  // path is a plain file. Refusing links at the last name alone would therefore not be enough.
  fs::rename(home / ".claude/skills/real", home / ".claude/skills/moved");
  home.link(".claude/skills/real", plugin.path());
  home.file("p.txt", "x");
  // A link higher up: the descriptor no longer stands for the checked path.
  EXPECT_EQ(read_canonical_file(home / ".claude/skills/real/p.txt", k_max_read_file_bytes).error(),
            "path_outside_grant");
}

TEST_F(AgentHostTest, ListDirectorySortsNamesByBytesAndStopsAtTenThousand) {
  auto s = state("skill-sources", {P::file_sources});
  auto dir = home.dir(".claude/skills/list");
  for (const char* name : {"b", "B", "a", "\xC3\xA4"})
    home.file(".claude/skills/list/" + std::string(name));
  // The name ends in a byte that is not valid UTF-8. The listing must still be text, so the
  // expected answer has the replacement character U+FFFD in its place.
  home.file(std::string(".claude/skills/list/bad\xFF"));
  auto names = host_list_directory(s, dir.string());
  ASSERT_TRUE(names) << names.error();
  // Byte order puts "B" (0x42) before "a" (0x61), a name before longer ones that begin with it,
  // and names starting with a non-ASCII byte last.
  EXPECT_EQ(*names, (std::vector<std::string>{"B", "a", "b", "bad\xEF\xBF\xBD", "\xC3\xA4"}));
  EXPECT_EQ(host_list_directory(s, skill.string()).error(), "Not a directory (os error 20)");

  auto many = home.dir(".claude/skills/many");
  // The loop runs to 10000 inclusive and so makes 10001 files, one past the limit. The listing is
  // cut short, not refused. Each stream is a temporary that closes at once, so open files do not
  // pile up.
  for (int i = 0; i <= 10000; ++i) std::ofstream(many / std::to_string(i));
  auto listed = host_list_directory(s, many.string());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), k_max_listed_entries);
  EXPECT_EQ(host_list_directory(state("identity", {P::file_sources}), dir.string()).error(),
            "permission_denied");
}

TEST_F(AgentHostTest, ResolveCliSearchesPathForTheFullFileName) {
  TempHome bin1, bin2;
  // The program lies in the second folder, so the search has to go on past the first one.
  auto program = bin2.file("tool.sh", "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  bin1.file("plain", "not executable");
  bin2.file("plain", "not executable");
  const char* saved = std::getenv("PATH");
  // Copied before PATH is changed, since setenv may make the pointer from getenv invalid.
  std::string saved_path = saved ? saved : "";
  ::setenv("PATH", ("relative:" + bin1.text() + ":" + bin2.text()).c_str(), 1);
  // identity gets no file access at all, yet the search works: it hangs on cli_probe, not on the
  // operation.
  auto s = state("identity", {P::cli_probe});
  EXPECT_EQ(host_resolve_cli(s, "tool.sh"), program.string());
  // No ending is tried or added: "tool" does not find "tool.sh".
  EXPECT_EQ(host_resolve_cli(s, "tool"), std::nullopt);
  EXPECT_EQ(host_resolve_cli(s, "plain"), std::nullopt);
  EXPECT_EQ(host_resolve_cli(s, ""), std::nullopt);
  // A name with a slash or backslash is refused even where joining it to a folder could lead
  // somewhere; only bare file names are looked up.
  EXPECT_EQ(host_resolve_cli(s, "bin/tool.sh"), std::nullopt);
  EXPECT_EQ(host_resolve_cli(s, "a\\tool.sh"), std::nullopt);
  // Permission to invoke a program does not include permission to look for one.
  EXPECT_EQ(host_resolve_cli(state("identity", {P::cli_invoke}), "tool.sh"), std::nullopt);
  // The runtime's own program search takes the place of PATH when it gives one.
  s.program_lookup = [](std::string_view name) -> std::optional<std::string> {
    return "/opt/agents/" + std::string(name);
  };
  // The lookup's answer is handed on as it is, although this test puts no file there.
  EXPECT_EQ(host_resolve_cli(s, "claude"), "/opt/agents/claude");
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(host_platform(), "linux");
}

}  // namespace agent_host_test
}  // namespace corvane::extension_runtime::host
