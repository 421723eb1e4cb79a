// The canonical texts the confirmation token is computed from keep every stored fact of a
// candidate, its library skill and the removal impact apart; and the decision error's codes.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "../../src/decisions/canonical_text.hpp"
#include "corvane/discovery/errors/discovery_error.hpp"
#include "corvane/lifecycle/removal/managed_releases.hpp"

namespace corvane::discovery {
namespace decision_records_test {

using detail::canonical_text;

// The common starting point: description, content hash, conflict and read issue stay unset, so
// that a test can set each of them as a change. Provider key and locator hold the same path on
// purpose of the comparison below.
CandidateItem sample_candidate() {
  CandidateItem candidate;
  StoredItem& item = candidate.item;
  item.id = "c1";
  item.source_id = "s1";
  item.source_provider_id = "local-directory";
  item.source_provider_key = "/home/u/skills";
  item.source_name = "skills";
  item.source_locator = "/home/u/skills";
  item.source_revision = "r1";
  item.source_provider_state = json::Object{{"version", 1}};
  item.source_metadata = json::Object{{"version", 1}};
  item.name = "writer";
  item.kind = "skill";
  item.relative_path = "writer";
  item.read_token = json::Object{{"version", 1}, {"relativePath", "writer"}};
  return candidate;
}

TEST(CanonicalTextTest, EveryFieldOfACandidateChangesItsText) {
  const CandidateItem base = sample_candidate();
  const CenterSnapshot center{"center-1", ContentKind::skill, "writer", "v2-abc", "c1"};
  // Some changes give two fields the same new value, such as \"/home/u/other\" for the provider
  // key and for the locator. Their texts differ only if the canonical text shows which field holds
  // the value.
  const std::vector<std::function<void(CandidateItem&)>> changes = {
      [](auto& c) { c.item.id = "c2"; },
      [](auto& c) { c.item.source_id = "s2"; },
      [](auto& c) { c.item.source_provider_id = "other"; },
      [](auto& c) { c.item.source_provider_key = "/home/u/other"; },
      [](auto& c) { c.item.source_name = "other"; },
      [](auto& c) { c.item.source_locator = "/home/u/other"; },
      [](auto& c) { c.item.source_revision = "r2"; },
      [](auto& c) {
        c.item.source_provider_state = json::Object{{"version", 2}};
      },
      [](auto& c) {
        // Only the number type changes, from the integer 1 to the double 1.0.
        c.item.source_metadata = json::Object{{"version", 1.0}};
      },
      [](auto& c) { c.item.name = "Writer"; },
      [](auto& c) { c.item.relative_path = "writer2"; },
      [](auto& c) { c.item.description = ""; },
      [](auto& c) { c.item.content_hash = "v2-abc"; },
      [](auto& c) {
        c.item.read_token = json::Object{{"version", 1}, {"relativePath", "x"}};
      },
      [](auto& c) { c.item.decision = Decision::ignored; },
      [&](auto& c) {
        // Captures by reference because it needs center, which is declared before the list and so
        // outlives it.
        c.conflict = DiscoveryConflict{"c1", "writer", "v2-def", center, {}};
      },
      [](auto& c) { c.name_conflict = true; },
      [](auto& c) {
        c.content_read_issue = ContentReadIssue{"network", true};
      },
  };
  std::set<std::string> texts{canonical_text(base)};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Starts from a fresh copy each time, so a text reflects one change and not the sum of those
    // before it.
    CandidateItem changed = base;
    changes[i](changed);
    // The set already holds the base text and the earlier ones, and insert reports false for a
    // duplicate. Each text must therefore differ from the base and from all texts before it.
    EXPECT_TRUE(texts.insert(canonical_text(changed)).second) << "change " << i;
  }
  // Absent and empty are apart; a conflict without relation writes None.
  CandidateItem described = base;
  described.item.description = "";
  EXPECT_NE(canonical_text(described).find("description: Some(\"\")"), std::string::npos);
  EXPECT_NE(canonical_text(base).find("description: None"), std::string::npos);
  EXPECT_EQ(canonical_text(DiscoveryConflict{"c1", "w", "h", center, std::nullopt}),
            "DiscoveryConflict { item_id: \"c1\", candidate_name: \"w\", candidate_hash: \"h\", "
            "existing: CenterSnapshot { id: \"center-1\", kind: Skill, name: \"writer\", "
            "artifact_hash: \"v2-abc\", origin_item_id: Some(\"c1\") }, relation: None }");
}

TEST(CanonicalTextTest, TextsAndJsonValuesCannotRunIntoEachOther) {
  // Each pair would look alike in a careless rendering: 1 and 1.0, a string and a number, a flat
  // and a nested array, or a quotation mark inside a value that seems to open a second member.
  const std::vector<std::pair<json::Value, json::Value>> apart = {
      {json::Value(1), json::Value(1.0)},
      {json::Value("1"), json::Value(1)},
      {json::Value(json::Array{1, 2}), json::Value(json::Array{json::Array{1, 2}})},
      {json::Value(json::Object{{"a", "b\", \"c"}}),
       json::Value(json::Object{{"a", "b"}, {"c", ""}})},
      {json::Value(nullptr), json::Value(false)},
  };
  for (const auto& [a, b] : apart) EXPECT_NE(canonical_text(a), canonical_text(b));
  EXPECT_EQ(canonical_text(DecisionChange{"a\"\\\n", Decision::managed}),
            "DecisionChange { item_id: \"a\\\"\\\\\\u{a}\", decision: Managed }");

  ContentRemovalImpact impact;
  impact.center_id = "c";
  impact.managed_entry_paths = {"/a", "/b"};
  ContentRemovalImpact moved = impact;
  // One path containing a comma against two paths: joined without quotes, both lists would read
  // /a, /b.
  moved.managed_entry_paths = {"/a, /b"};
  EXPECT_NE(canonical_text(impact), canonical_text(moved));
  moved = impact;
  moved.subagents = {{"s", "n", 1, {"codex"}}};
  EXPECT_NE(canonical_text(impact), canonical_text(moved));
}

TEST(DiscoveryErrorTest, EachVariantHasItsCode) {
  const CenterSnapshot center{"center-1", ContentKind::skill, "writer", "v2-abc", std::nullopt};
  // item_failed passes on the code it is given, which is why stale_candidate is both argument and
  // expectation. The other variants have a fixed code.
  const std::vector<std::pair<DiscoveryError, std::string>> codes = {
      {DiscoveryError::agent_extensions_inactive({"agent.codex"}), "agent_extension_inactive"},
      {DiscoveryError::confirmation_required(), "confirmation_required"},
      {DiscoveryError::preview_stale(), "preview_stale"},
      {DiscoveryError::item_failed("c1", "stale_candidate", "gone"), "stale_candidate"},
      {DiscoveryError::name_conflict({"c1", "w", "h", center, ConflictRelation::different}),
       "skill_name_conflict"},
      {DiscoveryError::batch_failed({{"a"}, "b", {"c"}}, "write failed"), "operation_failed"},
  };
  for (const auto& [error, code] : codes) EXPECT_EQ(error.code(), code);
  EXPECT_EQ(DiscoveryError::agent_extensions_inactive({"agent.codex", "agent.opencode"}).message(),
            "Inactive Agent extensions block this change: [\"agent.codex\", \"agent.opencode\"]");
  // The message names the existing entry, center-1 and writer, and not the candidate, whose name
  // here is w.
  EXPECT_EQ(DiscoveryError::name_conflict({"c1", "w", "h", center, ConflictRelation::different})
                .message(),
            "Skill name conflicts with center-1: writer");
  EXPECT_EQ(DiscoveryError::item_failed("c1", "stale_candidate", "gone").message(), "gone");
  EXPECT_EQ(conflict_relation_text(ConflictRelation::same), "same");
  // The lifecycle's removal failures as the library's errors.
  EXPECT_EQ(lifecycle::removal_failure_of("disk full").message(),
            "managed Skill removal failed [skill_removal_failed]: disk full");
  // With blocking extensions listed, the failure turns into the inactive extensions error and its
  // own text, blocked, is dropped.
  EXPECT_EQ(lifecycle::removal_failure_of("blocked", {"agent.codex"}).message(),
            DiscoveryError::agent_extensions_inactive({"agent.codex"}).message());
  // An empty second argument does not count as blocked and leaves the plain removal failure.
  EXPECT_EQ(lifecycle::removal_failure_of("x", {}).public_code(), "skill_removal_failed");
  EXPECT_EQ(conflict_relation_text(ConflictRelation::different), "different");
}

}  // namespace decision_records_test
}  // namespace corvane::discovery
