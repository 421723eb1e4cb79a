/*
 * Compares two JSON values by walking both in step and stopping at the first difference. Arrays
 * and objects call compare_json again for their elements and member values, and when all that they
 * share is equal the shorter one comes first. Objects are read through lists of member pointers,
 * so neither value is changed.
 */
#include "merge/json_order.hpp"

#include <algorithm>
#include <vector>

namespace corvane::membership_sync::detail {
namespace {

template <typename T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Byte order (std::string compares its characters as unsigned bytes).
int sign(int order) { return order < 0 ? -1 : (order > 0 ? 1 : 0); }

// The members of an object in key order, without copying them.
std::vector<const json::Member*> members_by_key(const json::Object& object) {
  // The pointers lead into `object`, so it must outlive the list and stay unchanged meanwhile.
  std::vector<const json::Member*> members;
  members.reserve(object.size());
  for (const json::Member& member : object) members.push_back(&member);
  if (!object.is_sorted_by_key()) {
    std::stable_sort(members.begin(), members.end(),
                     [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
  }
  return members;
}

}  // namespace

int compare_json(const json::Value& a, const json::Value& b) {
  // The switch looks at the kind of `a` alone, so the kinds must be equal before `b` is read
  // through the same accessor.
  if (a.kind() != b.kind()) return three_way(a.kind(), b.kind());
  switch (a.kind()) {
    case json::Value::Kind::null:
      return 0;
    case json::Value::Kind::boolean:
      return three_way(a.as_bool(), b.as_bool());
    case json::Value::Kind::unsigned_integer:
      return three_way(a.as_unsigned(), b.as_unsigned());
    case json::Value::Kind::signed_integer:
      return three_way(a.as_signed(), b.as_signed());
    case json::Value::Kind::floating:
      // Finite values only (the readers refuse the others); 0.0 and -0.0 are equal, as for ==.
      return three_way(a.as_double(), b.as_double());
    case json::Value::Kind::string:
      return sign(a.as_string().compare(b.as_string()));
    case json::Value::Kind::array: {
      const json::Array& x = a.as_array();
      const json::Array& y = b.as_array();
      const std::size_t common = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < common; ++i) {
        // The first unequal pair decides, whatever the lengths: [1,9] comes before [2], and [1]
        // before [1,0].
        if (int order = compare_json(x[i], y[i]); order != 0) return order;
      }
      return three_way(x.size(), y.size());
    }
    case json::Value::Kind::object: {
      const auto x = members_by_key(a.as_object());
      const auto y = members_by_key(b.as_object());
      const std::size_t common = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < common; ++i) {
        // Keys decide before values: {"a":1,"b":9} comes before {"a":1,"c":0}, because "b" is less
        // than "c" and the 9 is not looked at.
        if (int order = x[i]->key.compare(y[i]->key); order != 0) return sign(order);
        if (int order = compare_json(x[i]->value, y[i]->value); order != 0) return order;
      }
      return three_way(x.size(), y.size());
    }
  }
  return 0;
}

}  // namespace corvane::membership_sync::detail
