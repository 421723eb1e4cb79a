/*
 * Checks the value rules around subagent installations: names fold into member keys, keys resolve
 * against the available names, installations are filtered and turned into removals, and file
 * changes are keyed and ordered. Each test builds its own values and shares no state with the
 * others, so they can run in any order. The file change map and the key comparison belong
 * together: two spellings of a path share one map entry only while the comparison puts neither
 * before the other.
 */
#include "corvane/content_contracts/subagent_contracts.hpp"

#include <gtest/gtest.h>

#include "corvane/content_contracts/portable_source.hpp"

namespace corvane::content_contracts {
namespace subagent_contracts_test {

// Revision, home path and files are fixed, so two results differ only in the ids passed in.
SubagentInstallation installation(std::string subagent, std::string agent) {
  SubagentInstallation value;
  value.subagent_id = std::move(subagent);
  value.agent_id = std::move(agent);
  value.revision = 3;
  value.home_path = "/home/dev";
  value.files = {{".codex/agents/a.toml", NativeConfigContent::whole_text("x = 1\n")}};
  return value;
}

TEST(SubagentMemberKeys, FoldsDuplicatesAndSorts) {
  // Four of the six names differ only in case, outer spaces or non-ASCII bytes and fold to "pdf",
  // which leaves three keys.
  const std::vector<std::string> names = {
      "Zeta", "pdf", "PDF", " pdf ", "P\xEF\xBC\xA4\xEF\xBC\xA6", "alpha"};
  EXPECT_EQ(subagent_member_keys(names), (MemberKeySet{"alpha", "pdf", "zeta"}));
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  EXPECT_EQ(subagent_member_keys(reversed), subagent_member_keys(names));
  EXPECT_TRUE(subagent_member_keys({}).empty());
}

TEST(ResolveSubagentMembers, NeedsEveryMemberAvailable) {
  const std::vector<std::string> available = {"PDF Reader", "Alpha"};
  const std::vector<std::string> wanted = {"alpha", "pdf reader"};
  // Both sides are compared as keys, so "PDF Reader" satisfies "pdf reader"; the result holds the
  // keys, not the available spellings.
  auto members = resolve_subagent_members(subagent_member_keys(wanted), available);
  ASSERT_TRUE(members.has_value());
  EXPECT_EQ(*members, (std::vector<NameKey>{"alpha", "pdf reader"}));

  // One missing member refuses the whole request, even though "alpha" is available, and with the
  // same error as when all are missing.
  for (const std::vector<std::string>& request :
       {std::vector<std::string>{"alpha", "missing"}, std::vector<std::string>{"x", "y", "z"}}) {
    auto result = resolve_subagent_members(subagent_member_keys(request), available);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "subagent_member_unavailable");
  }
  // An empty request succeeds with an empty list even when nothing is available.
  auto none = resolve_subagent_members(subagent_member_keys({}), {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(SubagentInstallations, SelectsAndRemovesOnlyThatSubagent) {
  // The "s2" entry sits between the two "s1" entries, so the result shows both the filtering and
  // the kept input order.
  const std::vector<SubagentInstallation> all = {
      installation("s1", "codex"), installation("s2", "codex"), installation("s1", "claude-code")};
  auto mine = installations_of_subagent(all, "s1");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0], all[0]);
  EXPECT_EQ(mine[1], all[2]);
  EXPECT_TRUE(installations_of_subagent(all, "s3").empty());

  // The list starts with an addition (no before), which must stay at index 0 because removals are
  // appended after it.
  std::vector<SubagentInstallationChange> changes = {{std::nullopt, all[1]}};
  append_installation_removals(changes, all, "s3");
  EXPECT_EQ(changes.size(), 1u);
  append_installation_removals(changes, all, "s1");
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1].before, all[0]);
  EXPECT_EQ(changes[1].after, std::nullopt);
  EXPECT_EQ(changes[2].before, all[2]);
}

TEST(FileChanges, AreKeyedByPathThenEntryKeys) {
  FileChangeMap map;
  const SubagentInstallation owner = installation("s1", "opencode");
  const NativeConfigFile entry_a{"cfg/opencode.json",
                                 NativeConfigContent::json_entry({"agent"}, json::Value("a"))};
  const NativeConfigFile entry_ab{"cfg/opencode.json",
                                  NativeConfigContent::json_entry({"agent", "b"}, json::Value(1))};
  const NativeConfigFile whole{"cfg/opencode.json", NativeConfigContent::whole_text("{}")};
  const NativeConfigFile same_path_spelled_otherwise{
      "cfg//./opencode.json/", NativeConfigContent::json_entry({"agent"}, json::Value("b"))};
  const NativeConfigFile earlier{"Cfg/z.json", NativeConfigContent::whole_text("")};

  // Entries are created out of key order, so the order checked below cannot come from insertion.
  file_change_entry(map, owner, entry_ab).after = entry_ab.content;
  // This reference is held while a later call inserts another entry, so insertion must not move
  // existing elements.
  FileChange& first = file_change_entry(map, owner, entry_a);
  first.before = entry_a.content;
  file_change_entry(map, owner, whole).text = "{}";
  // The differently spelled path finds the existing entry, and the lookup leaves its stored before
  // value alone although this content is "b".
  FileChange& again = file_change_entry(map, owner, same_path_spelled_otherwise);
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.before, entry_a.content);
  file_change_entry(map, owner, earlier);

  // Five calls made four entries, as two of them shared a key.
  const auto ordered = file_changes_in_key_order(std::move(map));
  ASSERT_EQ(ordered.size(), 4u);
  EXPECT_EQ(ordered[0].file_path, "Cfg/z.json");  // "C" sorts before "c"
  EXPECT_EQ(ordered[1].text, "{}");               // the whole text: no keys
  EXPECT_EQ(ordered[2].before, entry_a.content);  // (agent)
  EXPECT_EQ(ordered[3].after, entry_ab.content);  // (agent, b)
  // The home path was never set here; the entry took it from the owner.
  EXPECT_EQ(ordered[1].home_path, "/home/dev");
  EXPECT_EQ(ordered[3].before, std::nullopt);
}

TEST(FileChangeKeyLess, ComparesPathsByComponents) {
  FileChangeKeyLess less;
  auto key = [](std::string path) { return FileChangeKey{std::move(path), {}}; };
  EXPECT_TRUE(less(key("/z"), key("a")));     // the root sorts first
  EXPECT_TRUE(less(key("a/b"), key("a-b")));  // "a" < "a-b" component-wise, not "/" vs "-"
  EXPECT_TRUE(less(key("a"), key("a/b")));
  // False in both directions means equivalent, which is what makes the map treat the two spellings
  // as one key.
  EXPECT_FALSE(less(key("a/b"), key("a//b/")));
  EXPECT_FALSE(less(key("a//b/"), key("a/b")));
  // An inner "." is skipped; if it counted as a component, it would sort before "b" and this would
  // be true.
  EXPECT_FALSE(less(key("a/./b"), key("a/b")));
  EXPECT_TRUE(less(key("./a"), key("a")));  // a leading "." counts
}

TEST(NewEntryIssue, MarksAnExistingEntry) {
  // The revision comes back as the last field and the final argument as the fourth, while the
  // third is true in both cases.
  EXPECT_EQ(new_entry_issue(3, "target_occupied", {1, 2}, false),
            (SkillEntryIssue{{1, 2}, "target_occupied", true, false, 3}));
  EXPECT_EQ(new_entry_issue(2, "entry_outdated", {0, 1}, true),
            (SkillEntryIssue{{0, 1}, "entry_outdated", true, true, 2}));
}

TEST(PortableSource, CopiesBetweenObjectAndConfiguration) {
  PortableSourceConfiguration configuration;
  configuration.configuration_version = 1;
  configuration.locator.value = PortableLocator::ProviderResource{"bundle"};
  configuration.configuration = json::Object{{"entries", json::Value(json::Array{})}};

  SourceObject object = portable_source_object(configuration, "bundled-skills", "Built-in");
  EXPECT_EQ(object.provider_id, "bundled-skills");
  EXPECT_EQ(object.name, "Built-in");
  EXPECT_EQ(object.configuration_version, 1u);
  EXPECT_EQ(object.locator, configuration.locator);
  EXPECT_EQ(object.configuration, configuration.configuration);
  // The provider id and name are not part of the configuration, so copying back drops them and
  // gives an equal value.
  EXPECT_EQ(clone_portable_configuration(object), configuration);
}

}  // namespace subagent_contracts_test
}  // namespace corvane::content_contracts
