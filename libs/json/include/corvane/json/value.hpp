// The JSON value tree shared by every module.
//
// A number keeps its kind: an unsigned 64-bit integer, a negative signed 64-bit integer or a
// 64-bit float. A non-negative signed integer given to a constructor is held as unsigned, so
// that equal numbers compare equal whatever their source type. Objects keep their members in
// the order in which they were added; the readers sort them by key bytes when asked (the
// strict reader does by default), and the writers write in ascending key order unless told to
// keep the held order. An object may hold one key twice only when a reader was asked to keep
// duplicates (buffered members); every mutating helper below keeps keys unique.
//
// Values are plain data: no shared state, safe to use from any thread one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::json {

class Value;
struct Member;

using Array = std::vector<Value>;

class Object {
 public:
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object();
  Object(std::initializer_list<Member> members);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t count);
  void clear();

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  // The first member with `key`, or nullptr.
  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const;

  // Replaces the value of an existing key in place, or appends a new member.
  Value& insert_or_assign(std::string key, Value value);
  // Appends without looking for an existing key (the caller knows the key is new).
  Value& push_back(std::string key, Value value);
  // Removes the first member with `key`; false when there was none.
  bool erase(std::string_view key);

  // Stable sort of the members by the bytes of their keys (this object only).
  void sort_by_key();
  bool is_sorted_by_key() const;

  const std::vector<Member>& members() const;
  std::vector<Member>& members();

  // Equal members in the same order.
  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,
    signed_integer,  // always negative
    floating,
    string,
    array,
    object,
  };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : data_(value) {}
  Value(int value) : Value(static_cast<long long>(value)) {}
  Value(long value) : Value(static_cast<long long>(value)) {}
  Value(long long value);
  Value(unsigned value) : data_(std::uint64_t{value}) {}
  Value(unsigned long value) : data_(std::uint64_t{value}) {}
  Value(unsigned long long value) : data_(std::uint64_t{value}) {}
  Value(double value) : data_(value) {}
  Value(const char* value) : data_(std::string(value)) {}
  Value(std::string_view value) : data_(std::string(value)) {}
  Value(std::string value) : data_(std::move(value)) {}
  Value(Array value) : data_(std::move(value)) {}
  Value(Object value) : data_(std::move(value)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_unsigned() const { return kind() == Kind::unsigned_integer; }
  bool is_signed() const { return kind() == Kind::signed_integer; }
  bool is_integer() const { return is_unsigned() || is_signed(); }
  bool is_double() const { return kind() == Kind::floating; }
  bool is_number() const { return is_integer() || is_double(); }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Accessors; the kind must match (checked with assert-like std::get semantics).
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Pointers that are null when the kind differs.
  const std::string* if_string() const { return std::get_if<std::string>(&data_); }
  const Array* if_array() const { return std::get_if<Array>(&data_); }
  Array* if_array() { return std::get_if<Array>(&data_); }
  const Object* if_object() const { return std::get_if<Object>(&data_); }
  Object* if_object() { return std::get_if<Object>(&data_); }

  // Member of an object value, or nullptr when this is no object or has no such key.
  const Value* find(std::string_view key) const;

  // Recursively sorts every object's members by key bytes.
  void sort_keys_recursively();

  // Same kind and equal content: 1 (unsigned) and 1.0 (float) differ, objects compare
  // member by member in their held order.
  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

struct Member {
  std::string key;
  Value value;

  friend bool operator==(const Member&, const Member&) = default;
};

// JSON value equality: the same kind (1, -1 and 1.0 are three kinds), equal scalars, arrays
// element by element, and objects with the same keys holding equivalent values, whatever the
// order in which either object holds its members.
bool equivalent(const Value& a, const Value& b);

// Name of the kind for messages ("null", "boolean", "number", "string", "array", "object").
std::string_view kind_name(Value::Kind kind);

}  // namespace corvane::json
