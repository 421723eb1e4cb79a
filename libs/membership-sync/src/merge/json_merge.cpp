/*
 * Merges two changed versions of a JSON document against their common base, value by value.
 * merge_json_documents settles one place by comparing whole values first; where both sides hold
 * different objects it goes down through merge_objects, which calls it back for each key. The
 * pointer grows by one escaped key per level, so a conflict names its exact place. Conflicts
 * gather in the caller's list while the walk goes on, so the result is complete only if that list
 * gained nothing.
 */
#include "corvane/membership_sync/merge/json_merge.hpp"

#include <algorithm>
#include <utility>

#include "corvane/json/write.hpp"
#include "corvane/membership_sync/merge/array_merge.hpp"
#include "corvane/membership_sync/merge/json_pointer.hpp"

namespace corvane::membership_sync {
namespace {

bool same(const json::Value& a, const json::Value& b) { return json::equivalent(a, b); }

// The empty result is the same one a deleted value gives, so only the conflict list tells the two
// apart.
std::optional<json::Value> conflict_at(std::string_view path, std::string_view pointer,
                                       std::vector<SnapshotConflict>& conflicts) {
  conflicts.push_back(
      SnapshotConflict{std::string(path), std::string(pointer), SnapshotConflictKind::field});
  return std::nullopt;
}

json::Value merge_objects(std::string_view path, std::string_view pointer, const json::Value* base,
                          const json::Object& local, const json::Object& remote,
                          std::vector<SnapshotConflict>& conflicts) {
  // The union of both sides' keys, each once, in byte order; keys only the base holds vanish.
  std::vector<std::string_view> keys;
  keys.reserve(local.size() + remote.size());
  for (const json::Member& member : local) keys.push_back(member.key);
  for (const json::Member& member : remote) keys.push_back(member.key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  // A base that is no object leaves each child without a base: with base 5, local {"a":1} and
  // remote {"b":2}, both members count as added and both are kept.
  const json::Object* base_object = base != nullptr ? base->if_object() : nullptr;
  json::Object merged;
  merged.reserve(keys.size());
  for (std::string_view key : keys) {
    std::string child = std::string(pointer) + "/" + escape_pointer_token(key);
    const json::Value* base_child = base_object != nullptr ? base_object->find(key) : nullptr;
    auto value =
        merge_json_documents(path, child, base_child, local.find(key), remote.find(key), conflicts);
    if (value) merged.push_back(std::string(key), std::move(*value));
  }
  return json::Value(std::move(merged));
}

json::Value merge_sets(const json::Value* base, const json::Array& local,
                       const json::Array& remote) {
  std::span<const json::Value> base_elements;
  if (const json::Array* array = base != nullptr ? base->if_array() : nullptr) {
    base_elements = *array;
  }
  std::vector<json::Value> survivors = merge_array_elements(base_elements, local, remote);
  std::vector<std::pair<std::string, json::Value>> keyed;
  keyed.reserve(survivors.size());
  for (json::Value& element : survivors) {
    std::string text = json::to_compact_string(element);
    keyed.emplace_back(std::move(text), std::move(element));
  }
  // Orders by text, not by value, so 10 comes before 9.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Array merged;
  merged.reserve(keyed.size());
  for (auto& [text, element] : keyed) {
    // Compares with the last element kept only, which finds repeats just where the sort has put
    // them side by side.
    if (!merged.empty() && same(merged.back(), element)) continue;
    merged.push_back(std::move(element));
  }
  return json::Value(std::move(merged));
}

}  // namespace

// The whole pointer must match; any other array that both sides changed differently is one
// conflict, with no merge of its elements.
bool is_set_pointer(std::string_view pointer) {
  return pointer == "/skills" || pointer == "/origins" || pointer == "/emptyDirectories";
}

// A null pointer means the place is absent, whereas a JSON null is a value like any other.
std::optional<json::Value> merge_json_documents(std::string_view path, std::string_view pointer,
                                                const json::Value* base, const json::Value* local,
                                                const json::Value* remote,
                                                std::vector<SnapshotConflict>& conflicts) {
  if (local != nullptr && remote != nullptr) {
    if (same(*local, *remote)) return *local;
    // With base 1, local 1 and remote 2 this gives 2; with local 3 instead, neither side matches
    // the base and the last return reports a conflict.
    if (base != nullptr && same(*local, *base)) return *remote;
    if (base != nullptr && same(*remote, *base)) return *local;
    if (local->is_object() && remote->is_object()) {
      return merge_objects(path, pointer, base, local->as_object(), remote->as_object(), conflicts);
    }
    if (is_set_pointer(pointer) && local->is_array() && remote->is_array()) {
      return merge_sets(base, local->as_array(), remote->as_array());
    }
    return conflict_at(path, pointer, conflicts);
  }
  if (local != nullptr) {
    if (base == nullptr) return *local;
    // The remote side deleted the value: base 1 and local 1 let the deletion stand, while local 2
    // is a conflict.
    if (same(*local, *base)) return std::nullopt;
    return conflict_at(path, pointer, conflicts);
  }
  if (remote != nullptr) {
    if (base == nullptr) return *remote;
    if (same(*remote, *base)) return std::nullopt;
    return conflict_at(path, pointer, conflicts);
  }
  return std::nullopt;
}

}  // namespace corvane::membership_sync
