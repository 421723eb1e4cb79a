/*
 * Checks how home-relative names become root lists, how a path is admitted or refused against such
 * a list, and how an operation name together with a permission set decides read access. The path
 * tests build a temporary tree, prepare a state from it, then hand the resolver that state and one
 * of its root lists, and expect either the canonical path or an exact error text. Roots are fixed
 * when they are prepared, while the state's home is examined again on each resolve, so the order
 * of creating folders and preparing roots decides several results. The operation table at the end
 * touches no files.
 */
#include "corvane/extension_runtime/host/host_state.hpp"

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace corvane::extension_runtime::host {
namespace host_state_test {

namespace fs = std::filesystem;
using testing::TempHome;

// Root names are relative to the home, which has to exist by the time of this call for the roots
// to grant anything. Files and links may be added afterwards, since the path is resolved later.
ExtensionHostState state_for(const TempHome& home, std::string operation,
                             std::vector<std::string> file_roots = {".claude/skills"}) {
  ExtensionHostState state;
  state.home = home.path();
  state.roots = prepare_agent_roots(home.text(), file_roots, {".claude/history"}, {".db"});
  state.operation = std::move(operation);
  state.permissions = {Permission::file_sources, Permission::history_files};
  return state;
}

TEST(AgentRoots, JoinRootsToTheCanonicalHomeInManifestOrder) {
  TempHome home;
  home.dir("real");
  home.link("alias", home / "real");
  // None of the five names exists on disk, so only the home itself is resolved: `alias` turns into
  // `real`, and each name is appended to that.
  auto roots = prepare_agent_roots((home / "alias").string(), {"a", "b/c"}, {"h"}, {"s1", "s2"});
  EXPECT_EQ(roots.file_source_roots, (std::vector<fs::path>{home / "real/a", home / "real/b/c"}));
  // The SQLite names are listed here too, after the plain history name, so one list covers both
  // kinds.
  EXPECT_EQ(roots.history_roots,
            (std::vector<fs::path>{home / "real/h", home / "real/s1", home / "real/s2"}));
  EXPECT_EQ(roots.home_roots, (std::vector<fs::path>{home / "real"}));
  // A home that cannot be made canonical is used as given.
  auto missing = prepare_agent_roots("/no/such/home", {"a"}, {}, {});
  EXPECT_EQ(missing.file_source_roots, (std::vector<fs::path>{"/no/such/home/a"}));
  EXPECT_TRUE(missing.history_sqlite_roots.empty());
}

TEST(GrantedPath, ChecksFormThenCanonicalFormThenRoots) {
  TempHome home;
  auto inside = home.file(".claude/skills/one/SKILL.md");
  home.file("top.txt");
  auto state = state_for(home, "skill-sources");
  const auto& roots = state.roots.file_source_roots;

  // Equality holds only because the temporary home's own path is already canonical; a link in its
  // prefix would make the returned path differ.
  EXPECT_EQ(resolve_granted_path(state, inside.string(), roots, false), inside);
  EXPECT_EQ(resolve_granted_path(state, "relative/x", roots, false).error(), "path_not_absolute");
  EXPECT_EQ(resolve_granted_path(state, (home / "top.txt").string(), roots, false).error(),
            "path_outside_grant");
  // A missing file below a granted root gives the system's own error text, not a grant error, and
  // the wording is compared exactly.
  EXPECT_EQ(
      resolve_granted_path(state, (home / ".claude/skills/none").string(), roots, false).error(),
      "No such file or directory (os error 2)");
  // The root itself is inside the grant.
  EXPECT_TRUE(resolve_granted_path(state, (home / ".claude/skills").string(), roots, false));
}

TEST(GrantedPath, DecidesOnTheCanonicalFormOfLinks) {
  TempHome home;
  TempHome elsewhere;
  auto secret = elsewhere.file("secret.txt");
  home.dir(".claude/skills");
  home.link(".claude/skills/out", elsewhere.path());
  auto target = home.file("notes/skill.md");
  auto state = state_for(home, "skill-sources", {".claude/skills", "notes"});
  const auto& roots = state.roots.file_source_roots;
  // As text this path starts with a granted root, but it resolves into the other temporary folder,
  // so a comparison of the raw path would wrongly admit it.
  EXPECT_EQ(
      resolve_granted_path(state, (home / ".claude/skills/out/secret.txt").string(), roots, false)
          .error(),
      "path_outside_grant");
  // A link outside the roots that leads into one is admitted.
  home.link("shortcut.md", target);
  // The result is the link's target, not the name passed in, so a caller goes on with the path
  // that was checked.
  EXPECT_EQ(resolve_granted_path(state, (home / "shortcut.md").string(), roots, false), target);
  (void)secret;
}

TEST(GrantedPath, PluginRootsAdmitPathsOutsideHomeOnlyWhenAsked) {
  TempHome home;
  TempHome plugin;
  auto skill = plugin.file("skills/p/SKILL.md");
  auto state = state_for(home, "skill-sources");
  state.plugin_roots = {plugin.path()};
  const auto& roots = state.roots.file_source_roots;
  // The last argument adds the plugin roots to the list passed in. The next call differs in that
  // flag alone and is refused.
  EXPECT_EQ(resolve_granted_path(state, skill.string(), roots, true), skill);
  EXPECT_EQ(resolve_granted_path(state, skill.string(), roots, false).error(),
            "path_outside_grant");
}

TEST(GrantedPath, ComparesComponentsExactly) {
  TempHome home;
  auto file = home.file(".claude/skills/x");
  home.file(".claude/skills-extra/x");
  // The root differs from the real folder only in the case of one letter, which is enough to
  // refuse the file.
  auto state = state_for(home, "skill-sources", {".Claude/skills"});
  EXPECT_EQ(
      resolve_granted_path(state, file.string(), state.roots.file_source_roots, false).error(),
      "path_outside_grant");
  auto sibling = state_for(home, "skill-sources", {".claude/skills"});
  // `skills-extra` begins with the characters of `skills`, so a plain string prefix test would let
  // it through; whole components have to match.
  EXPECT_EQ(resolve_granted_path(sibling, (home / ".claude/skills-extra/x").string(),
                                 sibling.roots.file_source_roots, false)
                .error(),
            "path_outside_grant");
  // A C string call would stop at the NUL and see only the granted file before it. The full string
  // is refused instead, with an error of its own.
  EXPECT_EQ(resolve_granted_path(sibling, file.string() + std::string(1, '\0') + "/etc",
                                 sibling.roots.file_source_roots, false)
                .error(),
            "paths passed to the system cannot contain NULs");
}

TEST(GrantedPath, HomeThatCannotBeMadeCanonicalRefusesEveryPath) {
  TempHome home;
  auto file = home.file(".claude/skills/x");
  auto state = state_for(home, "skill-sources");
  // The roots were prepared from a home that exists, and the file is still there, so the failure
  // comes from resolving this field during the call.
  state.home = home / "gone";
  EXPECT_EQ(
      resolve_granted_path(state, file.string(), state.roots.file_source_roots, false).error(),
      "No such file or directory (os error 2)");
}

// Roots built on a home folder that could not be made canonical stay unusable for the whole
// life of the loaded extension, even once that folder exists.
TEST(GrantedPath, HomeThatCouldNotBeMadeCanonicalAtLoadGrantsNothingLater) {
  TempHome parent;
  // Only a name so far: the folder must stay absent until the roots have been prepared, and
  // creating the file below brings it into being.
  const fs::path home = parent / "home";
  ExtensionHostState state;
  state.home = home;
  state.roots = prepare_agent_roots(home.string(), {".claude/skills"}, {}, {".db"});
  state.operation = "skill-sources";
  state.permissions = {Permission::file_sources};
  auto file = parent.file("home/.claude/skills/x");
  auto database = parent.file("home/.db/h.sqlite");
  // A root built on a missing home keeps the path as given, so here its text matches the file's
  // parent folder. The refusal therefore can't rest on comparing paths alone.
  EXPECT_EQ(
      resolve_granted_path(state, file.string(), state.roots.file_source_roots, false).error(),
      "path_outside_grant");
  EXPECT_EQ(resolve_granted_path(state, database.string(), state.roots.history_sqlite_roots, false)
                .error(),
            "path_outside_grant");
  EXPECT_EQ(resolve_granted_path(state, file.string(), state.roots.home_roots, false).error(),
            "path_outside_grant");
  // Plugin roots do not hang on the home folder.
  state.plugin_roots = {home / ".claude"};
  EXPECT_TRUE(resolve_granted_path(state, file.string(), state.roots.file_source_roots, true));
  // Prepared once the folder exists, the same roots grant.
  state.roots = prepare_agent_roots(home.string(), {".claude/skills"}, {}, {".db"});
  EXPECT_TRUE(resolve_granted_path(state, file.string(), state.roots.file_source_roots, false));
}

TEST(GrantedPath, EmptyRootListGrantsNothing) {
  TempHome home;
  auto file = home.file(".db/history.sqlite");
  auto state = state_for(home, "locate-history");
  // Replaces the helper's roots, which would have covered `.db`. An empty list means no access,
  // not unrestricted access.
  state.roots = prepare_agent_roots(home.text(), {}, {}, {});
  EXPECT_EQ(
      resolve_granted_path(state, file.string(), state.roots.history_sqlite_roots, false).error(),
      "path_outside_grant");
}

TEST(OperationGrant, FollowsTheExportAndItsPermission) {
  struct Case {
    const char* operation;
    PermissionSet permissions;
    bool granted;
  };
  // Both halves must fit: `invocation-plan` is refused although it holds `file_sources`, and
  // `locate-history` needs `history_files`, as `history_sqlite` alone gives no read grant here.
  // Operation names are matched with their case.
  const Case cases[] = {
      {"skill-sources", {Permission::file_sources}, true},
      {"subagent-plan", {Permission::file_sources}, true},
      {"locate-history", {Permission::history_files}, true},
      {"locate-history", {Permission::history_sqlite}, false},
      {"locate-history", {Permission::file_sources}, false},
      {"skill-sources", {Permission::history_files}, false},
      {"invocation-plan", {Permission::cli_invoke, Permission::file_sources}, false},
      {"identity", {Permission::file_sources, Permission::history_files}, false},
      {"Skill-sources", {Permission::file_sources}, false},
  };
  for (const auto& c : cases) {
    // Home and roots stay at their defaults, so the answer depends on the operation and
    // permissions alone.
    ExtensionHostState state;
    state.operation = c.operation;
    state.permissions = c.permissions;
    EXPECT_EQ(operation_has_read_grant(state), c.granted) << c.operation;
  }
}

}  // namespace host_state_test
}  // namespace corvane::extension_runtime::host
