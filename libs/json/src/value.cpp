/*
 * Holds the JSON object container and the operations on values that walk whole trees. An Object is
 * a vector of members in insertion order, searched from the front, so lookups take linear time and
 * repeated keys are possible. Sorting changes the stored order, while equivalent() compares
 * through sorted pointers and leaves both sides as they were.
 */
#include "corvane/json/value.hpp"

#include <algorithm>

namespace corvane::json {

Object::Object() = default;
Object::Object(std::initializer_list<Member> members) : members_(members) {}
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

std::size_t Object::size() const { return members_.size(); }
bool Object::empty() const { return members_.empty(); }
void Object::reserve(std::size_t count) { members_.reserve(count); }
void Object::clear() { members_.clear(); }

Object::iterator Object::begin() { return members_.begin(); }
Object::iterator Object::end() { return members_.end(); }
Object::const_iterator Object::begin() const { return members_.begin(); }
Object::const_iterator Object::end() const { return members_.end(); }

// With repeated keys the first match wins. The pointer stays good until the member vector grows,
// is reordered or loses an element.
Value* Object::find(std::string_view key) {
  for (Member& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

const Value* Object::find(std::string_view key) const {
  for (const Member& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

bool Object::contains(std::string_view key) const { return find(key) != nullptr; }

// Overwrites the first member with this key in place, keeping its position; a new key goes to the
// end.
Value& Object::insert_or_assign(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return push_back(std::move(key), std::move(value));
}

// Does not look for an existing key, so it can create duplicates. The returned reference may
// dangle after the next insertion.
Value& Object::push_back(std::string key, Value value) {
  members_.push_back(Member{std::move(key), std::move(value)});
  return members_.back().value;
}

// Removes the first match; a later duplicate stays and becomes the one find() returns.
bool Object::erase(std::string_view key) {
  auto found = std::find_if(members_.begin(), members_.end(),
                            [&](const Member& member) { return member.key == key; });
  if (found == members_.end()) return false;
  members_.erase(found);
  return true;
}

// Stable, so duplicates keep their relative order and find() gives the same value as before. Keys
// compare as std::string does, by byte: "B" sorts before "a".
void Object::sort_by_key() {
  std::stable_sort(members_.begin(), members_.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
}

bool Object::is_sorted_by_key() const {
  for (std::size_t i = 1; i < members_.size(); ++i) {
    // Equal neighbours count as sorted; zero or one member skips the loop.
    if (members_[i].key < members_[i - 1].key) return false;
  }
  return true;
}

const std::vector<Member>& Object::members() const { return members_; }
std::vector<Member>& Object::members() { return members_; }

// Order matters here: {"a":1,"b":2} differs from {"b":2,"a":1}. Use equivalent() to ignore member
// order.
bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

// Non-negative numbers are stored unsigned, so 5 is held as uint64 and -5 as int64. A given
// integer thus has one representation, which matters because equivalent() compares kinds first.
Value::Value(long long value) {
  if (value >= 0) {
    data_ = static_cast<std::uint64_t>(value);
  } else {
    data_ = static_cast<std::int64_t>(value);
  }
}

const Value* Value::find(std::string_view key) const {
  const Object* object = if_object();
  return object == nullptr ? nullptr : object->find(key);
}

void Value::sort_keys_recursively() {
  if (Array* array = if_array()) {
    for (Value& element : *array) element.sort_keys_recursively();
  } else if (Object* object = if_object()) {
    object->sort_by_key();
    for (Member& member : *object) member.value.sort_keys_recursively();
  }
}

namespace {

// The pointers refer into object, which must not change while they are in use.
std::vector<const Member*> sorted_members(const Object& object) {
  std::vector<const Member*> members;
  members.reserve(object.size());
  for (const Member& member : object) members.push_back(&member);
  std::stable_sort(members.begin(), members.end(),
                   [](const Member* a, const Member* b) { return a->key < b->key; });
  return members;
}

}  // namespace

// Ignores the order of object members at every depth, but not the order of array elements. Kinds
// must match, so an integer 1 and a floating 1.0 differ. Duplicates are paired in their held
// order: {"a":1,"a":2} is not equivalent to {"a":2,"a":1}.
bool equivalent(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (const Array* left = a.if_array()) {
    const Array& right = b.as_array();
    if (left->size() != right.size()) return false;
    for (std::size_t i = 0; i < left->size(); ++i) {
      if (!equivalent((*left)[i], right[i])) return false;
    }
    return true;
  }
  if (const Object* left = a.if_object()) {
    const Object& right = b.as_object();
    if (left->size() != right.size()) return false;
    auto l = sorted_members(*left);
    auto r = sorted_members(right);
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l[i]->key != r[i]->key || !equivalent(l[i]->value, r[i]->value)) return false;
    }
    return true;
  }
  return a == b;
}

std::string_view kind_name(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return "boolean";
    // The three numeric kinds share one name, so the result cannot tell them apart.
    case Value::Kind::unsigned_integer:
    case Value::Kind::signed_integer:
    case Value::Kind::floating:
      return "number";
    case Value::Kind::string:
      return "string";
    case Value::Kind::array:
      return "array";
    case Value::Kind::object:
      return "object";
  }
  return "value";
}

}  // namespace corvane::json
