// Component-model types and values as the host sees them.
//
// `ValType` is a value type of the component model (integers, strings, lists, records,
// variants, handles, ...), compared by structure; resource types compare by identity.
// `Value` is one value of such a type, as lifted out of a guest or to be lowered into it.
// Types are immutable once built and may be shared between threads; values are plain data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/base/error.hpp"

namespace corvane::platform::wasm {

enum class TypeKind : std::uint8_t {
  bool_,
  s8,
  u8,
  s16,
  u16,
  s32,
  u32,
  s64,
  u64,
  f32,
  f64,
  char_,
  string,
  list,
  record,
  tuple,
  variant,
  enum_,
  flags,
  option,
  result,
  own,
  borrow,
};

struct HostCall;

// A resource type. Its identity is the object: two resources with the same name are
// different types. `destructor` runs when the last owning handle of a host resource is
// dropped by a guest, with the call of the run that drops it; guest-defined resources carry
// their destructor inside the guest.
struct ResourceType {
  std::string name;
  std::function<void(HostCall& call, std::uint32_t rep)> destructor;
  // Set for resources a component defines itself.
  const void* defining_instance = nullptr;
  // Scopes that name this resource through an instance they import or export.
  std::vector<std::pair<const void*, std::uint8_t>> named_in;
};
using ResourceTypePtr = std::shared_ptr<ResourceType>;

struct ValType;
using ValTypePtr = std::shared_ptr<const ValType>;

struct ValType {
  TypeKind kind = TypeKind::bool_;
  // Labels of record fields, variant cases, enum cases and flags.
  std::vector<std::string> names;
  // Record field types, tuple members, the element of a list or option, variant case
  // payloads (null for a case without one), and the ok and err types of a result (null
  // when absent).
  std::vector<ValTypePtr> types;
  // The resource of an own or borrow handle.
  ResourceTypePtr resource;
  // How deeply the type nests and how many type nodes it has with every use spelled out
  // (saturating); the engine refuses guest types past its bounds on either.
  std::uint32_t depth = 1;
  std::uint64_t size = 1;
  // Guest types given a name by an import or export (bit 1 and 2) of the scopes `named_in`:
  // records, variants, enums, flags and handles in an import's or export's type must be.
  mutable std::vector<std::pair<const void*, std::uint8_t>> named_in;
  const void* defined_in = nullptr;  // the scope whose definition made this guest type
  std::string named_label;           // handles: the import or export name of their resource

  static ValTypePtr primitive(TypeKind kind);
  static ValTypePtr list(ValTypePtr element);
  static ValTypePtr option(ValTypePtr element);
  static ValTypePtr result(ValTypePtr ok, ValTypePtr err);
  static ValTypePtr tuple(std::vector<ValTypePtr> members);
  static ValTypePtr record(std::vector<std::pair<std::string, ValTypePtr>> fields);
  static ValTypePtr variant(std::vector<std::pair<std::string, ValTypePtr>> cases);
  static ValTypePtr enumeration(std::vector<std::string> cases);
  static ValTypePtr flags(std::vector<std::string> labels);
  static ValTypePtr own(ResourceTypePtr resource);
  static ValTypePtr borrow(ResourceTypePtr resource);
};

struct FuncType {
  // Parameter names are kept for messages; type checks ignore them.
  std::vector<std::pair<std::string, ValTypePtr>> params;
  ValTypePtr result;  // null for a function without a result
};
using FuncTypePtr = std::shared_ptr<const FuncType>;

// Structural equality; parameter names are ignored, resources compare by identity.
bool same_type(const ValType& a, const ValType& b);
bool same_type(const ValTypePtr& a, const ValTypePtr& b);
bool same_func_type(const FuncType& a, const FuncType& b);
// The same, adding to `steps` the nodes compared: a comparison costs what the two types
// store (each pair of shared nodes is compared once), never what they spell out.
bool same_type(const ValType& a, const ValType& b, std::uint64_t& steps);
bool same_func_type(const FuncType& a, const FuncType& b, std::uint64_t& steps);
// Says where two function types differ, for link errors.
std::string describe_mismatch(const FuncType& expected, const FuncType& actual);

// WIT-like texts of types, for messages.
std::string to_string(const ValType& type);
std::string to_string(const FuncType& type);

// Named types and resources that the type texts below may refer to.
class TypeNames {
 public:
  void add(std::string name, ValTypePtr type);
  void add_resource(std::string name, ResourceTypePtr resource);
  const ValTypePtr* find(std::string_view name) const;
  ResourceTypePtr find_resource(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, ValTypePtr>> types_;
  std::vector<std::pair<std::string, ResourceTypePtr>> resources_;
};

// Parses a type written as in WIT: `u32`, `string`, `list<u8>`, `option<T>`,
// `result<T, E>`, `result<_, E>`, `result`, `tuple<A, B>`, `own<R>`, `borrow<R>` and names
// defined in `names` (a bare resource name means `own<R>`).
base::Result<ValTypePtr> parse_type(std::string_view text, const TypeNames& names);
// Parses `func(a: T, b: U) -> R` or `func()`.
base::Result<FuncTypePtr> parse_func_type(std::string_view text, const TypeNames& names);

// One component-model value. Integers, bool, char, float bits, case indices, flag masks and
// handle representations live in `bits`; strings and the bytes of list<u8> in `text`; list
// elements, record fields, tuple members and a case payload in `items`.
struct Value {
  TypeKind kind = TypeKind::bool_;
  std::uint64_t bits = 0;
  std::string text;
  std::vector<Value> items;

  static Value boolean(bool b) { return Value{TypeKind::bool_, b ? 1u : 0u, {}, {}}; }
  static Value u8(std::uint8_t v) { return Value{TypeKind::u8, v, {}, {}}; }
  static Value u16(std::uint16_t v) { return Value{TypeKind::u16, v, {}, {}}; }
  static Value u32(std::uint32_t v) { return Value{TypeKind::u32, v, {}, {}}; }
  static Value u64(std::uint64_t v) { return Value{TypeKind::u64, v, {}, {}}; }
  static Value s8(std::int8_t v) {
    return Value{TypeKind::s8, static_cast<std::uint64_t>(v), {}, {}};
  }
  static Value s16(std::int16_t v) {
    return Value{TypeKind::s16, static_cast<std::uint64_t>(v), {}, {}};
  }
  static Value s32(std::int32_t v) {
    return Value{TypeKind::s32, static_cast<std::uint64_t>(v), {}, {}};
  }
  static Value s64(std::int64_t v) {
    return Value{TypeKind::s64, static_cast<std::uint64_t>(v), {}, {}};
  }
  static Value f32(float v);
  static Value f64(double v);
  static Value character(char32_t c) { return Value{TypeKind::char_, c, {}, {}}; }
  static Value string(std::string s) { return Value{TypeKind::string, 0, std::move(s), {}}; }
  // A list<u8> (or list<s8>) keeps its bytes in `text`.
  static Value bytes(std::string b) { return Value{TypeKind::list, 1, std::move(b), {}}; }
  static Value list(std::vector<Value> items) {
    return Value{TypeKind::list, 0, {}, std::move(items)};
  }
  static Value record(std::vector<Value> fields) {
    return Value{TypeKind::record, 0, {}, std::move(fields)};
  }
  static Value tuple(std::vector<Value> members) {
    return Value{TypeKind::tuple, 0, {}, std::move(members)};
  }
  static Value variant(std::uint32_t index, std::optional<Value> payload = std::nullopt);
  static Value enumeration(std::uint32_t index) { return Value{TypeKind::enum_, index, {}, {}}; }
  static Value flags(std::uint64_t mask) { return Value{TypeKind::flags, mask, {}, {}}; }
  static Value none() { return Value{TypeKind::option, 0, {}, {}}; }
  static Value some(Value v);
  static Value ok(std::optional<Value> v = std::nullopt);
  static Value err(std::optional<Value> v = std::nullopt);
  static Value own(std::uint32_t rep) { return Value{TypeKind::own, rep, {}, {}}; }
  static Value borrow(std::uint32_t rep) { return Value{TypeKind::borrow, rep, {}, {}}; }

  bool is_bytes() const { return kind == TypeKind::list && bits == 1; }
  float as_f32() const;
  double as_f64() const;
  // The payload of an option, result or variant case, if any.
  const Value* payload() const { return items.empty() ? nullptr : &items.front(); }

  friend bool operator==(const Value&, const Value&) = default;
};

}  // namespace corvane::platform::wasm
