/*
 * Checks the value-by-value merge of JSON documents and the helpers around it against small
 * inputs. Each document case is written as text, parsed, merged with an empty conflict list and
 * compared twice: the merged document by its compact text, the conflicts by their pointers. The
 * later tests call the array merge, the filter for conflicts that still lack a resolution and the
 * JSON pointer functions directly. The tests share no state.
 */
#include "corvane/membership_sync/merge/json_merge.hpp"

#include <gtest/gtest.h>

#include "corvane/json/document.hpp"
#include "corvane/json/write.hpp"
#include "corvane/membership_sync/merge/array_merge.hpp"
#include "corvane/membership_sync/merge/json_pointer.hpp"

namespace corvane::membership_sync {
namespace json_merge_test {

using Kind = SnapshotConflictKind;

std::optional<json::Value> parse(const char* text) {
  // Null stands for a document that side does not have, which differs from a document holding {}.
  // Text that does not parse fails the test and then also counts as absent.
  if (text == nullptr) return std::nullopt;
  auto value = json::decode_strict_document(text);
  EXPECT_TRUE(value) << text;
  return value ? std::optional<json::Value>(*value) : std::nullopt;
}

// A null base, local or remote means that the document is absent there. conflict_pointers must
// list the conflicts in the order in which the merge reports them.
struct JsonCase {
  std::string name;
  const char* base;
  const char* local;
  const char* remote;
  // The merged document's compact text; null: nothing merged.
  const char* merged;
  std::vector<std::string> conflict_pointers;
};

class JsonMergeTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonMergeTest, MergesValueByValue) {
  const JsonCase& c = GetParam();
  auto base = parse(c.base), local = parse(c.local), remote = parse(c.remote);
  std::vector<SnapshotConflict> conflicts;
  auto merged =
      merge_json_documents("doc.json", "", base ? &*base : nullptr, local ? &*local : nullptr,
                           remote ? &*remote : nullptr, conflicts);
  // No value comes back when both sides deleted the document and also when the roots themselves
  // conflict; the conflict list tells the two apart.
  if (c.merged == nullptr) {
    EXPECT_EQ(merged, std::nullopt);
  } else {
    ASSERT_TRUE(merged);
    EXPECT_EQ(json::to_compact_string(*merged), c.merged);
  }
  std::vector<SnapshotConflict> expected;
  for (const std::string& pointer : c.conflict_pointers) {
    expected.push_back({"doc.json", pointer, Kind::field});
  }
  EXPECT_EQ(conflicts, expected);
}

// A key in conflict is left out while the rest still merges: BothChangeOneKey keeps only k. Arrays
// under skills, origins and emptyDirectories merge as sets at the top level; the array under list,
// and skills inside o, conflict when both sides change them. In SkillsAreASet a is held by both
// and stays, b is gone remotely and goes, c is new and stays. Sets come out sorted and without
// duplicates: [b,a,b] and [c,a] give [a,b,c]. 1 and 1.0 are different values.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonMergeTest,
    ::testing::Values(
        JsonCase{"ChangesToDifferentKeysCombine",
                 R"({"a":1,"b":1})",
                 R"({"a":2,"b":1})",
                 R"({"a":1,"b":2})",
                 R"({"a":2,"b":2})",
                 {}},
        JsonCase{"BothChangeOneKey",
                 R"({"a":1,"k":0})",
                 R"({"a":2,"k":0})",
                 R"({"a":3,"k":0})",
                 R"({"k":0})",
                 {"/a"}},
        JsonCase{
            "DeletedOnOneSideChangedOnTheOther", R"({"a":1})", R"({})", R"({"a":2})", "{}", {"/a"}},
        JsonCase{"DeletedOnOneSideUnchangedOnTheOther",
                 R"({"a":1,"b":0})",
                 R"({"b":0})",
                 R"({"a":1,"b":1})",
                 R"({"b":1})",
                 {}},
        JsonCase{"KeysOnlyTheBaseHeldVanish",
                 R"({"gone":1,"x":1})",
                 R"({"x":2})",
                 R"({"x":1,"y":1})",
                 R"({"x":2,"y":1})",
                 {}},
        JsonCase{"NestedConflictsAreAddressedByPointer",
                 R"({"o":{"p":{"q":1}}})",
                 R"({"o":{"p":{"q":2}}})",
                 R"({"o":{"p":{"q":3}}})",
                 R"({"o":{"p":{}}})",
                 {"/o/p/q"}},
        JsonCase{"KeysWithSlashAndTildeAreEscaped",
                 R"({})",
                 R"({"a/b~c":1})",
                 R"({"a/b~c":2})",
                 "{}",
                 {"/a~1b~0c"}},
        JsonCase{"SkillsAreASet",
                 R"({"skills":["a","b"]})",
                 R"({"skills":["a","b","c"]})",
                 R"({"skills":["a"]})",
                 R"({"skills":["a","c"]})",
                 {}},
        JsonCase{"OriginsAndEmptyDirectoriesAreSets",
                 R"({"emptyDirectories":["x"],"origins":[]})",
                 R"({"emptyDirectories":["x","z"],"origins":[{"b":1}]})",
                 R"({"emptyDirectories":["y"],"origins":[{"a":1}]})",
                 R"({"emptyDirectories":["y","z"],"origins":[{"a":1},{"b":1}]})",
                 {}},
        JsonCase{"OtherArraysConflict",
                 R"({"list":["a","b"]})",
                 R"({"list":["a","b","c"]})",
                 R"({"list":["a"]})",
                 R"({})",
                 {"/list"}},
        JsonCase{"ASetDeeperDownIsNoSet",
                 R"({"o":{"skills":[1]}})",
                 R"({"o":{"skills":[1,2]}})",
                 R"({"o":{"skills":[]}})",
                 R"({"o":{}})",
                 {"/o/skills"}},
        JsonCase{"SetsWithoutABaseJoin",
                 R"({})",
                 R"({"skills":["b","a","b"]})",
                 R"({"skills":["c","a"]})",
                 R"({"skills":["a","b","c"]})",
                 {}},
        JsonCase{"OneAndOnePointZeroAreTwoElements",
                 nullptr,
                 R"({"skills":[1.0]})",
                 R"({"skills":[1]})",
                 R"({"skills":[1,1.0]})",
                 {}},
        JsonCase{"OneAndOnePointZeroDiffer",
                 R"({"n":0})",
                 R"({"n":1})",
                 R"({"n":1.0})",
                 R"({})",
                 {"/n"}},
        JsonCase{
            "DifferentWholeDocumentsConflict", R"("base")", R"(["l"])", R"(["r"])", nullptr, {""}},
        JsonCase{"AddedOnOneSideOnly", nullptr, R"({"a":1})", nullptr, R"({"a":1})", {}},
        JsonCase{"DeletedOnBothSides", R"({"a":1})", nullptr, nullptr, nullptr, {}}),
    [](const auto& info) { return info.param.name; });

TEST(ArrayMerge, KeepsWhatEitherSideAddedAndWhatBothStillHold) {
  auto values = [](std::initializer_list<json::Value> list) {
    return std::vector<json::Value>(list);
  };
  struct Case {
    std::vector<json::Value> base, left, right, kept;
  };
  // The result is what survives of left, then what survives of right, neither sorted nor freed of
  // duplicates. In the first case left keeps a (right has it) and c (not in the base) but loses b,
  // then right adds its own a: a, c, a.
  const std::vector<Case> cases = {
      {values({"a", "b"}), values({"a", "b", "c"}), values({"a"}), values({"a", "c", "a"})},
      {{}, values({"x", "x"}), values({"y"}), values({"x", "x", "y"})},
      // A base element only one side still holds goes, on either side.
      {values({"a"}), values({"a"}), {}, {}},
      {values({"a"}), {}, values({"a"}), {}},
      {values({1}), values({1.0}), values({1}), values({1.0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_array_elements(c.base, c.left, c.right), c.kept);
  }
}

TEST(UnresolvedConflicts, ListsTheConflictsNoResolutionNames) {
  const SnapshotConflict x{"a.json", "/x", Kind::field};
  const SnapshotConflict y{"a.json", "/y", Kind::field};
  auto resolve = [](SnapshotConflict conflict) {
    return SnapshotConflictResolution{std::move(conflict), {SnapshotConflictChoice::Base{}}};
  };
  const std::vector<SnapshotConflict> both = {x, y};
  EXPECT_EQ(unresolved_conflicts(both, std::vector{resolve(y)}), std::vector{x});
  // The order of the resolutions does not matter, and the next check adds one for a conflict not
  // in the list, which changes nothing.
  EXPECT_TRUE(unresolved_conflicts(both, std::vector{resolve(y), resolve(x)}).empty());
  EXPECT_TRUE(unresolved_conflicts(
                  both, std::vector{resolve(x), resolve(y), resolve({"b", "", Kind::file})})
                  .empty());
  // Same place, another kind: a different conflict.
  EXPECT_EQ(
      unresolved_conflicts(both, std::vector{resolve({"a.json", "/x", Kind::file}), resolve(y)}),
      std::vector{x});
}

TEST(JsonPointer, EscapesAndFindsByRfc6901) {
  EXPECT_EQ(escape_pointer_token("a/b~c"), "a~1b~0c");
  EXPECT_EQ(unescape_pointer_token("a~1b"), "a/b");
  // What unescaping yields must not be unescaped again: ~01 gives ~1, and turning ~0 into ~ first
  // would go on to make it a slash.
  EXPECT_EQ(unescape_pointer_token("a~01"), "a~1");
  const json::Value document = *json::decode_strict_document(R"({"a":{"b/c":[10,{"d":1}]},"":2})");
  EXPECT_EQ(*find_json_pointer(document, ""), document);
  EXPECT_EQ(*find_json_pointer(document, "/a/b~1c/0"), json::Value(10));
  EXPECT_EQ(*find_json_pointer(document, "/a/b~1c/1/d"), json::Value(1));
  // A single slash names the member with the empty key; the root is the empty pointer.
  EXPECT_EQ(*find_json_pointer(document, "/"), json::Value(2));
  // In order: no leading slash, an unknown key, an index past the two elements, an index with a
  // leading zero, the dash for the place after the last element, and a step into the number 10.
  for (const char* missing : {"a", "/x", "/a/b~1c/2", "/a/b~1c/01", "/a/b~1c/-", "/a/b~1c/0/d"}) {
    EXPECT_EQ(find_json_pointer(document, missing), nullptr) << missing;
  }
}

}  // namespace json_merge_test
}  // namespace corvane::membership_sync
