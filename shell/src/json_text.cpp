/*
 * Builds JSON text piece by piece: strings are escaped by the json writer, and JsonObject collects
 * members already turned into JSON until finish joins them. The typed setters all end in raw, and
 * each returns the object so that calls can be chained.
 */
#include "corvane/shell/json_text.hpp"

#include <algorithm>

#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"

namespace corvane::shell {

void append_json_string(std::string& out, std::string_view text) { json::write_string(out, text); }

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string json_string_list(std::span<const std::string> texts) {
  std::string out;
  (void)json::write_list(out, texts, append_json_string);
  return out;
}

// value_json is inserted as it stands, so it must already be valid JSON. Repeated keys are kept,
// not replaced.
JsonObject& JsonObject::raw(std::string_view key, std::string value_json) {
  members_.emplace_back(std::string(key), std::move(value_json));
  return *this;
}

JsonObject& JsonObject::string(std::string_view key, std::string_view text) {
  return raw(key, json_string(text));
}

JsonObject& JsonObject::optional_string(std::string_view key,
                                        const std::optional<std::string>& text) {
  // A missing text is written as null; the key is not left out.
  return raw(key, text ? json_string(*text) : std::string("null"));
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
  return raw(key, value ? "true" : "false");
}

JsonObject& JsonObject::u64(std::string_view key, std::uint64_t value) {
  return raw(key, std::to_string(value));
}

JsonObject& JsonObject::string_list(std::string_view key, std::span<const std::string> texts) {
  return raw(key, json_string_list(texts));
}

// Sorts pointers, not the members, so the object is unchanged and can be finished again in the
// other order. Adding b=1 and then a=2 gives {"b":1,"a":2} in declaration order and {"a":2,"b":1}
// when sorted.
std::string JsonObject::finish(KeyOrder order) const {
  std::vector<const std::pair<std::string, std::string>*> members;
  members.reserve(members_.size());
  for (const auto& member : members_) members.push_back(&member);
  if (order == KeyOrder::sorted) {
    // std::string compares as unsigned bytes through char_traits<char>::compare (memcmp).
    std::stable_sort(members.begin(), members.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
  }
  std::string out;
  out.reserve(128);
  out.push_back('{');
  bool first = true;
  for (const auto* member : members) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, member->first);
    out.push_back(':');
    out += member->second;
  }
  out.push_back('}');
  return out;
}

}  // namespace corvane::shell
