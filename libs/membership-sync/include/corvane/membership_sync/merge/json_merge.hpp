// Three-way merge of the JSON documents of a snapshot, value by value.
//
// Changes to different keys combine; a value changed on one side only takes that side's value;
// a value deleted on one side and unchanged on the other goes; the arrays at the set pointers
// ("/skills", "/origins", "/emptyDirectories", top-level keys) are merged element by element
// (an element either side added survives, a removal on either side wins), sorted by their
// compact text and freed of duplicates. Every place where the two sides really disagree is
// appended to the caller's list as a field conflict {path, pointer, field} and left out of the
// merged value, for the conflict resolution to fill in. Values compare by JSON value equality,
// so 1 and 1.0 differ.
//
// Recursion follows the nesting of the documents, which the strict reader limits to 127 levels.
// Pure function; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/membership_sync/merge/conflict_records.hpp"

namespace corvane::membership_sync {

// True for exactly "/skills", "/origins" and "/emptyDirectories".
bool is_set_pointer(std::string_view pointer);

// The merged value at `pointer` of the document at `path`, or none when the place is to hold
// no value (deleted on a side, or in conflict). Absent arguments are values the side lacks.
std::optional<json::Value> merge_json_documents(std::string_view path, std::string_view pointer,
                                                const json::Value* base, const json::Value* local,
                                                const json::Value* remote,
                                                std::vector<SnapshotConflict>& conflicts);

}  // namespace corvane::membership_sync
