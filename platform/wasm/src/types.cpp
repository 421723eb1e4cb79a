/*
 * Builds the nodes that describe value and function types, compares them, prints them and parses
 * them from text. The factories fix a layout the rest relies on: children in `types`, labels in
 * `names`, and `resource` for handles. The parser builds its nodes through the same factories and
 * looks up other names in a TypeNames, which has to be filled beforehand. Nodes may be shared
 * between types, so comparison remembers the pairs it has met and printing stops at a length
 * limit. The Value functions at the end keep scalars and case numbers as raw bits and payloads as
 * items.
 */
#include "corvane/platform/wasm/types.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <unordered_set>

namespace corvane::platform::wasm {

namespace {

// The node is still writable here; the factories fill it in before handing it out as a ValTypePtr.
std::shared_ptr<ValType> make(TypeKind kind) {
  auto type = std::make_shared<ValType>();
  type->kind = kind;
  return type;
}

// Null for a kind that has parts or a resource, which is how TypeText::type tells that it must
// spell the type out.
const char* primitive_name(TypeKind kind) {
  switch (kind) {
    case TypeKind::bool_:
      return "bool";
    case TypeKind::s8:
      return "s8";
    case TypeKind::u8:
      return "u8";
    case TypeKind::s16:
      return "s16";
    case TypeKind::u16:
      return "u16";
    case TypeKind::s32:
      return "s32";
    case TypeKind::u32:
      return "u32";
    case TypeKind::s64:
      return "s64";
    case TypeKind::u64:
      return "u64";
    case TypeKind::f32:
      return "f32";
    case TypeKind::f64:
      return "f64";
    case TypeKind::char_:
      return "char";
    case TypeKind::string:
      return "string";
    default:
      return nullptr;
  }
}

}  // namespace

ValTypePtr ValType::primitive(TypeKind kind) { return make(kind); }

ValTypePtr ValType::list(ValTypePtr element) {
  auto t = make(TypeKind::list);
  t->types.push_back(std::move(element));
  return t;
}

ValTypePtr ValType::option(ValTypePtr element) {
  auto t = make(TypeKind::option);
  t->types.push_back(std::move(element));
  return t;
}

// Both slots exist even when a side has no type: a missing side is a null pointer, not a shorter
// list. TypeText::type reads types[0] and types[1] without checking the size.
ValTypePtr ValType::result(ValTypePtr ok, ValTypePtr err) {
  auto t = make(TypeKind::result);
  t->types = {std::move(ok), std::move(err)};
  return t;
}

ValTypePtr ValType::tuple(std::vector<ValTypePtr> members) {
  auto t = make(TypeKind::tuple);
  t->types = std::move(members);
  return t;
}

// `names` and `types` run in parallel: entry i of both describes field i. Field order is part of
// the type, since comparison goes index by index.
ValTypePtr ValType::record(std::vector<std::pair<std::string, ValTypePtr>> fields) {
  auto t = make(TypeKind::record);
  for (auto& [name, type] : fields) {
    t->names.push_back(std::move(name));
    t->types.push_back(std::move(type));
  }
  return t;
}

// Laid out like a record, except that a case without a payload has a null type at its index.
ValTypePtr ValType::variant(std::vector<std::pair<std::string, ValTypePtr>> cases) {
  auto t = make(TypeKind::variant);
  for (auto& [name, type] : cases) {
    t->names.push_back(std::move(name));
    t->types.push_back(std::move(type));
  }
  return t;
}

// The labels alone define an enum or a flags type; `types` stays empty.
ValTypePtr ValType::enumeration(std::vector<std::string> cases) {
  auto t = make(TypeKind::enum_);
  t->names = std::move(cases);
  return t;
}

ValTypePtr ValType::flags(std::vector<std::string> labels) {
  auto t = make(TypeKind::flags);
  t->names = std::move(labels);
  return t;
}

// A handle type carries no children. Its resource is compared by pointer, so two resources with
// the same name still make different types.
ValTypePtr ValType::own(ResourceTypePtr resource) {
  auto t = make(TypeKind::own);
  t->resource = std::move(resource);
  return t;
}

ValTypePtr ValType::borrow(ResourceTypePtr resource) {
  auto t = make(TypeKind::borrow);
  t->resource = std::move(resource);
  return t;
}

namespace {

struct NodePairHash {
  std::size_t operator()(const std::pair<const ValType*, const ValType*>& p) const {
    auto a = reinterpret_cast<std::uintptr_t>(p.first);
    auto b = reinterpret_cast<std::uintptr_t>(p.second);
    // Multiplying one address makes the order count; a bare xor would give the pairs (x, y) and
    // (y, x) the same hash.
    return std::hash<std::uintptr_t>{}(a * 0x9e3779b97f4a7c15ull ^ b);
  }
};

// Types share nodes: a few stored nodes may spell out to a million. Each pair of nodes is
// compared once, so a comparison costs what the two types store, not what they spell out.
class TypeComparison {
 public:
  explicit TypeComparison(std::uint64_t& steps) : steps_(steps) {}

  bool same(const ValType* a, const ValType* b) {
    // Covers shared nodes and also two nulls, which stand for an absent payload or result on both
    // sides. A single null is a difference.
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->kind != b->kind) return false;
    if (a->kind == TypeKind::own || a->kind == TypeKind::borrow) return a->resource == b->resource;
    // Types have no cycles, so a pair met again was compared before (or any difference
    // already ended the whole comparison).
    if (!compared_.emplace(a, b).second) return true;
    if (a->names != b->names || a->types.size() != b->types.size()) return false;
    // Counts one step for the pair and one for each child. Two separately built list<u8> types
    // cost 3: 2 for the list pair and 1 for the u8 pair. Identical pointers and pairs met before
    // add nothing. The counter is only added to, so a caller can sum several comparisons in it.
    steps_ += 1 + a->types.size();
    for (std::size_t i = 0; i < a->types.size(); ++i)
      if (!same(a->types[i].get(), b->types[i].get())) return false;
    return true;
  }

 private:
  std::uint64_t& steps_;
  std::unordered_set<std::pair<const ValType*, const ValType*>, NodePairHash> compared_;
};

}  // namespace

bool same_type(const ValTypePtr& a, const ValTypePtr& b) {
  std::uint64_t steps = 0;
  return TypeComparison(steps).same(a.get(), b.get());
}

bool same_type(const ValType& a, const ValType& b) {
  std::uint64_t steps = 0;
  return TypeComparison(steps).same(&a, &b);
}

bool same_type(const ValType& a, const ValType& b, std::uint64_t& steps) {
  return TypeComparison(steps).same(&a, &b);
}

bool same_func_type(const FuncType& a, const FuncType& b) {
  std::uint64_t steps = 0;
  return same_func_type(a, b, steps);
}

// One comparison object serves the whole signature, so a pair of nodes that occurs in several
// parameters is walked once. Parameter names play no part; types, their order and the result do.
bool same_func_type(const FuncType& a, const FuncType& b, std::uint64_t& steps) {
  if (a.params.size() != b.params.size()) return false;
  TypeComparison comparison(steps);
  for (std::size_t i = 0; i < a.params.size(); ++i)
    if (!comparison.same(a.params[i].second.get(), b.params[i].second.get())) return false;
  return comparison.same(a.result.get(), b.result.get());
}

// Meant for two signatures already found to differ: once the parameter counts and types agree, it
// reports the result without comparing it. Parameters are numbered from 0.
std::string describe_mismatch(const FuncType& expected, const FuncType& actual) {
  if (expected.params.size() != actual.params.size())
    return fmt::format("expected {} parameters, found {}", expected.params.size(),
                       actual.params.size());
  for (std::size_t i = 0; i < expected.params.size(); ++i)
    if (!same_type(expected.params[i].second, actual.params[i].second))
      return fmt::format("type mismatch in parameter {}: expected {}, found {}", i,
                         to_string(*expected.params[i].second),
                         to_string(*actual.params[i].second));
  auto text = [](const ValTypePtr& t) { return t ? to_string(*t) : std::string("nothing"); };
  return fmt::format("type mismatch in result: expected {}, found {}", text(expected.result),
                     text(actual.result));
}

namespace {

// A type of a few stored nodes may spell out to a million, with labels of any length, so its
// text in a message is cut short: what a reader needs is its beginning, and writing all of it
// could take gigabytes and minutes.
constexpr std::size_t k_max_type_text = 1024;

// Writes a type by recursive descent into one buffer. When a piece no longer fits, `cut_` is set,
// further additions are ignored and the loops and recursion end early, so the work stays bounded
// along with the text. An instance serves for one text, because finish moves the buffer out.
class TypeText {
 public:
  void type(const ValType& t) {
    if (full()) return;
    if (auto* name = primitive_name(t.kind)) return add(name);
    switch (t.kind) {
      case TypeKind::list:
      case TypeKind::option:
        add(t.kind == TypeKind::list ? "list<" : "option<");
        type(*t.types[0]);
        return add(">");
      case TypeKind::result:
        // The four forms are "result", "result<u32>", "result<_, string>" and "result<u32,
        // string>". The underscore is needed when just the error side has a type, or that type
        // would read as the success type.
        if (!t.types[0] && !t.types[1]) return add("result");
        add("result<");
        optional(t.types[0]);
        if (t.types[1]) {
          add(", ");
          optional(t.types[1]);
        }
        return add(">");
      case TypeKind::tuple:
        add("tuple<");
        for (std::size_t i = 0; i < t.types.size() && !full(); ++i) {
          if (i) add(", ");
          type(*t.types[i]);
        }
        return add(">");
      case TypeKind::record:
        add("record { ");
        for (std::size_t i = 0; i < t.types.size() && !full(); ++i) {
          if (i) add(", ");
          add(t.names[i]);
          add(": ");
          type(*t.types[i]);
        }
        return add(" }");
      case TypeKind::variant:
        add("variant { ");
        for (std::size_t i = 0; i < t.types.size() && !full(); ++i) {
          if (i) add(", ");
          add(t.names[i]);
          if (t.types[i]) {
            add("(");
            type(*t.types[i]);
            add(")");
          }
        }
        return add(" }");
      case TypeKind::enum_:
      case TypeKind::flags:
        add(t.kind == TypeKind::enum_ ? "enum { " : "flags { ");
        for (std::size_t i = 0; i < t.names.size() && !full(); ++i) {
          if (i) add(", ");
          add(t.names[i]);
        }
        return add(" }");
      case TypeKind::own:
      case TypeKind::borrow:
        add(t.kind == TypeKind::own ? "own<" : "borrow<");
        add(t.resource->name);
        return add(">");
      default:
        return add("?");
    }
  }

  void func(const FuncType& f) {
    add("func(");
    for (std::size_t i = 0; i < f.params.size() && !full(); ++i) {
      if (i) add(", ");
      add(f.params[i].first);
      add(": ");
      type(*f.params[i].second);
    }
    add(")");
    if (f.result) {
      add(" -> ");
      type(*f.result);
    }
  }

  std::string finish() {
    // The dots come on top of the limit, so a cut text has at most 1024 + 3 bytes.
    if (cut_) out_ += "...";
    return std::move(out_);
  }

 private:
  bool full() const { return cut_; }

  void optional(const ValTypePtr& t) {
    if (t)
      type(*t);
    else
      add("_");
  }

  // The buffer never exceeds the limit, so `room` cannot wrap below zero. On a cut, `text` is
  // longer than `room`, which keeps text[room] in range. With room 3 and "ab" followed by a
  // three-byte character, text[3] is a continuation byte and text[2] a lead byte, so room drops to
  // 2 and "ab" is kept.
  void add(std::string_view text) {
    if (cut_) return;
    std::size_t room = k_max_type_text - out_.size();
    if (text.size() <= room) {
      out_.append(text);
      return;
    }
    // Cut at a character boundary, so the message stays valid UTF-8.
    while (room > 0 && (static_cast<unsigned char>(text[room]) & 0xc0) == 0x80) --room;
    out_.append(text.substr(0, room));
    cut_ = true;
  }

  std::string out_;
  bool cut_ = false;
};

}  // namespace

std::string to_string(const ValType& type) {
  TypeText text;
  text.type(type);
  return text.finish();
}

std::string to_string(const FuncType& type) {
  TypeText text;
  text.func(type);
  return text.finish();
}

void TypeNames::add(std::string name, ValTypePtr type) {
  types_.emplace_back(std::move(name), std::move(type));
}

void TypeNames::add_resource(std::string name, ResourceTypePtr resource) {
  resources_.emplace_back(std::move(name), std::move(resource));
}

// Searches from the newest entry back, so a name added twice resolves to the later type. The
// result points at the stored entry, and is null when the name is unknown.
const ValTypePtr* TypeNames::find(std::string_view name) const {
  for (auto it = types_.rbegin(); it != types_.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

ResourceTypePtr TypeNames::find_resource(std::string_view name) const {
  for (auto it = resources_.rbegin(); it != resources_.rend(); ++it)
    if (it->first == name) return it->second;
  return nullptr;
}

namespace {

// A recursive-descent parser with one position shared by its methods. A failure returns at once
// through CORVANE_TRY and the position is not rewound, so a parser is of no further use after an
// error. It holds a view of the text and a reference to the names; both must outlive it.
class TypeParser {
 public:
  TypeParser(std::string_view text, const TypeNames& names) : text_(text), names_(names) {}

  base::Result<ValTypePtr> type() {
    auto word = identifier();
    if (word.empty()) return fail("a type");
    static constexpr std::pair<const char*, TypeKind> primitives[] = {
        {"bool", TypeKind::bool_},   {"s8", TypeKind::s8},   {"u8", TypeKind::u8},
        {"s16", TypeKind::s16},      {"u16", TypeKind::u16}, {"s32", TypeKind::s32},
        {"u32", TypeKind::u32},      {"s64", TypeKind::s64}, {"u64", TypeKind::u64},
        {"f32", TypeKind::f32},      {"f64", TypeKind::f64}, {"char", TypeKind::char_},
        {"string", TypeKind::string}};
    // Primitives and the built-in constructors below are matched before the caller's names, so a
    // type registered as "string" or "list" would not be found.
    for (auto& [name, kind] : primitives)
      if (word == name) return ValType::primitive(kind);
    if (word == "list" || word == "option") {
      CORVANE_TRY(expect('<'));
      auto element = CORVANE_TRY(type());
      CORVANE_TRY(expect('>'));
      return word == "list" ? ValType::list(element) : ValType::option(element);
    }
    if (word == "result") {
      // A bare "result" has neither side. In "result<_, string>" the underscore has to be
      // recognised before type() is called, since identifier() does not accept that character;
      // `ok` then stays null. "result<u32>" leaves `err` null.
      if (!peek('<')) return ValType::result(nullptr, nullptr);
      CORVANE_TRY(expect('<'));
      ValTypePtr ok;
      if (peek('_')) {
        ++pos_;
      } else {
        ok = CORVANE_TRY(type());
      }
      ValTypePtr err;
      if (peek(',')) {
        ++pos_;
        err = CORVANE_TRY(type());
      }
      CORVANE_TRY(expect('>'));
      return ValType::result(ok, err);
    }
    if (word == "tuple") {
      CORVANE_TRY(expect('<'));
      std::vector<ValTypePtr> members;
      // At least one member is required, and a comma must be followed by another: "tuple<>" and
      // "tuple<u8,>" both fail in type().
      do {
        members.push_back(CORVANE_TRY(type()));
      } while (consume(','));
      CORVANE_TRY(expect('>'));
      return ValType::tuple(std::move(members));
    }
    if (word == "own" || word == "borrow") {
      CORVANE_TRY(expect('<'));
      auto name = identifier();
      auto resource = names_.find_resource(name);
      if (!resource)
        return base::make_error("wasm_type", fmt::format("unknown resource `{}`", name));
      CORVANE_TRY(expect('>'));
      return word == "own" ? ValType::own(resource) : ValType::borrow(resource);
    }
    // A named type wins over a resource of the same name. A resource name on its own means an
    // owned handle, so "pollable" parses like "own<pollable>"; a borrow has to be written out.
    if (auto* named = names_.find(word)) return *named;
    if (auto resource = names_.find_resource(word)) return ValType::own(resource);
    return base::make_error("wasm_type", fmt::format("unknown type `{}`", word));
  }

  base::Result<FuncTypePtr> func() {
    if (identifier() != "func") return fail("`func`");
    CORVANE_TRY(expect('('));
    auto out = std::make_shared<FuncType>();
    // An empty list is taken care of here, because the loop below expects a parameter at the start
    // and after each comma.
    if (!consume(')')) {
      do {
        auto name = identifier();
        CORVANE_TRY(expect(':'));
        out->params.emplace_back(name, CORVANE_TRY(type()));
      } while (consume(','));
      CORVANE_TRY(expect(')'));
    }
    skip_space();
    if (text_.substr(pos_, 2) == "->") {
      pos_ += 2;
      out->result = CORVANE_TRY(type());
    }
    // The end is checked here since func() is not recursive. type() also parses nested types and
    // cannot do the same, which is why parse_type makes that check itself.
    CORVANE_TRY(end());
    return FuncTypePtr(out);
  }

  base::Result<void> end() {
    skip_space();
    if (pos_ != text_.size()) return fail("the end of the type");
    return {};
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n')) ++pos_;
  }
  bool peek(char c) {
    skip_space();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  bool consume(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  base::Result<void> expect(char c) {
    if (!consume(c)) return fail(std::string("`") + c + "`");
    return {};
  }
  std::string identifier() {
    skip_space();
    auto start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-'))
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  // The offset is where parsing stopped: "list<u8" fails with "expected `>` at offset 7", just
  // past the last character.
  std::unexpected<base::Error> fail(const std::string& what) {
    return std::unexpected(base::Error{
        "wasm_type", fmt::format("expected {} at offset {} of `{}`", what, pos_, text_)});
  }

  std::string_view text_;
  const TypeNames& names_;
  std::size_t pos_ = 0;
};

}  // namespace

base::Result<ValTypePtr> parse_type(std::string_view text, const TypeNames& names) {
  TypeParser parser(text, names);
  auto type = CORVANE_TRY(parser.type());
  CORVANE_TRY(parser.end());
  return type;
}

base::Result<FuncTypePtr> parse_func_type(std::string_view text, const TypeNames& names) {
  TypeParser parser(text, names);
  return parser.func();
}

// Copies the bit pattern instead of converting the number: 1.0f is stored as 0x3f800000. A NaN
// keeps its payload bits this way.
Value Value::f32(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return Value{TypeKind::f32, bits, {}, {}};
}

Value Value::f64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return Value{TypeKind::f64, bits, {}, {}};
}

float Value::as_f32() const {
  // An f32 occupies the low 32 bits, so the upper half is dropped before the bits are read as a
  // float.
  auto narrow = static_cast<std::uint32_t>(bits);
  float f;
  std::memcpy(&f, &narrow, sizeof f);
  return f;
}

double Value::as_f64() const {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The case index goes into `bits`; a payload, if there is one, is the single item.
Value Value::variant(std::uint32_t index, std::optional<Value> payload) {
  Value v{TypeKind::variant, index, {}, {}};
  if (payload) v.items.push_back(std::move(*payload));
  return v;
}

Value Value::some(Value v) {
  Value out{TypeKind::option, 1, {}, {}};
  out.items.push_back(std::move(v));
  return out;
}

// A result uses 0 for success and 1 for an error as its case number, the order in which
// ValType::result stores its two types. Without a payload `items` stays empty.
Value Value::ok(std::optional<Value> v) {
  Value out{TypeKind::result, 0, {}, {}};
  if (v) out.items.push_back(std::move(*v));
  return out;
}

Value Value::err(std::optional<Value> v) {
  Value out{TypeKind::result, 1, {}, {}};
  if (v) out.items.push_back(std::move(*v));
  return out;
}

}  // namespace corvane::platform::wasm
