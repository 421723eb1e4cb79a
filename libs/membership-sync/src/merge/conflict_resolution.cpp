/*
 * Applies a caller's answers to the conflicts of a three-way snapshot merge and reports what is
 * still open. Answers to merge conflicts go into the merged files first; only when none of those
 * is left open are reference conflicts looked for in the result and answered. A conflict is a
 * path, a pointer and a kind, and its value is a JSON value, a file or a whole directory tree,
 * read from a side and written back by matching functions. Previewing and applying both go through
 * resolve_snapshot_conflicts, so they see the same outcome for the same input.
 */
#include "corvane/membership_sync/merge/conflict_resolution.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "corvane/membership_sync/merge/array_merge.hpp"
#include "corvane/membership_sync/merge/json_pointer.hpp"
#include "corvane/membership_sync/relations/snapshot_relations.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"
#include "merge/conflict_order.hpp"

namespace corvane::membership_sync {
namespace {

using ErrorKind = SnapshotResolutionError::Kind;
using JsonSide = std::optional<json::Value>;
using FileSide = std::optional<SnapshotFile>;
using TreeSide = std::map<std::string, SnapshotFile>;

std::unexpected<SnapshotResolutionError> failure(ErrorKind kind) {
  return std::unexpected(SnapshotResolutionError(kind));
}

// Carries a format error over into a SnapshotResolutionError, so that CORVANE_TRY works on codec
// calls in this code.
template <typename T>
ResolutionResult<T> formatted(FormatResult<T> result) {
  if (!result) return std::unexpected(SnapshotResolutionError::format(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A trailing slash marks a directory, and the empty path stands for the whole snapshot, so neither
// names a single file.
bool is_file_path(std::string_view path) { return !path.empty() && !path.ends_with('/'); }

// A file missing from the side is a valid answer, an empty FileSide, and not a failure.
ResolutionResult<ConflictValue> file_value(const SnapshotFiles& side, const std::string& path) {
  if (!is_file_path(path)) return failure(ErrorKind::InvalidChoice);
  auto found = side.find(path);
  return ConflictValue(found == side.end() ? FileSide() : FileSide(found->second));
}

// Paths are sorted, so those sharing a prefix lie next to each other. For "a/" the walk takes
// "a/x" and "a/y/z" and stops at "b/x". An empty directory string matches every path and yields
// the whole snapshot.
ConflictValue tree_value(const SnapshotFiles& side, const std::string& directory) {
  TreeSide tree;
  for (auto it = side.lower_bound(directory); it != side.end() && it->first.starts_with(directory);
       ++it) {
    tree.emplace_hint(tree.end(), it->first, it->second);
  }
  return ConflictValue(std::move(tree));
}

// A missing file and a missing member both give an empty JsonSide. A file that is there but cannot
// be read as JSON is a failure.
ResolutionResult<ConflictValue> field_value(const SnapshotFiles& side,
                                            const SnapshotConflict& conflict) {
  auto found = side.find(conflict.path);
  if (found == side.end()) return ConflictValue(JsonSide());
  const json::Value document =
      CORVANE_TRY(formatted(snapshot_format::read_snapshot_json(found->second.bytes)));
  const json::Value* value = find_json_pointer(document, conflict.pointer);
  return ConflictValue(value == nullptr ? JsonSide() : JsonSide(*value));
}

// JSON values are compared with json::equivalent instead of operator==, and two absent values
// count as equal. File and tree values use plain equality.
bool values_equal(const ConflictValue& a, const ConflictValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<JsonSide>(&a)) {
    const auto& y = std::get<JsonSide>(b);
    return x->has_value() == y.has_value() && (!*x || json::equivalent(**x, *y));
  }
  return a == b;
}

// A change that is not a Set carries no value to compare, so two of them are equal.
bool json_changes_equal(const SnapshotJsonChange& a, const SnapshotJsonChange& b) {
  const auto* x = std::get_if<SnapshotJsonChange::Set>(&a.change);
  const auto* y = std::get_if<SnapshotJsonChange::Set>(&b.change);
  if ((x == nullptr) != (y == nullptr)) return false;
  return x == nullptr || json::equivalent(x->value, y->value);
}

// Only the choices that hold JSON need their own comparison. Field edits are compared position by
// position, so the same edits in another order count as different.
bool choices_equal(const SnapshotConflictChoice& a, const SnapshotConflictChoice& b) {
  if (a.choice.index() != b.choice.index()) return false;
  if (const auto* x = std::get_if<SnapshotConflictChoice::Json>(&a.choice)) {
    return json::equivalent(x->value, std::get<SnapshotConflictChoice::Json>(b.choice).value);
  }
  if (const auto* x = std::get_if<SnapshotConflictChoice::Fields>(&a.choice)) {
    const auto& y = std::get<SnapshotConflictChoice::Fields>(b.choice);
    if (x->edits.size() != y.edits.size()) return false;
    for (std::size_t i = 0; i < x->edits.size(); ++i) {
      if (!(x->edits[i].location == y.edits[i].location) ||
          !json_changes_equal(x->edits[i].change, y.edits[i].change)) {
        return false;
      }
    }
    return true;
  }
  return a == b;
}

// These choices take their value from one whole snapshot, so they make sense at related places
// too. Delete, Json and Text do not count as sides.
bool is_side_choice(const SnapshotConflictChoice& choice) {
  return std::holds_alternative<SnapshotConflictChoice::Base>(choice.choice) ||
         std::holds_alternative<SnapshotConflictChoice::Local>(choice.choice) ||
         std::holds_alternative<SnapshotConflictChoice::Remote>(choice.choice);
}

}  // namespace

// Finds merge markers at the start of a line. The separator must be the entire line, so "======="
// counts but "======== x" does not, while "<<<<<<< ours" counts because the other three may be
// followed by a label.
bool has_conflict_markers(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Strips the carriage return of a CRLF line ending, without which a "=======" separator in
    // such a file would not match.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line == "=======" ||
        (line.size() >= 7 && (line.starts_with("<<<<<<<") || line.starts_with("|||||||") ||
                              line.starts_with(">>>>>>>")))) {
      return true;
    }
    // The last line has no newline after it, and going on would compute a start from npos.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// The kind decides the shape of the value. Reference conflicts have no fixed shape: a pointer
// means a field, a file path a file, and anything else the tree below the path.
ResolutionResult<ConflictValue> side_conflict_value(const SnapshotFiles& side,
                                                    const SnapshotConflict& conflict) {
  switch (conflict.kind) {
    case SnapshotConflictKind::file:
      return file_value(side, conflict.path);
    case SnapshotConflictKind::object_deleted_and_edited:
      return tree_value(side, conflict.path);
    case SnapshotConflictKind::invalid_references:
      if (!conflict.pointer.empty()) return field_value(side, conflict);
      if (is_file_path(conflict.path)) return file_value(side, conflict.path);
      return tree_value(side, conflict.path);
    case SnapshotConflictKind::field:
      return field_value(side, conflict);
  }
  // Reached only if the kind holds none of the listed enumerators.
  return failure(ErrorKind::InvalidChoice);
}

// Turns one answer into the value to write, without touching any files. A value given by the
// caller must suit the kind of conflict, or it is refused as InvalidChoice.
ResolutionResult<ConflictValue> choice_conflict_value(
    const SnapshotFiles& base, const SnapshotFiles& local, const SnapshotFiles& remote,
    const SnapshotConflictResolution& resolution) {
  const SnapshotConflict& conflict = resolution.conflict;
  const auto& choice = resolution.choice.choice;
  if (std::holds_alternative<SnapshotConflictChoice::Base>(choice)) {
    return side_conflict_value(base, conflict);
  }
  if (std::holds_alternative<SnapshotConflictChoice::Local>(choice)) {
    return side_conflict_value(local, conflict);
  }
  if (std::holds_alternative<SnapshotConflictChoice::Remote>(choice)) {
    return side_conflict_value(remote, conflict);
  }
  if (std::holds_alternative<SnapshotConflictChoice::Delete>(choice)) {
    // Reading from an empty snapshot gives the absent value in the right shape for the conflict:
    // no field, no file or an empty tree.
    return side_conflict_value(SnapshotFiles{}, conflict);
  }
  if (const auto* json = std::get_if<SnapshotConflictChoice::Json>(&choice)) {
    // JSON can only replace something addressed as a field, which for a reference conflict means
    // that it has a pointer.
    const bool fits =
        conflict.kind == SnapshotConflictKind::field ||
        (conflict.kind == SnapshotConflictKind::invalid_references && !conflict.pointer.empty());
    if (!fits) return failure(ErrorKind::InvalidChoice);
    return ConflictValue(JsonSide(json->value));
  }
  if (const auto* text = std::get_if<SnapshotConflictChoice::Text>(&choice)) {
    if (conflict.kind != SnapshotConflictKind::file) return failure(ErrorKind::InvalidChoice);
    // Text still containing merge markers is refused, so a half-edited file does not count as an
    // answer.
    if (has_conflict_markers(text->value)) return failure(ErrorKind::UnresolvedMarkers);
    return ConflictValue(FileSide(SnapshotFile{text->value, text->executable}));
  }
  // Field edits are only taken by the reference stage.
  return failure(ErrorKind::InvalidChoice);
}

// A null value pointer means removal, which differs from pointing to a JSON null. With an empty
// pointer the change concerns the whole file, otherwise one member of an object in a file that
// must already exist.
ResolutionResult<void> apply_json_pointer_change(SnapshotFiles& files,
                                                 const SnapshotConflict& location,
                                                 const json::Value* value) {
  if (location.pointer.empty()) {
    if (value == nullptr) {
      files.erase(location.path);
      return {};
    }
    std::string bytes = CORVANE_TRY(formatted(snapshot_format::write_snapshot_json(*value)));
    // A file written as whole JSON is marked as not executable, whatever was there before.
    files.insert_or_assign(location.path, SnapshotFile{std::move(bytes), false});
    return {};
  }
  auto file = files.find(location.path);
  if (file == files.end()) return failure(ErrorKind::InvalidChoice);
  json::Value document =
      CORVANE_TRY(formatted(snapshot_format::read_snapshot_json(file->second.bytes)));
  // The split comes before unescaping because a slash inside a key is written as ~1. For "/a/b~1c"
  // the parent is "/a" and the key becomes "b/c"; for "/a" the parent is the empty pointer, the
  // document itself.
  const std::size_t slash = location.pointer.rfind('/');
  if (slash == std::string::npos) return failure(ErrorKind::InvalidChoice);
  const std::string key =
      unescape_pointer_token(std::string_view(location.pointer).substr(slash + 1));
  json::Value* parent =
      find_json_pointer(document, std::string_view(location.pointer).substr(0, slash));
  json::Object* object = parent != nullptr ? parent->if_object() : nullptr;
  // A parent that is missing or is not an object, such as an array, is refused instead of being
  // created.
  if (object == nullptr) return failure(ErrorKind::InvalidChoice);
  if (value != nullptr) {
    object->insert_or_assign(key, *value);
  } else {
    object->erase(key);
  }
  // Only the bytes are replaced, so the file keeps its executable flag.
  file->second.bytes = CORVANE_TRY(formatted(snapshot_format::write_snapshot_json(document)));
  return {};
}

// The counterpart of side_conflict_value: the alternative held by the value, not the conflict's
// kind, decides how it is written.
ResolutionResult<void> apply_conflict_value(SnapshotFiles& files, const SnapshotConflict& location,
                                            const ConflictValue& value) {
  if (const auto* json = std::get_if<JsonSide>(&value)) {
    return apply_json_pointer_change(files, location, *json ? &**json : nullptr);
  }
  if (const auto* file = std::get_if<FileSide>(&value)) {
    if (*file) {
      files.insert_or_assign(location.path, **file);
    } else {
      files.erase(location.path);
    }
    return {};
  }
  const auto& tree = std::get<TreeSide>(value);
  auto from = files.lower_bound(location.path);
  auto to = from;
  while (to != files.end() && to->first.starts_with(location.path)) ++to;
  // Everything under the prefix goes first, so files absent from the chosen tree do not linger. An
  // empty tree thereby deletes the directory.
  files.erase(from, to);
  for (const auto& [path, contents] : tree) files.insert_or_assign(path, contents);
  return {};
}

// Works in two steps: it first turns every answer into targets and edits, then writes them into
// merged. A failure while writing can leave merged partly changed, so the caller must drop it on
// error.
ResolutionResult<std::vector<ReferenceConflict>> apply_reference_resolutions(
    const SnapshotFiles& base, const SnapshotFiles& local, const SnapshotFiles& remote,
    SnapshotFiles& merged, std::span<const SnapshotConflict> merge_conflicts,
    std::span<const SnapshotConflictResolution> resolutions) {
  // Answers to these conflicts were already written by the caller and are skipped below.
  const detail::ConflictSet from_merge(merge_conflicts.begin(), merge_conflicts.end());
  const std::vector<ReferenceConflict> references = reference_conflicts(merged);
  // The pointers lead into references, which must not change while this map is in use.
  std::map<SnapshotConflict, const ReferenceConflict*, detail::ConflictLess> by_location;
  for (const ReferenceConflict& reference : references) {
    by_location.try_emplace(reference.conflict, &reference);
  }

  std::vector<ReferenceConflict> answered;
  std::vector<ResolutionTarget> targets;
  std::vector<SnapshotConflictFieldEdit> edits;
  for (const SnapshotConflictResolution& resolution : resolutions) {
    if (from_merge.contains(resolution.conflict)) continue;
    auto found = by_location.find(resolution.conflict);
    // The conflicts were computed from the files as they stand after the merge answers. An answer
    // to a reference conflict that those answers have made disappear is therefore unknown.
    if (found == by_location.end()) return failure(ErrorKind::UnknownConflict);
    const ReferenceConflict& reference = *found->second;
    answered.push_back(reference);
    if (const auto* fields =
            std::get_if<SnapshotConflictChoice::Fields>(&resolution.choice.choice)) {
      if (fields->edits.empty()) return failure(ErrorKind::InvalidChoice);
      for (const SnapshotConflictFieldEdit& edit : fields->edits) {
        // An edit may only touch the conflict's own location or one listed as related, and it must
        // name a field. This keeps an answer from changing unrelated parts of the snapshot.
        bool related = edit.location == reference.conflict;
        for (const SnapshotConflict& other : reference.related) related |= edit.location == other;
        if (edit.location.pointer.empty() || !related) return failure(ErrorKind::InvalidChoice);
        edits.push_back(edit);
      }
      continue;
    }
    // Each value is taken before its target is built: leaving a half-built target through a
    // failure would skip the destructor of the conflict already copied into it.
    ConflictValue chosen = CORVANE_TRY(choice_conflict_value(base, local, remote, resolution));
    targets.push_back(ResolutionTarget{reference.conflict, std::move(chosen)});
    // Choosing a side brings the related locations over from that same side, since a reference and
    // what it relates to have to fit together. Other choices change the conflict's own location
    // only.
    if (!is_side_choice(resolution.choice)) continue;
    for (const SnapshotConflict& other : reference.related) {
      const SnapshotConflictResolution at{other, resolution.choice};
      ConflictValue related_value = CORVANE_TRY(choice_conflict_value(base, local, remote, at));
      targets.push_back(ResolutionTarget{other, std::move(related_value)});
    }
  }

  // A place is a path and a pointer; the kind does not count here.
  using Place = std::pair<std::string, std::string>;
  std::set<Place> edited;
  for (const SnapshotConflictFieldEdit& edit : edits) {
    edited.emplace(edit.location.path, edit.location.pointer);
  }
  // Every target at a place without an edit must agree with the first one there.
  std::map<Place, const ConflictValue*> first_at;
  for (const ResolutionTarget& target : targets) {
    Place place{target.conflict.path, target.conflict.pointer};
    if (!edited.contains(place)) {
      auto [first, fresh] = first_at.try_emplace(std::move(place), &target.value);
      // If one answer sets "/x" in a file to 1 and another sets it to 2, the result would depend
      // on their order, so the request is refused. Where an edit exists the check is skipped,
      // because the edit is written later and decides the value.
      if (!fresh && !values_equal(*first->second, target.value)) {
        return failure(ErrorKind::IncompatibleChoices);
      }
    }
    CORVANE_TRY(apply_conflict_value(merged, target.conflict, target.value));
  }
  // Edits are written after all targets and so land on top of them. Two edits at the same place
  // are refused even when they agree, also across different answers.
  std::set<Place> written;
  for (const SnapshotConflictFieldEdit& edit : edits) {
    if (!written.emplace(edit.location.path, edit.location.pointer).second) {
      return failure(ErrorKind::Duplicate);
    }
    // A change that is not a Set removes the member.
    const auto* set = std::get_if<SnapshotJsonChange::Set>(&edit.change.change);
    CORVANE_TRY(apply_json_pointer_change(merged, edit.location, set ? &set->value : nullptr));
  }
  return answered;
}

// Finding conflicts still open is a successful result with a filled remaining list. Errors are
// kept for input that cannot be read and for answers that do not fit.
ResolutionResult<ResolvedSnapshot> resolve_snapshot_conflicts(
    const SnapshotFiles& base, const SnapshotFiles& local, const SnapshotFiles& remote,
    const SnapshotTextMerger& merger, std::span<const SnapshotConflictResolution> resolutions) {
  // All three sides must decode before merging, so that a malformed snapshot is not mistaken for a
  // conflict.
  for (const SnapshotFiles* side : {&base, &local, &remote}) {
    CORVANE_TRY(formatted(snapshot_format::decode_snapshot(*side)));
  }
  detail::ConflictSet named;
  for (const SnapshotConflictResolution& resolution : resolutions) {
    // Two answers to one conflict are refused even if they are the same.
    if (!named.insert(resolution.conflict).second) return failure(ErrorKind::Duplicate);
  }

  SnapshotFileMerge merge =
      CORVANE_TRY(formatted(merge_snapshot_files(base, local, remote, merger)));
  const detail::ConflictSet from_merge(merge.conflicts.begin(), merge.conflicts.end());
  for (const SnapshotConflictResolution& resolution : resolutions) {
    // Answers that match no merge conflict are left for later, as they may belong to the reference
    // stage.
    if (!from_merge.contains(resolution.conflict)) continue;
    ConflictValue value = CORVANE_TRY(choice_conflict_value(base, local, remote, resolution));
    CORVANE_TRY(apply_conflict_value(merge.files, resolution.conflict, value));
  }

  std::vector<SnapshotConflict> open = unresolved_conflicts(merge.conflicts, resolutions);
  // While merge conflicts are open, reference conflicts are not computed, so an answer outside the
  // merge's own list cannot be matched and is refused.
  if (!open.empty()) {
    for (const SnapshotConflictResolution& resolution : resolutions) {
      if (!from_merge.contains(resolution.conflict)) return failure(ErrorKind::UnknownConflict);
    }
    ResolvedSnapshot out;
    out.remaining.reserve(open.size());
    // Merge conflicts have no related locations, hence the empty list.
    for (SnapshotConflict& conflict : open) out.remaining.push_back({std::move(conflict), {}});
    out.files = std::move(merge.files);
    return out;
  }

  ResolvedSnapshot out;
  out.resolved = CORVANE_TRY(
      apply_reference_resolutions(base, local, remote, merge.files, merge.conflicts, resolutions));
  for (const SnapshotConflictResolution& resolution : resolutions) {
    if (from_merge.contains(resolution.conflict)) out.resolved.push_back({resolution.conflict, {}});
  }
  // The check the merge reports its reference conflicts by: a resolved map that no longer
  // decodes or validates is the one conflict of the whole snapshot, which a later request can
  // answer, rather than a failure that would leave the conflicts beyond review.
  out.remaining = reference_conflicts(merge.files);
  if (!out.remaining.empty()) {
    out.files = std::move(merge.files);
    return out;
  }
  // The final files come from the encoder and not straight from the merged bytes, so what is
  // returned has passed through the snapshot model once.
  const snapshot_format::PortableSnapshot snapshot =
      CORVANE_TRY(formatted(snapshot_format::decode_snapshot(std::move(merge.files))));
  out.files = CORVANE_TRY(formatted(snapshot_format::encode_snapshot(snapshot)));
  return out;
}

// Shows each open conflict, with its related locations, as base, local and remote have it. The
// values come from the three inputs, not from the partly resolved files.
ResolutionResult<std::vector<ConflictPreview>> preview_remaining_conflicts(
    const SnapshotFiles& base, const SnapshotFiles& local, const SnapshotFiles& remote,
    const SnapshotTextMerger& merger, std::span<const SnapshotConflictResolution> resolutions) {
  ResolvedSnapshot resolved =
      CORVANE_TRY(resolve_snapshot_conflicts(base, local, remote, merger, resolutions));
  std::vector<ConflictPreview> previews;
  previews.reserve(resolved.remaining.size());
  for (const ReferenceConflict& open : resolved.remaining) {
    ConflictPreview preview{open.conflict,
                            CORVANE_TRY(side_conflict_value(base, open.conflict)),
                            CORVANE_TRY(side_conflict_value(local, open.conflict)),
                            CORVANE_TRY(side_conflict_value(remote, open.conflict)),
                            {}};
    for (const SnapshotConflict& other : open.related) {
      preview.related.push_back({other, CORVANE_TRY(side_conflict_value(base, other)),
                                 CORVANE_TRY(side_conflict_value(local, other)),
                                 CORVANE_TRY(side_conflict_value(remote, other))});
    }
    previews.push_back(std::move(preview));
  }
  return previews;
}

// The result is either the list of open conflicts or the finished files with the value each
// answered conflict ended up with.
ResolutionResult<ConflictResolutionOutcome> resolve_conflicts_for_apply(
    const SnapshotFiles& base, const SnapshotFiles& local, const SnapshotFiles& remote,
    const SnapshotTextMerger& merger, std::span<const SnapshotConflictResolution> resolutions) {
  ResolvedSnapshot resolved =
      CORVANE_TRY(resolve_snapshot_conflicts(base, local, remote, merger, resolutions));
  if (!resolved.remaining.empty()) {
    ConflictResolutionOutcome::Unresolved unresolved;
    for (ReferenceConflict& open : resolved.remaining) {
      unresolved.conflicts.push_back(std::move(open.conflict));
    }
    return ConflictResolutionOutcome{std::move(unresolved)};
  }
  ConflictResolutionOutcome::Resolved out;
  for (const ReferenceConflict& answered : resolved.resolved) {
    // Values are read from the final files and not from the answers, so they include the effect of
    // field edits and of answers to other conflicts.
    ResolvedConflictValue value{
        answered.conflict, CORVANE_TRY(side_conflict_value(resolved.files, answered.conflict)), {}};
    for (const SnapshotConflict& other : answered.related) {
      value.related.push_back({other, CORVANE_TRY(side_conflict_value(resolved.files, other))});
    }
    out.resolved_values.push_back(std::move(value));
  }
  // Moved last, because the loop above still reads from these files.
  out.files = std::move(resolved.files);
  return ConflictResolutionOutcome{std::move(out)};
}

// Order counts: the same answers in a different sequence are not equal.
bool resolutions_equal(std::span<const SnapshotConflictResolution> a,
                       std::span<const SnapshotConflictResolution> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].conflict == b[i].conflict) || !choices_equal(a[i].choice, b[i].choice)) {
      return false;
    }
  }
  return true;
}

}  // namespace corvane::membership_sync
