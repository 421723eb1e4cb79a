// The records of the candidate decisions: a decision of a batch, a candidate with the facts the
// service computes afresh (its conflict with a same-name library skill, whether such a skill
// exists, why its content could not be read), the removals a batch would cause with their
// confirmation token, and the two resolutions of a same-name conflict.
//
// Plain values that own their texts; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/lifecycle/subagents/removal_impact.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::discovery {

using lifecycle::ContentRemovalImpact;
using lifecycle::RemovalSubagentReference;
using persistence::CenterSnapshot;
using persistence::ContentKind;
using persistence::Decision;
using persistence::StoredItem;
using persistence::UnmanagedDecision;

struct DecisionChange {
  std::string item_id;
  Decision decision = Decision::pending;

  friend bool operator==(const DecisionChange&, const DecisionChange&) = default;
};

enum class ConflictRelation { same, different };
// "same", "different"
std::string_view conflict_relation_text(ConflictRelation relation);

// A candidate whose name belongs to a library skill.
struct DiscoveryConflict {
  std::string item_id;
  std::string candidate_name;
  std::string candidate_hash;
  CenterSnapshot existing;
  // Same for identical content; the decision batch always reports different.
  std::optional<ConflictRelation> relation;

  friend bool operator==(const DiscoveryConflict&, const DiscoveryConflict&) = default;
};

// Why a candidate's content could not be read for the same-name comparison.
struct ContentReadIssue {
  std::string code;
  bool retryable = false;

  friend bool operator==(const ContentReadIssue&, const ContentReadIssue&) = default;
};

// A candidate as the decision store keeps it, with the three facts that are never stored: the
// snapshot computes them on every call, and a candidate read for a decision has none.
struct CandidateItem {
  StoredItem item;
  std::optional<DiscoveryConflict> conflict;
  // A library skill with the same name key exists (for a candidate that is not managed).
  bool name_conflict = false;
  std::optional<ContentReadIssue> content_read_issue;

  friend bool operator==(const CandidateItem&, const CandidateItem&) = default;
};

// A managed candidate that a batch would release, and what releasing its library skill takes.
struct DecisionRemoval {
  ContentRemovalImpact references;
  std::string item_id;
  std::string center_id;
  std::string name;
  ContentKind kind = ContentKind::skill;
  std::string source_id;
  std::string source_location;
  std::string relative_path;
  // Pending or ignored.
  Decision decision = Decision::pending;

  friend bool operator==(const DecisionRemoval&, const DecisionRemoval&) = default;
};

struct DecisionPreview {
  // 64 lowercase hexadecimal digits: the digest of everything the preview looked at.
  std::string confirmation;
  // In ascending item id order.
  std::vector<DecisionRemoval> removals;

  friend bool operator==(const DecisionPreview&, const DecisionPreview&) = default;
};

enum class ConflictResolution {
  // The library skill takes the candidate's content.
  use_current,
  // The candidate becomes a new library skill under a new name.
  rename,
};

}  // namespace corvane::discovery
