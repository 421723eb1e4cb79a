// Reader of the component binary format.
#include <fmt/format.h>

#include <set>

#include "component_ast.hpp"
#include "names.hpp"

namespace corvane::platform::wasm::detail {

namespace {

// Turns the bytes of a component binary into a `ComponentAst` in one forward pass, or into an
// error code and message. `read_component` checks the preamble, then `read_body` cuts the input
// into sections, gives each a bounded sub-reader and appends what it finds to the definitions; a
// nested component goes through the same two steps again. The helpers consume bytes in the order
// the format lays them out, so the order of their calls is the grammar. Sub-readers share the item
// budget, the type nesting count and the stack of core type scopes. A problem throws `Failure`,
// which abandons the partial tree and becomes the returned error.
struct Failure {
  std::string code;
  std::string message;
};

// Instance, component and core module types nest inside one another; each level costs the
// reader (and later the type's destruction) native stack, so the nesting is bounded.
constexpr int k_max_type_nesting = 100;

// What the whole read may spend, shared by every sub-reader: the items it stores and the time.
struct ReadBudget {
  ReadLimits limits;
  // Grows for the whole read and is never given back, so the limit applies to the sum over nested
  // components and types, not to one section.
  std::uint64_t items = 0;
};

// A cursor over borrowed bytes, which must outlive it. Each read checks the bytes left before
// touching them, and a failed check throws, so callers never test for a short read.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), begin_(data), end_(data + size) {}

  // Held while a nested type is read.
  class Nesting {
   public:
    // The 100th level is accepted and the 101st refused. When this throws, the destructor does not
    // run and the counter stays raised, which does no harm because the failure ends the whole
    // read.
    explicit Nesting(Reader& r) : r_(r) {
      if (++*r_.nesting_ > k_max_type_nesting) r_.invalid("types nested too deeply");
    }
    ~Nesting() { --*r_.nesting_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Reader& r_;
  };

  // For a sub-reader the end is that of its own section, so a loop on this stops at the section
  // and not at the end of the binary.
  bool done() const { return p_ >= end_; }
  // Counted from `begin_`, which sub-readers inherit, so an error inside a nested section still
  // reports its place in the whole binary.
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  const std::uint8_t* pos() const { return p_; }

  // The offset is where the cursor stands now, usually just past the bytes that were found wrong.
  [[noreturn]] void invalid(const std::string& what) const {
    throw Failure{"wasm_invalid",
                  fmt::format("invalid component: {} (at offset {:#x})", what, offset())};
  }
  // For well-known encodings this engine refuses. It never returns, which is why switch cases that
  // end in it need no break.
  [[noreturn]] static void unsupported(const std::string& what) {
    throw Failure{"wasm_unsupported", what};
  }

  std::uint8_t byte() {
    if (p_ >= end_) invalid("unexpected end");
    return *p_++;
  }
  // Looks without consuming, for callers that choose a path by the next byte and leave it for the
  // code that reads the whole item.
  std::uint8_t peek() const {
    if (p_ >= end_) invalid("unexpected end");
    return *p_;
  }

  // Unsigned LEB128: seven bits a byte, lowest first, with the top bit meaning more follow. The
  // bytes e5 8e 26 give 0x65 + (0x0e << 7) + (0x26 << 14) = 624485.
  std::uint32_t u32() {
    // Five bytes carry 35 bits, so the sum is kept in 64 bits and checked against the 32-bit range
    // once the last byte is in.
    std::uint64_t result = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      auto b = byte();
      result |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        if (result > 0xffffffffu) invalid("integer too large");
        return static_cast<std::uint32_t>(result);
      }
    }
    invalid("integer representation too long");
  }

  // Signed LEB128, used where one number holds either a type index (zero or more) or a built-in
  // type code (negative). The single byte 0x73 reads as 115 with its sign bit 0x40 set, so it
  // becomes 115 - 128 = -0x0d, the code of string. Index 64 therefore needs two bytes, c0 00,
  // since 0x40 alone would read as -64.
  std::int64_t s33() {
    std::int64_t result = 0;
    int shift = 0;
    std::uint8_t b;
    do {
      b = byte();
      result |= static_cast<std::int64_t>(b & 0x7f) << shift;
      shift += 7;
      if (shift > 35 && (b & 0x80)) invalid("integer representation too long");
    } while (b & 0x80);
    // Bit 0x40 of the last byte is the sign; the bits above those read are filled with ones to
    // extend it.
    if (shift < 64 && (b & 0x40)) result |= -(static_cast<std::int64_t>(1) << shift);
    return result;
  }

  std::string name() {
    auto len = u32();
    // Compares the length with the bytes left instead of forming `p_ + len`, which could point far
    // outside the buffer.
    if (static_cast<std::size_t>(end_ - p_) < len) invalid("name out of bounds");
    std::string out(reinterpret_cast<const char*>(p_), len);
    p_ += len;
    if (!base_utf8_valid(out)) invalid("name is not valid UTF-8");
    return out;
  }

  // Cuts off the next `size` bytes as a reader of their own and moves this one past them at once,
  // so whatever the sub-reader leaves unread cannot shift the next section.
  Reader sub(std::size_t size) {
    if (static_cast<std::size_t>(end_ - p_) < size) invalid("section out of bounds");
    Reader r(p_, size);
    r.begin_ = begin_;
    // Pointing at the parent's counter and scopes, not at its own members, keeps limits and outer
    // aliases working across sections. It also means that the returned reader holds no pointer
    // into the local `r`.
    r.nesting_ = nesting_;
    r.budget_ = budget_;
    r.core_scopes = core_scopes;
    p_ += size;
    return r;
  }

  // Reuses the bounds check of `sub` and drops the reader it returns.
  void skip(std::size_t size) { sub(size); }

  // The length of a vector about to be read. Every item takes at least one byte, so a length
  // past the bytes left is refused before anything is stored; each item is then counted
  // against the read's budget at once, so a component of too many is refused before its items
  // are allocated.
  std::uint32_t count() {
    auto n = u32();
    if (n > static_cast<std::size_t>(end_ - p_))
      invalid(fmt::format("{} items cannot fit in the {} bytes left", n, end_ - p_));
    charge(n);
    return n;
  }

  // Counts `n` stored items against the budget; the clock is looked at every thousand or so.
  void charge(std::uint64_t n) {
    // A reader without a budget counts nothing; `read_component` sets one on the outermost reader
    // and `sub` passes it down.
    if (budget_ == nullptr) return;
    auto before = budget_->items;
    budget_->items += n;
    // Reaching the maximum exactly is allowed; only passing it fails.
    if (budget_->items > budget_->limits.max_items)
      throw Failure{"wasm_instantiate", "resource limit exceeded: component too costly to check"};
    // The shift by 10 detects crossing a multiple of 1024: going from 1000 to 1030 items changes
    // the quotient from 0 to 1 and reads the clock, while 1030 to 1130 does not. A large single
    // charge reads it once.
    if ((before >> 10) != (budget_->items >> 10) && budget_->limits.deadline &&
        std::chrono::steady_clock::now() >= *budget_->limits.deadline)
      throw Failure{"wasm_instantiate",
                    "resource limit exceeded: component took too long to check"};
  }

  void set_budget(ReadBudget* budget) { budget_ = budget; }

 private:
  static bool base_utf8_valid(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
      auto c = static_cast<unsigned char>(s[i]);
      std::size_t n = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
      // A sequence cut short by the end of the string fails here, before the loop below would
      // index its missing bytes.
      if (n == 0 || i + n > s.size()) return false;
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
      i += n;
    }
    return true;
  }

  const std::uint8_t* p_;
  const std::uint8_t* begin_;
  const std::uint8_t* end_;
  // Used by the outermost reader alone; sub-readers have `nesting_` redirected to the one they
  // came from.
  int own_nesting_ = 0;
  int* nesting_ = &own_nesting_;  // shared with every sub-reader
  ReadBudget* budget_ = nullptr;  // likewise

 public:
  // The core type index spaces of the enclosing scopes, innermost last, for outer aliases.
  std::vector<const std::vector<CoreTypeEntry>*> own_core_scopes_;
  // Shared by pointer like the counter, so a scope registered through one reader is visible to the
  // sub-readers cut from it.
  std::vector<const std::vector<CoreTypeEntry>*>* core_scopes = &own_core_scopes_;
};

// Registers a core type index space for the duration of its scope.
class CoreScope {
 public:
  // Stores the address of the vector, not a copy, so types added later are visible to aliases. The
  // vector must be declared before this guard, so that it is still alive when the guard pops it.
  CoreScope(Reader& r, const std::vector<CoreTypeEntry>& types) : r_(r) {
    r_.core_scopes->push_back(&types);
  }
  // Pops the last entry without looking at it, which is right only because scopes are locals and
  // end in the reverse order of their start.
  ~CoreScope() { r_.core_scopes->pop_back(); }
  CoreScope(const CoreScope&) = delete;
  CoreScope& operator=(const CoreScope&) = delete;

 private:
  Reader& r_;
};

// The entry an outer alias of a core type stands for.
CoreTypeEntry outer_core_type(Reader& r, const AliasDef& alias) {
  CoreTypeEntry unknown;
  // An entry with `known` false still takes its place in the index space, so later indices stay
  // correct, but its content is not checked.
  unknown.known = false;
  if (alias.kind != AliasDef::Kind::outer) return unknown;
  const auto& scopes = *r.core_scopes;
  if (alias.outer_count >= scopes.size()) r.invalid("outer alias reaches past the outermost scope");
  // The innermost scope is last, so a count of 0 means the current scope. With three scopes, count
  // 1 picks slot 3 - 1 - 1 = 1, the middle one.
  const auto& target = *scopes[scopes.size() - 1 - alias.outer_count];
  if (alias.outer_index >= target.size()) r.invalid("core type index out of bounds");
  // Returned as a copy: the caller appends it to its own vector, which for count 0 is the very
  // vector it was read from and may be reallocated by the append.
  return target[alias.outer_index];
}

// Maps the negative type codes to primitives, with no value for anything else so that each caller
// words its own error. `read_type` reuses it by turning its raw byte into the same negative form.
std::optional<TypeKind> primitive_of(std::int64_t code) {
  switch (code) {
    case -0x01:
      return TypeKind::bool_;
    case -0x02:
      return TypeKind::s8;
    case -0x03:
      return TypeKind::u8;
    case -0x04:
      return TypeKind::s16;
    case -0x05:
      return TypeKind::u16;
    case -0x06:
      return TypeKind::s32;
    case -0x07:
      return TypeKind::u32;
    case -0x08:
      return TypeKind::s64;
    case -0x09:
      return TypeKind::u64;
    case -0x0a:
      return TypeKind::f32;
    case -0x0b:
      return TypeKind::f64;
    case -0x0c:
      return TypeKind::char_;
    case -0x0d:
      return TypeKind::string;
    default:
      return std::nullopt;
  }
}

ValTypeRef read_valtype(Reader& r) {
  auto code = r.s33();
  // A non-negative number is a type index. It is stored unchecked, and `kind` is only a filler
  // while `primitive` is false.
  if (code >= 0) return ValTypeRef{false, TypeKind::bool_, static_cast<std::uint32_t>(code)};
  if (code == -0x1c) Reader::unsupported("error-context types are not supported");
  auto kind = primitive_of(code);
  if (!kind) r.invalid("unknown value type");
  return ValTypeRef{true, *kind, 0};
}

// A marker byte, 0 for absent or 1 for present, comes before the type. Used for variant cases and
// for both sides of a result.
std::optional<ValTypeRef> read_optional_valtype(Reader& r) {
  auto flag = r.byte();
  if (flag == 0) return std::nullopt;
  if (flag != 1) r.invalid("invalid optional marker");
  return read_valtype(r);
}

// The inner byte of a core sort. `read_sort` comes here after its 0x00 prefix, while the inline
// exports of a core instance call it directly because their encoding has no prefix.
Sort read_core_sort(Reader& r) {
  switch (r.byte()) {
    case 0x00:
      return Sort::core_func;
    case 0x01:
      return Sort::core_table;
    case 0x02:
      return Sort::core_memory;
    case 0x03:
      return Sort::core_global;
    case 0x04:
      return Sort::core_tag;
    case 0x10:
      return Sort::core_type;
    case 0x11:
      return Sort::core_module;
    case 0x12:
      return Sort::core_instance;
    default:
      r.invalid("unknown core sort");
  }
}

Sort read_sort(Reader& r) {
  switch (r.byte()) {
    case 0x00:
      return read_core_sort(r);
    case 0x01:
      return Sort::func;
    case 0x02:
      return Sort::value;
    case 0x03:
      return Sort::type;
    case 0x04:
      return Sort::component;
    case 0x05:
      return Sort::instance;
    default:
      r.invalid("unknown sort");
  }
}

// The sort must be read before the index. The index is not checked against any index space here.
SortIdx read_sortidx(Reader& r) {
  auto sort = read_sort(r);
  return SortIdx{sort, r.u32()};
}

// A name together with the one attribute that later checks need, since what `implements` may stand
// on depends on the item read after the name.
struct ExternName {
  std::string name;
  bool implements = false;
};

ExternName read_extern_name(Reader& r) {
  auto tag = r.byte();
  // Forms 0 and 1 both carry a bare name and are treated alike; form 2 adds a list of attributes.
  if (tag > 0x02) r.invalid("unknown extern name form");
  ExternName out;
  out.name = r.name();
  if (auto why = extern_name_error(out.name)) r.invalid(*why);
  if (tag == 0x02) {
    auto count = r.count();
    bool seen[3] = {false, false, false};
    // Indexed by the attribute's byte, as `seen` is; the range check on `kind` must come before
    // either is used.
    static constexpr const char* kinds[] = {"implements", "versionsuffix", "external-id"};
    for (std::uint32_t i = 0; i < count; ++i) {
      auto kind = r.byte();
      if (kind > 0x02) r.invalid("unknown name attribute");
      if (seen[kind]) r.invalid(fmt::format("duplicate '{}' option in name", kinds[kind]));
      seen[kind] = true;
      // Each attribute's value is consumed whatever its kind, to reach the next one. Only
      // `implements` is checked further; the other two need just be valid UTF-8 and are then
      // dropped.
      auto value = r.name();
      if (kind == 0x00) {
        std::string why;
        if (value.empty()) r.invalid("`` is not a valid name");
        if (!is_interface_name(value, &why))
          r.invalid(fmt::format("`{}` must be an interface name: {}", value, why));
        out.implements = true;
      }
    }
  }
  return out;
}

// Names of one scope's imports (or exports) must differ after canonicalisation.
class NameSet {
 public:
  void add(Reader& r, const std::string& name, const char* what) {
    // The set holds canonical forms, so two spellings that canonicalise alike collide, while the
    // message shows the name as it was written.
    if (!names_.insert(canonical_name(name)).second)
      r.invalid(fmt::format("{} name `{}` conflicts with previous name", what, name));
  }

 private:
  std::set<std::string> names_;
};

// Labels of one record, variant, enum, flags or parameter list: kebab case and distinct.
void check_labels(Reader& r, const std::vector<std::string>& labels, const char* what) {
  // Compared in canonical form, so labels that differ only in what `canonical_name` evens out
  // count as duplicates. An empty list passes.
  std::set<std::string> seen;
  for (const auto& l : labels) {
    if (!is_label(l)) r.invalid(fmt::format("{} name `{}` is not in kebab case", what, l));
    if (!seen.insert(canonical_name(l)).second)
      r.invalid(fmt::format("{} name `{}` conflicts with previous {} name", what, l, what));
  }
}

// [constructor], [method] and [static] names are function names.
void check_annotated_sort(Reader& r, const ExternName& n, bool func) {
  // `func` tells whether the named item is a function; the caller has to read the item's
  // description or sort before it can ask.
  if (func) return;
  // `rfind` with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest of the name.
  for (std::string_view prefix : {"[constructor]", "[method]", "[static]"})
    if (n.name.rfind(prefix, 0) == 0) r.invalid(fmt::format("item `{}` is not a func", n.name));
}

void check_implements(Reader& r, const ExternName& n, bool instance) {
  if (!n.implements) return;
  if (!instance) r.invalid("`implements` is allowed only on instances");
  // A colon marks a name that is itself an interface name, such as `ns:pkg/iface`; a plain name
  // has none.
  if (n.name.find(':') != std::string::npos)
    r.invalid("`implements` is allowed only on plain names");
}

// Reads what kind of thing an import or export is and the type index it refers to. Only core
// module indices are checked, and not here: callers pass the result to `resolve_module_type` along
// with the scope's core types.
ExternDesc read_extern_desc(Reader& r) {
  ExternDesc d;
  switch (r.byte()) {
    case 0x00:
      // A core module is written as two bytes, the core prefix 0x00 and then the module sort 0x11.
      if (r.byte() != 0x11) r.invalid("invalid core module extern type");
      d.kind = ExternDesc::Kind::core_module;
      d.index = r.u32();
      break;
    case 0x01:
      d.kind = ExternDesc::Kind::func;
      d.index = r.u32();
      break;
    case 0x02:
      Reader::unsupported("component values are not supported");
    case 0x03:
      d.kind = ExternDesc::Kind::type;
      // A type bound is either equality with an existing type, given by its index, or a fresh
      // resource type, which has no index to read.
      switch (r.byte()) {
        case 0x00:
          d.index = r.u32();
          break;
        case 0x01:
          d.sub_resource = true;
          break;
        default:
          r.invalid("invalid leading byte for type bound");
      }
      break;
    case 0x04:
      d.kind = ExternDesc::Kind::component;
      d.index = r.u32();
      break;
    case 0x05:
      d.kind = ExternDesc::Kind::instance;
      d.index = r.u32();
      break;
    default:
      r.invalid("unknown extern type");
  }
  return d;
}

// The bytes after the sort depend on the kind: an instance index and a name for the two export
// kinds, or a scope count and an index for an outer alias. Fields of the other kind keep their
// defaults.
AliasDef read_alias(Reader& r) {
  AliasDef a;
  a.sort = read_sort(r);
  switch (r.byte()) {
    case 0x00:
      a.kind = AliasDef::Kind::export_;
      a.instance = r.u32();
      a.name = r.name();
      break;
    case 0x01:
      a.kind = AliasDef::Kind::core_export;
      a.instance = r.u32();
      a.name = r.name();
      break;
    case 0x02:
      a.kind = AliasDef::Kind::outer;
      a.outer_count = r.u32();
      a.outer_index = r.u32();
      break;
    default:
      r.invalid("unknown alias kind");
  }
  return a;
}

core::ValKind core_valkind(Reader& r) {
  switch (r.s33()) {
    case -0x01:
      return core::ValKind::i32;
    case -0x02:
      return core::ValKind::i64;
    case -0x03:
      return core::ValKind::f32;
    case -0x04:
      return core::ValKind::f64;
    case -0x10:
      return core::ValKind::funcref;
    case -0x11:
      return core::ValKind::externref;
    default:
      // An unlisted type code is recorded as `other` and does not fail the read here.
      return core::ValKind::other;
  }
}

CoreTypeEntry read_core_type(Reader& r);

// A core extern type inside a module type; `types` are the module type's own types so far.
core::CoreExternType read_core_extern_type(Reader& r, const std::vector<CoreTypeEntry>& types) {
  core::CoreExternType t;
  t.known = true;
  switch (r.byte()) {
    case 0x00: {
      t.kind = core::ExternKind::func;
      auto index = r.u32();
      // Only types declared earlier in the module type are in the list, so a forward reference is
      // out of bounds.
      if (index >= types.size()) r.invalid("type index out of bounds");
      if (types[index].kind != CoreTypeEntry::Kind::func) r.invalid("not a function type");
      t.sig = types[index].sig;
      // An aliased entry has the default kind `func`, so it passes the check above, and its false
      // `known` is carried over to say that the signature means nothing.
      t.known = types[index].known;
      break;
    }
    case 0x01: {
      t.kind = core::ExternKind::table;
      t.value = core_valkind(r);
      auto flags = r.byte();
      t.min = r.u32();
      // Bit 0 of the flags says whether a maximum follows the minimum; without it `max` stays
      // empty.
      if (flags & 1) t.max = r.u32();
      break;
    }
    case 0x02: {
      t.kind = core::ExternKind::memory;
      auto flags = r.byte();
      t.min = r.u32();
      if (flags & 1) t.max = r.u32();
      // 65536 pages of 64 KiB are the full 4 GiB a 32-bit address can reach. The bound applies to
      // the minimum and to a maximum if there is one.
      if (t.min > 65536 || (t.max && *t.max > 65536))
        r.invalid("memory size must be at most 65536 pages (4GiB)");
      break;
    }
    case 0x03:
      t.kind = core::ExternKind::global;
      t.value = core_valkind(r);
      t.mutable_global = r.byte() == 1;
      break;
    case 0x04:
      t.kind = core::ExternKind::tag;
      // The tag's attribute and type index are consumed to reach the next item but not kept, so
      // the entry is marked as not known.
      t.known = false;
      r.byte();
      r.u32();
      break;
    default:
      r.invalid("unknown core extern type");
  }
  return t;
}

// Reads a function type (0x60) or a module type (0x50). A module type calls back here for the
// types it declares, which is why the nesting guard is taken first.
CoreTypeEntry read_core_type(Reader& r) {
  Reader::Nesting nesting(r);
  CoreTypeEntry entry;
  auto form = r.byte();
  if (form == 0x60) {
    entry.kind = CoreTypeEntry::Kind::func;
    // Two vectors of the same shape follow each other, parameters first and results second.
    for (int part = 0; part < 2; ++part) {
      auto n = r.count();
      for (std::uint32_t i = 0; i < n; ++i)
        (part == 0 ? entry.sig.params : entry.sig.results).push_back(core_valkind(r));
    }
    return entry;
  }
  if (form == 0x50) {
    entry.kind = CoreTypeEntry::Kind::module;
    auto module = std::make_shared<CoreModuleType>();
    // Each module type has a type index space of its own, starting empty.
    std::vector<CoreTypeEntry> types;
    std::set<std::string> exports;
    std::set<std::pair<std::string, std::string>> imports;
    auto n = r.count();
    for (std::uint32_t i = 0; i < n; ++i) {
      switch (r.byte()) {
        case 0x00: {
          core::ImportInfo imp;
          imp.module = r.name();
          imp.name = r.name();
          // An import is identified by the pair of module and field name, so the same field name
          // under two modules is fine.
          if (!imports.emplace(imp.module, imp.name).second)
            r.invalid(fmt::format("duplicate import name `{}:{}`", imp.module, imp.name));
          imp.type = read_core_extern_type(r, types);
          // `kind` repeats the kind within `type`; the two have to be set together.
          imp.kind = imp.type.kind;
          module->imports.push_back(std::move(imp));
          break;
        }
        case 0x01:
          // Peeked and not read, because `read_core_type` needs the form byte itself.
          if (r.peek() == 0x50) r.invalid("module types cannot declare module types");
          types.push_back(read_core_type(r));
          break;
        case 0x02: {
          if (r.byte() != 0x10) r.invalid("invalid leading byte for core alias sort");
          if (r.byte() != 0x01) r.invalid("invalid leading byte for core alias target");
          r.u32();
          r.u32();
          CoreTypeEntry unknown;
          unknown.known = false;
          // The target is not looked up, but the placeholder keeps the numbering: if types 0 and 1
          // are followed by an alias, the next declared type must be index 3.
          types.push_back(unknown);
          break;
        }
        case 0x03: {
          core::ExportInfo exp;
          exp.name = r.name();
          if (!exports.insert(exp.name).second)
            r.invalid(fmt::format("export name `{}` already defined", exp.name));
          exp.type = read_core_extern_type(r, types);
          exp.kind = exp.type.kind;
          module->exports.push_back(std::move(exp));
          break;
        }
        default:
          r.invalid("unknown module type declaration");
      }
    }
    entry.module = module;
    return entry;
  }
  Reader::unsupported("core type definitions beyond functions and modules are not supported");
}

// A `core module (type i)` extern type must name a module type of the scope.
void resolve_module_type(Reader& r, ExternDesc& d, const std::vector<CoreTypeEntry>& core_types) {
  if (d.kind != ExternDesc::Kind::core_module) return;
  if (d.index >= core_types.size()) r.invalid("core type index out of bounds");
  const auto& t = core_types[d.index];
  // An unresolved alias could be any core type, so the kind is not tested and `module_type` stays
  // null.
  if (!t.known) return;
  if (t.kind != CoreTypeEntry::Kind::module)
    r.invalid(fmt::format("core type index {} is not a module type", d.index));
  d.module_type = t.module;
}

std::shared_ptr<TypeDef> read_type(Reader& r);

// Reads the body of a component type or an instance type; `component` says which, and only
// component types may declare imports. The result keeps the declarations in order, as later
// indices count on it.
std::vector<Decl> read_decls(Reader& r, bool component) {
  std::vector<Decl> decls;
  NameSet imports, exports;
  std::vector<CoreTypeEntry> core_types;  // each type declaration has its own
  CoreScope core_scope(r, core_types);
  auto n = r.count();
  for (std::uint32_t i = 0; i < n; ++i) {
    Decl d;
    auto tag = r.byte();
    switch (tag) {
      case 0x00:
        d.kind = Decl::Kind::core_type;
        // The type goes into this scope's index space and not into the `Decl`, which records only
        // that a core type was declared. It reaches the result through the `module_type` of
        // descriptions that name it.
        core_types.push_back(read_core_type(r));
        break;
      case 0x01:
        d.kind = Decl::Kind::type;
        d.type = read_type(r);
        // `read_type` accepts resources because the type section of a component may define them,
        // so they have to be refused here.
        if (d.type->kind == TypeDef::Kind::resource)
          r.invalid("resources can only be defined within a concrete component");
        break;
      case 0x02:
        d.kind = Decl::Kind::alias;
        d.alias = read_alias(r);
        // Only aliases of core types extend the core index space; pushing for others would shift
        // the later core type indices.
        if (d.alias.sort == Sort::core_type) core_types.push_back(outer_core_type(r, d.alias));
        break;
      case 0x03:
        if (!component) r.invalid("import declaration in an instance type");
        d.kind = Decl::Kind::import_;
        {
          auto name = read_extern_name(r);
          d.name = name.name;
          d.desc = read_extern_desc(r);
          resolve_module_type(r, d.desc, core_types);
          // The name comes before the description in the bytes, so these checks have to wait until
          // the item's kind is known.
          check_implements(r, name, d.desc.kind == ExternDesc::Kind::instance);
          check_annotated_sort(r, name, d.desc.kind == ExternDesc::Kind::func);
          imports.add(r, d.name, "import");
        }
        break;
      case 0x04:
        d.kind = Decl::Kind::export_;
        {
          auto name = read_extern_name(r);
          d.name = name.name;
          d.desc = read_extern_desc(r);
          resolve_module_type(r, d.desc, core_types);
          check_implements(r, name, d.desc.kind == ExternDesc::Kind::instance);
          check_annotated_sort(r, name, d.desc.kind == ExternDesc::Kind::func);
          exports.add(r, d.name, "export");
        }
        break;
      default:
        r.invalid("unknown declaration");
    }
    decls.push_back(std::move(d));
  }
  return decls;
}

// Reads one entry of a type section or one type declaration. Function, component, instance and
// resource types return from the first switch; value types go on to the second, and share the
// label check at the end.
std::shared_ptr<TypeDef> read_type(Reader& r) {
  auto t = std::make_shared<TypeDef>();
  // Peeked, so that each branch consumes the byte itself.
  auto code = r.peek();
  // Fills `names` and, for records, `members` side by side, so entry i of one belongs to entry i
  // of the other. Flags and enums leave `members` empty.
  auto labels = [&](bool with_types) {
    auto n = r.count();
    for (std::uint32_t i = 0; i < n; ++i) {
      t->names.push_back(r.name());
      if (with_types) t->members.push_back(read_valtype(r));
    }
  };
  switch (code) {
    case 0x40:
    case 0x43: {
      r.byte();
      if (code == 0x43) Reader::unsupported("async function types are not supported");
      t->kind = TypeDef::Kind::func;
      auto n = r.count();
      std::vector<std::string> labels;
      for (std::uint32_t i = 0; i < n; ++i) {
        auto name = r.name();
        labels.push_back(name);
        t->params.emplace_back(std::move(name), read_valtype(r));
      }
      check_labels(r, labels, "function parameter");
      auto tag = r.byte();
      if (tag == 0x00) {
        // One unnamed result follows tag 0x00. Tag 0x01 must be followed by a zero count, which
        // means no result and leaves `result` empty.
        t->result = read_valtype(r);
      } else if (tag == 0x01) {
        if (r.byte() != 0x00) r.invalid("named results are not valid");
      } else {
        r.invalid("invalid result list");
      }
      return t;
    }
    case 0x41:
    case 0x42: {
      // Component and instance types recurse through `read_decls`, so the guard has to be held
      // while the declarations are read.
      Reader::Nesting nesting(r);
      r.byte();
      t->kind = code == 0x41 ? TypeDef::Kind::component : TypeDef::Kind::instance;
      t->decls = read_decls(r, code == 0x41);
      return t;
    }
    case 0x3f: {
      r.byte();
      t->kind = TypeDef::Kind::resource;
      // 0x7f is the core encoding of i32, the one representation accepted.
      if (r.byte() != 0x7f) r.invalid("resource representation must be i32");
      auto flag = r.byte();
      if (flag == 1)
        t->dtor = r.u32();
      else if (flag != 0)
        r.invalid("invalid optional marker");
      return t;
    }
    default:
      break;
  }
  t->kind = TypeDef::Kind::value;
  r.byte();
  switch (code) {
    case 0x72:
      t->value_kind = TypeKind::record;
      labels(true);
      if (t->members.empty()) r.invalid("record without fields");
      break;
    case 0x71: {
      t->value_kind = TypeKind::variant;
      auto n = r.count();
      if (n == 0) r.invalid("variant without cases");
      for (std::uint32_t i = 0; i < n; ++i) {
        t->names.push_back(r.name());
        // Pushed even when the case has no payload, to keep `members` in step with `names`.
        t->members.push_back(read_optional_valtype(r));
        if (r.byte() != 0x00) r.invalid("variant case refinements are not valid");
      }
      break;
    }
    case 0x70:
      t->value_kind = TypeKind::list;
      t->members.push_back(read_valtype(r));
      break;
    case 0x67:
      Reader::unsupported("fixed-length lists are not supported");
    case 0x6f: {
      t->value_kind = TypeKind::tuple;
      auto n = r.count();
      if (n == 0) r.invalid("empty tuple");
      for (std::uint32_t i = 0; i < n; ++i) t->members.push_back(read_valtype(r));
      break;
    }
    case 0x6e:
      t->value_kind = TypeKind::flags;
      labels(false);
      // The upper bound lets a flags value fit one bit per label in a single 32-bit word.
      if (t->names.empty() || t->names.size() > 32) r.invalid("flags need 1 to 32 labels");
      break;
    case 0x6d:
      t->value_kind = TypeKind::enum_;
      labels(false);
      if (t->names.empty()) r.invalid("enum without cases");
      break;
    case 0x6b:
      t->value_kind = TypeKind::option;
      t->members.push_back(read_valtype(r));
      break;
    case 0x6a:
      t->value_kind = TypeKind::result;
      // Both sides are pushed even if absent, so `members[0]` is always the ok type and
      // `members[1]` the error type.
      t->members.push_back(read_optional_valtype(r));
      t->members.push_back(read_optional_valtype(r));
      break;
    case 0x69:
    case 0x68:
      t->value_kind = code == 0x69 ? TypeKind::own : TypeKind::borrow;
      t->resource_index = r.u32();
      break;
    case 0x66:
      Reader::unsupported("stream types are not supported");
    case 0x65:
      Reader::unsupported("future types are not supported");
    case 0x64:
      Reader::unsupported("error-context types are not supported");
    case 0x63:
      Reader::unsupported("map types are not supported");
    default: {
      // A byte below 0x80 becomes the negative code `primitive_of` expects: 0x7f gives -1, bool,
      // and 0x73 gives -0x0d, string. A byte of 0x80 or more gives zero or above and is refused.
      auto kind = primitive_of(static_cast<int>(code) - 0x80);
      if (!kind) r.invalid("unknown type definition");
      t->value_kind = *kind;
      t->kind = TypeDef::Kind::value;
    }
  }
  // Only for wording the error. Kinds without labels also end up with "flag", but their `names` is
  // empty, so the check does nothing.
  const char* what = t->value_kind == TypeKind::record    ? "record field"
                     : t->value_kind == TypeKind::variant ? "variant case"
                     : t->value_kind == TypeKind::enum_   ? "enum tag"
                                                          : "flag";
  check_labels(r, t->names, what);
  return t;
}

CanonOpts read_opts(Reader& r) {
  CanonOpts o;
  auto n = r.count();
  // One slot per option byte, except that the three encodings share slot 0: utf8 followed by utf16
  // is a repeat, just like two memories.
  bool seen[8] = {};
  static constexpr const char* names[] = {"string-encoding", "string-encoding", "string-encoding",
                                          "memory",          "realloc",         "post-return",
                                          "async",           "callback"};
  for (std::uint32_t i = 0; i < n; ++i) {
    auto option = r.peek();
    // Unknown bytes must not index the arrays; they skip this block and are refused by the switch
    // below.
    if (option < 8) {
      auto slot = option <= 2 ? 0 : option;
      if (seen[slot])
        r.invalid(fmt::format("canonical option `{}` is specified more than once", names[option]));
      seen[slot] = true;
    }
    switch (r.byte()) {
      case 0x00:
        o.encoding = CanonOpts::Encoding::utf8;
        break;
      case 0x01:
        o.encoding = CanonOpts::Encoding::utf16;
        break;
      case 0x02:
        o.encoding = CanonOpts::Encoding::latin1_utf16;
        break;
      case 0x03:
        o.memory = r.u32();
        break;
      case 0x04:
        o.realloc = r.u32();
        break;
      case 0x05:
        o.post_return = r.u32();
        break;
      case 0x06:
        o.async = true;
        break;
      case 0x07:
        o.callback = r.u32();
        break;
      default:
        r.invalid("unknown canonical option");
    }
  }
  // Tested after the loop, so a malformed option list is reported as invalid before a well-formed
  // one is reported as unsupported.
  if (o.async) Reader::unsupported("async-lifted or async-lowered functions are not supported");
  if (o.encoding != CanonOpts::Encoding::utf8)
    Reader::unsupported("string encodings other than UTF-8 are not supported");
  return o;
}

CanonDef read_canon(Reader& r) {
  CanonDef c;
  auto op = r.byte();
  switch (op) {
    case 0x00:
      if (r.byte() != 0x00) r.invalid("canon lift expects a core function");
      c.kind = CanonDef::Kind::lift;
      // The type index of a lift comes after its options, so these three reads cannot be
      // reordered. A lower has no type index.
      c.func = r.u32();
      c.opts = read_opts(r);
      c.type = r.u32();
      return c;
    case 0x01:
      if (r.byte() != 0x00) r.invalid("canon lower expects a function");
      c.kind = CanonDef::Kind::lower;
      c.func = r.u32();
      c.opts = read_opts(r);
      return c;
    case 0x02:
      c.kind = CanonDef::Kind::resource_new;
      c.type = r.u32();
      return c;
    case 0x03:
      c.kind = CanonDef::Kind::resource_drop;
      c.type = r.u32();
      return c;
    case 0x04:
      c.kind = CanonDef::Kind::resource_rep;
      c.type = r.u32();
      return c;
    default:
      // The task, stream, future, error-context, waitable and thread built-ins.
      if ((op >= 0x05 && op <= 0x06) || (op >= 0x09 && op <= 0x2d) || (op >= 0x40 && op <= 0x42))
        Reader::unsupported(fmt::format(
            "canonical built-in {:#04x} is not supported: asynchronous support is off", op));
      r.invalid("unknown canonical definition");
  }
}

std::shared_ptr<ComponentAst> read_body(Reader& r, int depth);

// The items of a core module's top-level vectors (types, imports, functions, tables, memories,
// globals, exports, element and data segments, bodies, tags), counted before the core reader
// stores them: its memory grows with them, not with the bytes. A module whose structure does
// not hold is left to the core reader to refuse.
std::uint64_t core_module_items(const std::uint8_t* p, std::size_t size) {
  const std::uint8_t* end = p + size;
  // Returns false instead of throwing when the number is cut short or past 32 bits, since here a
  // broken module only ends the counting.
  auto u32 = [&](std::uint32_t& out) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 35 && p < end; shift += 7) {
      const std::uint8_t b = *p++;
      value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        out = static_cast<std::uint32_t>(value);
        return value <= 0xffffffffu;
      }
    }
    return false;
  };
  // The first 8 bytes are the magic and version; a shorter module has no sections to count.
  if (size < 8) return 0;
  p += 8;
  std::uint64_t items = 0;
  while (p < end) {
    const std::uint8_t id = *p++;
    std::uint32_t length = 0;
    if (!u32(length) || static_cast<std::size_t>(end - p) < length) break;
    const std::uint8_t* next = p + length;
    std::uint32_t n = 0;
    // Sections 8 (start) and 12 (data count) hold a bare number that is not the length of a
    // vector, so adding it would overcount; section 0 is custom. In a type section 01 04 01 60 00
    // 00, the id is 1, the length 4 and the count 1, so one item is added.
    const bool vector = id >= 1 && id <= 13 && id != 8 && id != 12;
    if (vector && u32(n)) items += n;
    // Goes to the next section by the declared length, wherever reading the count left the cursor.
    p = next;
  }
  return items;
}

std::shared_ptr<ComponentAst> read_preamble_and_body(Reader& r, int depth) {
  static constexpr std::uint8_t magic[] = {0x00, 0x61, 0x73, 0x6d};
  for (auto b : magic)
    if (r.done() || r.byte() != b) r.invalid("not a WebAssembly binary (bad magic)");
  std::uint8_t version[4];
  // Missing bytes become 0xff, which matches no accepted value, so a truncated header falls into
  // the layer error below.
  for (auto& b : version) b = r.done() ? 0xff : r.byte();
  // Tested before the layer, because a core module (01 00 00 00) would otherwise get the vaguer
  // unknown layer message. A component has 0d 00 01 00.
  if (version[0] == 0x01 && version[1] == 0x00 && version[2] == 0x00 && version[3] == 0x00)
    throw Failure{"wasm_invalid",
                  "invalid component: the binary is a core WebAssembly module, not a component"};
  if (version[2] != 0x01 || version[3] != 0x00) r.invalid("unknown binary layer");
  if (version[0] != 0x0d || version[1] != 0x00)
    r.invalid(fmt::format("unsupported component version {:#x}", version[0]));
  return read_body(r, depth);
}

std::shared_ptr<ComponentAst> read_body(Reader& r, int depth) {
  // The outermost component is depth 0, so 16 further levels are accepted. This count is separate
  // from the nesting of types.
  if (depth > 16) Reader::unsupported("components nested too deeply");
  auto ast = std::make_shared<ComponentAst>();
  auto& defs = ast->definitions;
  NameSet import_names, export_names;
  std::vector<CoreTypeEntry> core_types;
  CoreScope core_scope(r, core_types);
  while (!r.done()) {
    auto id = r.byte();
    auto size = r.u32();
    // From here `r` already stands at the next section, and the cases below read from `s` alone.
    auto s = r.sub(size);
    auto count = [&] { return s.count(); };
    switch (id) {
      case 0:  // custom section: a name, then anything
        s.name();
        break;
      case 1: {
        s.charge(core_module_items(s.pos(), size));
        std::string error;
        auto module = core::CoreModule::parse(s.pos(), size, &error);
        if (!module) {
          // The parser reports by text, so these comparisons alone decide between unsupported and
          // invalid; a change in its wording would change the error code callers see.
          if (error.find("only one memory block allowed") != std::string::npos)
            Reader::unsupported("core modules with more than one memory are not supported");
          if (error == core::k_exception_handling_refused)
            Reader::unsupported("core exception handling is not supported");
          throw Failure{"wasm_invalid", "invalid component: " + error};
        }
        // Two imports of one name would be indistinguishable to the instantiation's arguments.
        std::set<std::pair<std::string, std::string>> import_names;
        // The set used here hides the component's own `import_names` for this case, so a core
        // module's imports never mix with the component's.
        for (const auto& imp : module->imports())
          if (!import_names.emplace(imp.module, imp.name).second)
            s.invalid(fmt::format("duplicate import name `{}:{}`", imp.module, imp.name));
        defs.emplace_back(std::move(module));
        s.skip(size);
        break;
      }
      case 2:
        for (auto n = count(); n > 0; --n) {
          CoreInstanceDef d;
          auto form = s.byte();
          if (form == 0x00) {
            d.module = s.u32();
            std::set<std::string> names;
            for (auto k = s.count(); k > 0; --k) {
              auto name = s.name();
              // Core argument names are compared exactly, without the canonical form used for
              // component instances below.
              if (!names.insert(name).second)
                s.invalid(fmt::format("duplicate module instantiation argument named `{}`", name));
              if (s.byte() != 0x12) s.invalid("core instantiation argument must be an instance");
              d.args.emplace_back(std::move(name), s.u32());
            }
          } else if (form == 0x01) {
            d.instantiate = false;
            for (auto k = s.count(); k > 0; --k) {
              auto name = s.name();
              auto sort = read_core_sort(s);
              d.exports.emplace_back(std::move(name), SortIdx{sort, s.u32()});
            }
          } else {
            s.invalid("unknown core instance form");
          }
          defs.emplace_back(std::move(d));
        }
        break;
      case 3:
        // Core types yield no definition. They live in this scope's list, where module
        // descriptions and outer aliases look them up.
        for (auto n = count(); n > 0; --n) core_types.push_back(read_core_type(s));
        break;
      case 4: {
        // The nested reader runs until the section is used up and registers its own core type
        // scope on top of this one.
        auto nested = read_preamble_and_body(s, depth + 1);
        defs.emplace_back(std::move(nested));
        break;
      }
      case 5:
        for (auto n = count(); n > 0; --n) {
          InstanceDef d;
          auto form = s.byte();
          if (form == 0x00) {
            d.component = s.u32();
            std::set<std::string> names;
            for (auto k = s.count(); k > 0; --k) {
              auto name = s.name();
              if (!names.insert(canonical_name(name)).second)
                s.invalid(
                    fmt::format("instantiation argument `{}` conflicts with previous argument `{}`",
                                name, name));
              d.args.emplace_back(std::move(name), read_sortidx(s));
            }
          } else if (form == 0x01) {
            d.instantiate = false;
            NameSet names;
            for (auto k = s.count(); k > 0; --k) {
              auto name = read_extern_name(s);
              auto item = read_sortidx(s);
              check_implements(s, name, item.sort == Sort::instance);
              names.add(s, name.name, "instance export");
              // The name is moved out last, after the checks above have used it.
              d.exports.emplace_back(std::move(name.name), item);
            }
          } else {
            s.invalid("unknown instance form");
          }
          defs.emplace_back(std::move(d));
        }
        break;
      case 6:
        for (auto n = count(); n > 0; --n) {
          auto alias = read_alias(s);
          // Goes into both places: the list keeps the core type numbering right for the reader,
          // and the definition records the alias for the linker.
          if (alias.sort == Sort::core_type) core_types.push_back(outer_core_type(s, alias));
          defs.emplace_back(std::move(alias));
        }
        break;
      case 7:
        for (auto n = count(); n > 0; --n) defs.emplace_back(read_type(s));
        break;
      case 8:
        for (auto n = count(); n > 0; --n) defs.emplace_back(read_canon(s));
        break;
      case 9:
        Reader::unsupported("component start functions are not supported");
      case 10:
        for (auto n = count(); n > 0; --n) {
          ImportDef d;
          auto name = read_extern_name(s);
          d.name = name.name;
          d.desc = read_extern_desc(s);
          resolve_module_type(s, d.desc, core_types);
          check_implements(s, name, d.desc.kind == ExternDesc::Kind::instance);
          check_annotated_sort(s, name, d.desc.kind == ExternDesc::Kind::func);
          // Imports and exports have separate sets, so one name may be used once on each side.
          import_names.add(s, d.name, "import");
          defs.emplace_back(std::move(d));
        }
        break;
      case 11:
        for (auto n = count(); n > 0; --n) {
          ExportDef d;
          auto name = read_extern_name(s);
          d.name = name.name;
          d.item = read_sortidx(s);
          // An export is judged by the sort of the item it names, because its description is
          // optional and not read yet.
          check_implements(s, name, d.item.sort == Sort::instance);
          check_annotated_sort(s, name, d.item.sort == Sort::func);
          export_names.add(s, d.name, "export");
          auto flag = s.byte();
          if (flag == 1) {
            d.desc = read_extern_desc(s);
            resolve_module_type(s, *d.desc, core_types);
          } else if (flag != 0)
            s.invalid("invalid optional marker");
          defs.emplace_back(std::move(d));
        }
        break;
      case 12:
        Reader::unsupported("component values are not supported");
      default:
        r.invalid(fmt::format("unknown section id {}", id));
    }
    // Vector sections must end exactly where their size says. Custom sections may leave any bytes,
    // a core module was skipped whole, and a nested component has already read to the end of its
    // section.
    if (id != 0 && id != 1 && id != 4 && !s.done()) s.invalid("section size mismatch");
  }
  return ast;
}

}  // namespace

base::Result<std::shared_ptr<ComponentAst>> read_component(const std::uint8_t* data,
                                                           std::size_t size,
                                                           const ReadLimits& limits,
                                                           std::uint64_t* items_read) {
  // Declared outside the try block, and so before the reader that keeps a pointer to it.
  ReadBudget budget{limits};
  try {
    Reader r(data, size);
    r.set_budget(&budget);
    if (size == 0) r.invalid("empty binary");
    auto ast = read_preamble_and_body(r, 0);
    // Written on success only; after an error the caller's value is left as it was.
    if (items_read != nullptr) *items_read = budget.items;
    return ast;
  } catch (const Failure& failure) {
    // Only `Failure` is turned into a result; other exceptions, such as running out of memory,
    // pass through to the caller.
    return base::make_error(failure.code, failure.message);
  }
}

}  // namespace corvane::platform::wasm::detail
