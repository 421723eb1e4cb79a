// The records of a conflict exchange after a three-way merge of snapshots: the conflict, the
// user's choice, field-wise edits, and the preview values that show each side of a conflict.
//
// The compact writers give the forms that the resolution token hashes: no white space, members
// in the order listed here, JSON values carried with their object members in byte order.
// Conversions copy their input. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"

namespace corvane::sync_contracts {

using snapshot_format::SnapshotFile;

enum class SnapshotConflictKind : std::uint8_t {
  field,
  file,
  object_deleted_and_edited,
  invalid_references,
};

// "field", "file", "object_deleted_and_edited", "invalid_references".
std::string_view conflict_kind_text(SnapshotConflictKind kind);

struct SnapshotConflict {
  // The snapshot file in conflict.
  std::string path;
  // The place inside its JSON document, as a JSON pointer.
  std::string pointer;
  SnapshotConflictKind kind = SnapshotConflictKind::field;

  friend bool operator==(const SnapshotConflict&, const SnapshotConflict&) = default;
};

struct SnapshotJsonChange {
  struct Set {
    json::Value value;
    friend bool operator==(const Set&, const Set&) = default;
  };
  struct Remove {
    friend bool operator==(const Remove&, const Remove&) = default;
  };

  std::variant<Set, Remove> change;

  friend bool operator==(const SnapshotJsonChange&, const SnapshotJsonChange&) = default;
};

struct SnapshotConflictFieldEdit {
  SnapshotConflict location;
  SnapshotJsonChange change;

  friend bool operator==(const SnapshotConflictFieldEdit&,
                         const SnapshotConflictFieldEdit&) = default;
};

struct SnapshotConflictChoice {
  struct Base {
    friend bool operator==(const Base&, const Base&) = default;
  };
  struct Local {
    friend bool operator==(const Local&, const Local&) = default;
  };
  struct Remote {
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  struct Json {
    json::Value value;
    friend bool operator==(const Json&, const Json&) = default;
  };
  struct Delete {
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  struct Text {
    std::string value;
    bool executable = false;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Fields {
    std::vector<SnapshotConflictFieldEdit> edits;
    friend bool operator==(const Fields&, const Fields&) = default;
  };

  std::variant<Base, Local, Remote, Json, Delete, Text, Fields> choice;

  friend bool operator==(const SnapshotConflictChoice&, const SnapshotConflictChoice&) = default;
};

struct SnapshotConflictResolution {
  SnapshotConflict conflict;
  SnapshotConflictChoice choice;

  friend bool operator==(const SnapshotConflictResolution&,
                         const SnapshotConflictResolution&) = default;
};

// Compact writers; they only append.
void write_compact(std::string& out, const SnapshotConflict& conflict);
void write_compact(std::string& out, const SnapshotJsonChange& change);
void write_compact(std::string& out, const SnapshotConflictFieldEdit& edit);
void write_compact(std::string& out, const SnapshotConflictChoice& choice);
void write_compact(std::string& out, const SnapshotConflictResolution& resolution);

// One side of a merge conflict: an optional JSON value, an optional file, or a set of files by
// relative path.
using SnapshotMergeSide = std::variant<std::optional<json::Value>, std::optional<SnapshotFile>,
                                       std::map<std::string, SnapshotFile>>;

// How one side is shown to the user.
struct SnapshotConflictValue {
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct Json {
    json::Value value;
    friend bool operator==(const Json&, const Json&) = default;
  };
  // A file of valid UTF-8 without a NUL byte, shown as its text.
  struct Content {
    std::string content;
    bool executable = false;
    std::uint64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const Content&, const Content&) = default;
  };
  struct Binary {
    bool executable = false;
    std::uint64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  using File = std::variant<Content, Binary>;
  struct Object {
    // In byte order of the paths.
    std::vector<std::pair<std::string, File>> files;
    friend bool operator==(const Object&, const Object&) = default;
  };

  std::variant<Missing, Json, Content, Binary, Object> value;

  static SnapshotConflictValue from_side(const SnapshotMergeSide& side);
  static SnapshotConflictValue from_file(std::string_view bytes, bool executable);

  friend bool operator==(const SnapshotConflictValue&, const SnapshotConflictValue&) = default;
};

// A conflict as the merge hands it over: its place, its three sides, and the field-level
// entries related to it.
struct SnapshotMergeField {
  SnapshotConflict location;
  SnapshotMergeSide base;
  SnapshotMergeSide local;
  SnapshotMergeSide remote;
};

struct SnapshotMergeConflict {
  SnapshotConflict conflict;
  SnapshotMergeSide base;
  SnapshotMergeSide local;
  SnapshotMergeSide remote;
  std::vector<SnapshotMergeField> related;
};

// A conflict the merge has already decided, with the one side it took.
struct SnapshotMergeDecisionField {
  SnapshotConflict location;
  SnapshotMergeSide value;
};

struct SnapshotMergeDecision {
  SnapshotConflict conflict;
  SnapshotMergeSide value;
  std::vector<SnapshotMergeDecisionField> related;
};

struct SnapshotConflictFieldPreview {
  SnapshotConflict location;
  SnapshotConflictValue base;
  SnapshotConflictValue local;
  SnapshotConflictValue remote;

  friend bool operator==(const SnapshotConflictFieldPreview&,
                         const SnapshotConflictFieldPreview&) = default;
};

struct SnapshotConflictPreview {
  SnapshotConflict conflict;
  SnapshotConflictValue base;
  SnapshotConflictValue local;
  SnapshotConflictValue remote;
  std::vector<SnapshotConflictFieldPreview> related;

  static SnapshotConflictPreview from_conflict(const SnapshotMergeConflict& conflict);

  friend bool operator==(const SnapshotConflictPreview&, const SnapshotConflictPreview&) = default;
};

struct SnapshotDecisionFieldPreview {
  SnapshotConflict location;
  SnapshotConflictValue value;

  friend bool operator==(const SnapshotDecisionFieldPreview&,
                         const SnapshotDecisionFieldPreview&) = default;
};

struct SnapshotDecisionPreview {
  SnapshotConflict conflict;
  SnapshotConflictValue value;
  std::vector<SnapshotDecisionFieldPreview> related;

  static SnapshotDecisionPreview from_decision(const SnapshotMergeDecision& decision);

  friend bool operator==(const SnapshotDecisionPreview&, const SnapshotDecisionPreview&) = default;
};

}  // namespace corvane::sync_contracts
