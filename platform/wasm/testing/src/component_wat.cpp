// Assembler of the component text format. Definitions are encoded in order; abbreviations
// (inline types, inline aliases, inline instances, inline exports) are expanded into the
// definitions they stand for, placed right before the definition that uses them.
#include "corvane/platform/wasm/testing/component_wat.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "corvane/platform/wasm/testing/core_wat.hpp"

namespace corvane::platform::wasm::testing {

// The view points into the first item's own text, so it holds only while this node is alive and
// unchanged. A list that starts with a string or another list has no head, nor does an atom;
// callers can therefore compare head() against a keyword without first testing the kind.
std::string_view SExpr::head() const {
  if (kind != Kind::list || items.empty() || items[0].kind != Kind::atom) return {};
  return items[0].text;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Thrown from deep inside the encoding and turned into an Assembled result at the public entry
// point. It does not derive from std::exception, so handlers for standard exceptions do not catch
// it. definition and decl catch it on the way out to add a line number.
struct Failure {
  Assembled::Status status;
  std::string message;
};

// For text that breaks the format: unknown names, malformed numbers, wrong shapes. Being noreturn,
// it lets functions with a result end in this call without a return statement.
[[noreturn]] void invalid(const std::string& message) {
  throw Failure{Assembled::Status::invalid, message};
}
// For forms that may be legal but have no encoding here. Keeping this apart from invalid matters
// to callers that expect a rejection: an unhandled form must not count as a correctly rejected
// one.
[[noreturn]] void unsupported(const std::string& message) {
  throw Failure{Assembled::Status::unsupported, message};
}

// ---- reading ----

class SexprReader {
 public:
  // The reader holds a view, not a copy, so the text must outlive it. The offsets it stores in
  // nodes are positions in this same text.
  explicit SexprReader(std::string_view text) : s_(text) {}

  // The space is skipped before the loop test and again after each form, so trailing blanks or
  // comments do not lead to a read at the end of the text. Empty or comment-only input gives an
  // empty vector, not an error.
  std::vector<SExpr> read_all() {
    std::vector<SExpr> out;
    skip_space();
    while (p_ < s_.size()) {
      out.push_back(read());
      skip_space();
    }
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line_) + ": " + what);
  }

  // Skips blanks, line comments and block comments while keeping line_ right. The line comment
  // branch stops in front of the newline, so the next turn of the loop counts it. A "(" that does
  // not start "(;" falls through to the return and is left for read().
  void skip_space() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == '\n') {
        ++line_;
        ++p_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == ';' && p_ + 1 < s_.size() && s_[p_ + 1] == ';') {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else if (c == '(' && p_ + 1 < s_.size() && s_[p_ + 1] == ';') {
        // Block comments nest, so a counter is needed rather than a search for the first ";)". For
        // "(; a (; b ;) c ;)" the depth goes 1, 2, 1, 0, and the text after b is still comment.
        // Newlines inside are counted here because the outer loop does not see them.
        int depth = 1;
        p_ += 2;
        while (p_ < s_.size() && depth > 0) {
          if (s_[p_] == '\n') ++line_;
          if (s_.compare(p_, 2, "(;") == 0) {
            ++depth;
            p_ += 2;
          } else if (s_.compare(p_, 2, ";)") == 0) {
            --depth;
            p_ += 2;
          } else {
            ++p_;
          }
        }
        if (depth > 0) fail("unterminated block comment");
      } else {
        return;
      }
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Appends one code point as UTF-8, with the length chosen by its range. U+20AC falls in the
  // three-byte range and gives e2 82 ac: 0x20ac >> 12 is 2, the middle six bits are 0x02 and the
  // low six are 0x2c.
  void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  // Reads one form by recursive descent, one call level per level of nesting. The caller must have
  // skipped space and checked that text remains, since the first character is read without a test;
  // read_all and the list branch both do so.
  SExpr read() {
    SExpr e;
    // begin and line are taken before anything is consumed and end after the closing character, so
    // the source slice from begin to end is the whole form with its parentheses or quotes.
    // core_module_def relies on this to copy module text.
    e.begin = p_;
    e.line = line_;
    char c = s_[p_];
    if (c == '(') {
      ++p_;
      e.kind = SExpr::Kind::list;
      skip_space();
      while (true) {
        // skip_space may have run to the end of the text, so the end test has to come before the
        // character is looked at. A list that was opened but not closed ends up here.
        if (p_ >= s_.size()) fail("unbalanced parenthesis");
        if (s_[p_] == ')') {
          ++p_;
          break;
        }
        e.items.push_back(read());
        skip_space();
      }
    } else if (c == ')') {
      fail("unexpected )");
    } else if (c == '"') {
      ++p_;
      e.kind = SExpr::Kind::string;
      while (true) {
        if (p_ >= s_.size()) fail("unterminated string");
        char d = s_[p_++];
        if (d == '"') break;
        // A raw newline in a string is refused, which is also why line_ needs no update in this
        // loop. The escape for a newline is handled below and does not affect the count.
        if (d == '\n') fail("newline in string");
        if (d != '\\') {
          e.text += d;
          continue;
        }
        if (p_ >= s_.size()) fail("unterminated string");
        char x = s_[p_++];
        switch (x) {
          case 'n':
            e.text += '\n';
            break;
          case 't':
            e.text += '\t';
            break;
          case 'r':
            e.text += '\r';
            break;
          case '"':
          case '\'':
          case '\\':
            e.text += x;
            break;
          case 'u': {
            if (p_ >= s_.size() || s_[p_] != '{') fail("bad unicode escape");
            ++p_;
            std::uint32_t cp = 0;
            while (p_ < s_.size() && s_[p_] != '}') {
              int h = hex(s_[p_++]);
              if (h < 0) fail("bad unicode escape");
              cp = cp * 16 + static_cast<std::uint32_t>(h);
              // Testing after each digit rather than at the end keeps cp from wrapping: the
              // largest value that passes, 0x10ffff, times 16 plus 15 still fits in 32 bits.
              if (cp > 0x10ffff) fail("bad unicode escape");
            }
            ++p_;
            put_utf8(e.text, cp);
            break;
          }
          // Two hex digits stand for one raw byte: for \c3, hi is 12 and lo is 3, giving 0xc3.
          // None of the letters handled above is a hex digit, so the cases cannot clash. The byte
          // need not be part of valid UTF-8, which lets binary modules be written as strings.
          default: {
            int hi = hex(x);
            int lo = p_ < s_.size() ? hex(s_[p_]) : -1;
            if (hi < 0 || lo < 0) fail("bad escape");
            ++p_;
            e.text += static_cast<char>(hi * 16 + lo);
          }
        }
      }
    } else {
      // An atom runs up to a blank, parenthesis, quote or semicolon, so foo"bar" reads as an atom
      // followed by a string. Numbers, keywords and identifiers are not told apart here; is_number
      // and ident do that when the atom is used.
      e.kind = SExpr::Kind::atom;
      while (p_ < s_.size()) {
        char d = s_[p_];
        if (d == ' ' || d == '\t' || d == '\n' || d == '\r' || d == '(' || d == ')' || d == '"' ||
            d == ';')
          break;
        e.text += d;
        ++p_;
      }
    }
    e.end = p_;
    return e;
  }

  std::string_view s_;
  std::size_t p_ = 0;
  int line_ = 1;
};

// ---- encoding helpers ----

void put(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Unsigned LEB128: seven bits a byte, low bits first, with the top bit set while more follow. 300
// gives ac 02. The do-while makes zero come out as a single 00 byte instead of nothing.
Bytes uleb(std::uint64_t v) {
  Bytes out;
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
  return out;
}

// Signed LEB128. It stops only when the remaining value is pure sign and bit 6 of the last byte
// agrees with that sign. For 64 the first byte has bit 6 set, which would read back as -64, so a
// second byte is written: c0 00. This relies on >> keeping the sign of a negative number.
Bytes sleb(std::int64_t v) {
  Bytes out;
  while (true) {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) {
      out.push_back(b);
      return out;
    }
    out.push_back(b | 0x80);
  }
}

// A length in bytes, not characters, followed by the raw bytes. The content is not checked for
// being valid UTF-8.
Bytes name_bytes(const std::string& s) {
  Bytes out = uleb(s.size());
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// Only a quick test to tell an index from an identifier: an optional sign and one digit. "-1" and
// "12ab" pass here and are then refused by parse_u64, so the user sees a number error rather than
// an unknown name.
bool is_number(const std::string& t) {
  if (t.empty()) return false;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  return i < t.size() && t[i] >= '0' && t[i] <= '9';
}

// Accepts decimal and 0x-prefixed numbers with underscores, so 1_000 is 1000. The base is chosen
// explicitly, which makes 010 ten; letting strtoull detect the base would read it as octal.
std::uint64_t parse_u64(const std::string& text) {
  std::string t;
  for (char c : text)
    if (c != '_') t += c;
  // strtoull itself takes a sign and wraps negative values into huge unsigned ones, so signs have
  // to be refused before the call.
  if (t.empty() || t[0] == '-' || t[0] == '+') invalid("not an unsigned integer: " + text);
  // strtoull sets errno on overflow but does not clear it on success, so a stale value would be
  // taken for a failure. The check of end below catches trailing characters as in 12ab.
  errno = 0;
  char* end = nullptr;
  auto v = std::strtoull(t.c_str(), &end, t.rfind("0x", 0) == 0 ? 16 : 10);
  if (errno != 0 || *end != '\0') invalid("not an unsigned integer: " + text);
  return v;
}

std::uint32_t parse_u32(const std::string& text) {
  auto v = parse_u64(text);
  if (v > 0xffffffffu) invalid("integer too large: " + text);
  return static_cast<std::uint32_t>(v);
}

// Index spaces of one scope.
enum Sp : int {
  s_core_func,
  s_core_table,
  s_core_memory,
  s_core_global,
  s_core_tag,
  s_core_type,
  s_core_module,
  s_core_instance,
  s_func,
  s_value,
  s_type,
  s_component,
  s_instance,
  s_count
};

std::uint8_t core_sort_byte(Sp s) {
  switch (s) {
    case s_core_func:
      return 0x00;
    case s_core_table:
      return 0x01;
    case s_core_memory:
      return 0x02;
    case s_core_global:
      return 0x03;
    case s_core_tag:
      return 0x04;
    case s_core_type:
      return 0x10;
    case s_core_module:
      return 0x11;
    default:
      return 0x12;
  }
}

bool is_core(Sp s) { return s <= s_core_instance; }

// A core sort takes two bytes, 0x00 and then its own code, while a component sort takes one. A
// core function is 00 00 and a component function 01.
Bytes sort_bytes(Sp s) {
  if (is_core(s)) return {0x00, core_sort_byte(s)};
  switch (s) {
    case s_func:
      return {0x01};
    case s_value:
      return {0x02};
    case s_type:
      return {0x03};
    case s_component:
      return {0x04};
    default:
      return {0x05};
  }
}

// count includes items without an identifier, so it is the next free index rather than the size of
// names.
struct Space {
  std::uint32_t count = 0;
  std::map<std::string, std::uint32_t> names;
};

// One nesting level of definitions with its own set of index spaces, all starting at zero. parent
// points at a scope living on the stack of an enclosing call, so a Scope must not be kept after
// that call returns. The order of out is the order of encoding, and indices given by define must
// follow it.
struct Scope {
  enum class Kind { component, component_type, instance_type, module_type };
  Kind kind = Kind::component;
  Scope* parent = nullptr;
  std::string name;  // the identifier of the component or type, for outer aliases
  std::array<Space, s_count> spaces;
  // Components: (section id, entry). Types: declarations, id unused.
  std::vector<std::pair<std::uint8_t, Bytes>> out;

  bool is_type() const { return kind != Kind::component; }
};

// `(import "name" attributes*)` inside an item's definition, as opposed to an import definition.
bool is_import_abbreviation(const SExpr& e) {
  if (e.head() != "import" || e.items.size() < 2 || e.items[1].kind != SExpr::Kind::string)
    return false;
  for (std::size_t i = 2; i < e.items.size(); ++i) {
    auto h = e.items[i].head();
    if (h != "implements" && h != "external-id" && h != "versionsuffix") return false;
  }
  return true;
}

// The returned pointer refers to the text inside e and keeps the leading $, which is also how
// names are stored in the spaces. It is null for anything that is not an identifier, so it can be
// passed straight on to define.
const std::string* ident(const SExpr& e) {
  if (e.kind == SExpr::Kind::atom && !e.text.empty() && e.text[0] == '$') return &e.text;
  return nullptr;
}

// Encodes one component in a single pass over its forms. Operands are resolved first, which may
// emit hoisted types and aliases into the scope; the entry that uses them is built in a local
// buffer and emitted afterwards. Keeping that order is what makes each index refer to something
// already defined. The only member is the source text, so the state lives in the Scope passed
// around.
class Assembler {
 public:
  explicit Assembler(std::string_view source) : source_(source) {}

  // Collects the entries of one component in a fresh scope, then writes them out as sections.
  // start is the first item after the head and any identifier. Nested components come through here
  // again with the enclosing scope as parent, which is how their outer references are found.
  Bytes component(const SExpr& form, std::size_t start, Scope* parent, std::string name) {
    Scope scope;
    scope.parent = parent;
    scope.name = std::move(name);
    if (start < form.items.size() && form.items[start].is_atom("binary"))
      return binary(form, start + 1);
    if (start < form.items.size() && form.items[start].is_atom("quote"))
      unsupported("quoted components are not assembled");
    for (std::size_t i = start; i < form.items.size(); ++i) definition(scope, form.items[i]);
    Bytes out{0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00};
    std::size_t i = 0;
    while (i < scope.out.size()) {
      auto id = scope.out[i].first;
      // Sections 1 and 4 hold exactly one core module or component, with no entry count, so
      // neighbours must not be merged and the size is that of the bare binary.
      if (id == 1 || id == 4) {
        out.push_back(id);
        put(out, uleb(scope.out[i].second.size()));
        put(out, scope.out[i].second);
        ++i;
        continue;
      }
      // Neighbouring entries with the same id share one section with a count in front. Entries
      // with ids 7, 7, 10, 7 become three sections: types with count 2, imports with count 1,
      // types with count 1. Gathering the last 7 into the first section would move a definition
      // ahead of those it may refer to.
      std::size_t j = i;
      Bytes content;
      while (j < scope.out.size() && scope.out[j].first == id) put(content, scope.out[j++].second);
      Bytes section = uleb(j - i);
      put(section, content);
      out.push_back(id);
      put(out, uleb(section.size()));
      put(out, section);
      i = j;
    }
    return out;
  }

  // Joins the strings as they are. No header is added and nothing is checked, so the strings have
  // to hold the complete binary, preamble included.
  static Bytes binary(const SExpr& form, std::size_t start) {
    Bytes out;
    for (std::size_t i = start; i < form.items.size(); ++i) {
      if (form.items[i].kind != SExpr::Kind::string) invalid("binary form expects strings");
      out.insert(out.end(), form.items[i].text.begin(), form.items[i].text.end());
    }
    return out;
  }

 private:
  // ---- index spaces ----

  std::uint32_t define(Scope& scope, Sp sp, const std::string* id) {
    auto& space = scope.spaces[sp];
    if (id) {
      if (space.names.count(*id)) invalid("duplicate identifier " + *id);
      space.names[*id] = space.count;
    }
    return space.count++;
  }

  // An index given as a number or an identifier; an identifier of an enclosing scope (types,
  // components, modules) is brought in with an outer alias, as the text format allows.
  std::uint32_t ref(Scope& scope, Sp sp, const SExpr& e) {
    if (e.kind != SExpr::Kind::atom) invalid("expected an index");
    if (is_number(e.text)) return parse_u32(e.text);
    const auto* id = ident(e);
    if (!id) invalid("expected an index, found " + e.text);
    auto it = scope.spaces[sp].names.find(*id);
    if (it != scope.spaces[sp].names.end()) return it->second;
    // Only these four sorts can cross a scope boundary; a function or instance name from an
    // enclosing component is reported as unknown. Local names were tried first, so they hide outer
    // ones.
    if (sp == s_type || sp == s_component || sp == s_core_module || sp == s_core_type) {
      std::uint32_t count = 0;
      for (Scope* s = scope.parent; s; s = s->parent) {
        // The count is raised before the lookup because 0 would mean the current scope. A type
        // with index 3 in the direct parent gives the alias bytes 03 02 01 03: the sort, the outer
        // form, one scope up, index 3.
        ++count;
        auto found = s->spaces[sp].names.find(*id);
        if (found != s->spaces[sp].names.end()) {
          Bytes alias = sort_bytes(sp);
          alias.push_back(0x02);
          put(alias, uleb(count));
          put(alias, uleb(found->second));
          emit_alias(scope, alias);
          // The answer is the index of the new alias in this scope, not the index found outside.
          // The alias gets no name here, so a second use of the same identifier emits another
          // alias.
          return define(scope, sp, nullptr);
        }
      }
    }
    invalid("unknown identifier " + *id);
  }

  void emit(Scope& scope, std::uint8_t section, Bytes entry) {
    scope.out.emplace_back(section, std::move(entry));
  }

  void emit_alias(Scope& scope, const Bytes& alias) {
    if (scope.kind == Scope::Kind::module_type) {
      Bytes d{0x02};
      put(d, alias);
      emit(scope, 0, d);
    } else if (scope.is_type()) {
      Bytes d{0x02};
      put(d, alias);
      emit(scope, 0, d);
    } else {
      emit(scope, 6, alias);
    }
  }

  // In a type scope a type is a declaration with a leading 0x01 and the section id is unused; in a
  // component it is an entry of section 7. Callers pair this with define on s_type.
  void emit_type(Scope& scope, const Bytes& type) {
    if (scope.is_type()) {
      Bytes d{0x01};
      put(d, type);
      emit(scope, 0, d);
    } else {
      emit(scope, 7, type);
    }
  }

  // The same core type takes a different lead byte by scope: 0x01 inside a module type, 0x00
  // inside a component or instance type, and none in a component, where section 3 says what it is.
  void emit_core_type(Scope& scope, const Bytes& type) {
    if (scope.kind == Scope::Kind::module_type) {
      Bytes d{0x01};
      put(d, type);
      emit(scope, 0, d);
    } else if (scope.is_type()) {
      Bytes d{0x00};
      put(d, type);
      emit(scope, 0, d);
    } else {
      emit(scope, 3, type);
    }
  }

  // ---- sorts ----

  // Reads a sort at items[i] (with "core" before a core sort); advances i.
  static std::optional<Sp> read_sort(const SExpr& list, std::size_t& i) {
    if (i >= list.items.size() || list.items[i].kind != SExpr::Kind::atom) return std::nullopt;
    const auto& t = list.items[i].text;
    if (t == "core") {
      if (i + 1 >= list.items.size()) return std::nullopt;
      const auto& c = list.items[i + 1].text;
      std::optional<Sp> s;
      if (c == "func") s = s_core_func;
      if (c == "table") s = s_core_table;
      if (c == "memory") s = s_core_memory;
      if (c == "global") s = s_core_global;
      if (c == "tag") s = s_core_tag;
      if (c == "type") s = s_core_type;
      if (c == "module") s = s_core_module;
      if (c == "instance") s = s_core_instance;
      if (s) i += 2;
      return s;
    }
    std::optional<Sp> s;
    if (t == "func") s = s_func;
    if (t == "value") s = s_value;
    if (t == "type") s = s_type;
    if (t == "component") s = s_component;
    if (t == "instance") s = s_instance;
    if (t == "module") s = s_core_module;
    if (s) ++i;
    return s;
  }

  static std::optional<Sp> core_sort_word(const std::string& t) {
    if (t == "func") return s_core_func;
    if (t == "table") return s_core_table;
    if (t == "memory") return s_core_memory;
    if (t == "global") return s_core_global;
    if (t == "tag") return s_core_tag;
    if (t == "type") return s_core_type;
    if (t == "module") return s_core_module;
    if (t == "instance") return s_core_instance;
    return std::nullopt;
  }

  // `(sort idx)` or `(sort $instance "export")`, the latter an inline alias. In a core
  // context, `(func ...)` means a core function.
  std::pair<Sp, std::uint32_t> sortidx(Scope& scope, const SExpr& e, bool core_context) {
    if (!e.is_list()) invalid("expected a sort and an index");
    std::size_t i = 0;
    std::optional<Sp> sp;
    if (core_context) {
      if (!e.items.empty() && e.items[0].is_atom("core")) {
        sp = read_sort(e, i);
      } else if (!e.items.empty()) {
        sp = core_sort_word(e.items[0].text);
        if (sp) i = 1;
      }
    } else {
      sp = read_sort(e, i);
    }
    if (!sp) unsupported("unknown sort in " + std::string(e.head()));
    // For `(func $i "a" "f")` i is 1 after the sort. The first pass aliases export "a" of $i as an
    // instance, and the second aliases "f" of that new instance as a function, whose index is the
    // answer. With a single name there is just the last step.
    if (i + 2 <= e.items.size() && e.items.back().kind == SExpr::Kind::string &&
        e.items[i + 1].kind == SExpr::Kind::string) {
      // Inline alias: `(func $i "name")`, `(func $i "a" "b" "f")` through nested instances,
      // or `(core func $i "name")`.
      bool core_alias = is_core(*sp) && *sp != s_core_module;
      std::uint32_t from = ref(scope, core_alias ? s_core_instance : s_instance, e.items[i]);
      for (std::size_t k = i + 1; k < e.items.size(); ++k) {
        bool last = k + 1 == e.items.size();
        Sp target = last ? *sp : s_instance;
        Bytes alias = sort_bytes(target);
        alias.push_back(core_alias ? 0x01 : 0x00);
        put(alias, uleb(from));
        put(alias, name_bytes(e.items[k].text));
        emit_alias(scope, alias);
        from = define(scope, target, nullptr);
      }
      return {*sp, from};
    }
    // More than one item, none at all, or a list in place of the index means the body of an inline
    // instance: `(instance (export "f" (func 0)))`. A bare `(instance)` also lands here and gives
    // an instance with no exports.
    if (i + 1 != e.items.size() || (i < e.items.size() && e.items[i].is_list())) {
      if (*sp == s_instance && !core_context) return {s_instance, inline_instance(scope, e, i)};
      if (*sp == s_core_instance || (core_context && *sp == s_core_instance))
        return {s_core_instance, inline_core_instance(scope, e, i)};
      invalid("expected one index in " + std::string(e.head()));
    }
    return {*sp, ref(scope, *sp, e.items[i])};
  }

  // ---- names ----

  // An import or export name with its attributes: `"name"`, then `(implements "i")`,
  // `(external-id "x")`, `(versionsuffix "v")`.
  Bytes extern_name(const SExpr& list, std::size_t& i) {
    if (i >= list.items.size() || list.items[i].kind != SExpr::Kind::string)
      invalid("expected a name");
    const auto& n = list.items[i++].text;
    Bytes attrs;
    std::size_t count = 0;
    while (i < list.items.size() && list.items[i].is_list()) {
      auto h = list.items[i].head();
      std::uint8_t kind;
      if (h == "implements")
        kind = 0x00;
      else if (h == "versionsuffix")
        kind = 0x01;
      else if (h == "external-id")
        kind = 0x02;
      else
        break;
      const auto& a = list.items[i++];
      if (a.items.size() != 2 || a.items[1].kind != SExpr::Kind::string)
        invalid("bad name attribute");
      attrs.push_back(kind);
      put(attrs, name_bytes(a.items[1].text));
      ++count;
    }
    Bytes out;
    // The lead byte depends on whether there are attributes: "a" alone is 00 01 61, while "a" with
    // (implements "x") is 02 01 61 01 00 01 78, the 01 after the name being the attribute count.
    if (count == 0) {
      out.push_back(0x00);
      put(out, name_bytes(n));
    } else {
      out.push_back(0x02);
      put(out, name_bytes(n));
      put(out, uleb(count));
      put(out, attrs);
    }
    return out;
  }

  // ---- value types ----

  static std::optional<std::uint8_t> primitive(const std::string& t) {
    static const std::map<std::string, std::uint8_t> table = {
        {"bool", 0x7f},    {"s8", 0x7e},   {"u8", 0x7d},      {"s16", 0x7c},
        {"u16", 0x7b},     {"s32", 0x7a},  {"u32", 0x79},     {"s64", 0x78},
        {"u64", 0x77},     {"f32", 0x76},  {"float32", 0x76}, {"f64", 0x75},
        {"float64", 0x75}, {"char", 0x74}, {"string", 0x73},  {"error-context", 0x64}};
    auto it = table.find(t);
    if (it == table.end()) return std::nullopt;
    return it->second;
  }

  // A valtype: a primitive, an index, or an inline type definition hoisted before its use.
  Bytes valtype(Scope& scope, const SExpr& e) {
    if (e.kind == SExpr::Kind::atom) {
      if (auto p = primitive(e.text)) return {*p};
      return sleb(ref(scope, s_type, e));
    }
    auto t = defvaltype(scope, e);
    emit_type(scope, t);
    return sleb(define(scope, s_type, nullptr));
  }

  // A flag byte, then the type if there is one: a null e gives 00, and u32 gives 01 79.
  Bytes opt_valtype(Scope& scope, const SExpr* e) {
    if (!e) return {0x00};
    Bytes out{0x01};
    put(out, valtype(scope, *e));
    return out;
  }

  // Answers the encoding of the type itself without emitting it or giving it an index; the caller
  // does both. Component types used inside it are hoisted while it is being built, so they come
  // before it in the scope.
  Bytes defvaltype(Scope& scope, const SExpr& e) {
    if (e.kind == SExpr::Kind::atom) {
      if (auto p = primitive(e.text)) return {*p};
      invalid("not a type definition: " + e.text);
    }
    auto h = e.head();
    const auto& it = e.items;
    Bytes out;
    if (h == "record") {
      out.push_back(0x72);
      // The fields go into their own buffer because the count stands in front of them and is known
      // only after the loop.
      Bytes fields;
      std::size_t n = 0;
      for (std::size_t i = 1; i < it.size(); ++i) {
        if (it[i].head() != "field" || it[i].items.size() != 3) invalid("bad record field");
        put(fields, name_bytes(it[i].items[1].text));
        put(fields, valtype(scope, it[i].items[2]));
        ++n;
      }
      put(out, uleb(n));
      put(out, fields);
    } else if (h == "variant") {
      out.push_back(0x71);
      Bytes cases;
      std::size_t n = 0;
      for (std::size_t i = 1; i < it.size(); ++i) {
        const auto& c = it[i];
        if (c.head() != "case") invalid("bad variant case");
        std::size_t k = 1;
        // A case may carry an identifier, which has no place in the binary and is dropped.
        if (k < c.items.size() && ident(c.items[k])) ++k;
        if (k >= c.items.size() || c.items[k].kind != SExpr::Kind::string) invalid("bad case");
        put(cases, name_bytes(c.items[k++].text));
        const SExpr* payload = nullptr;
        if (k < c.items.size() && c.items[k].head() != "refines") payload = &c.items[k++];
        put(cases, opt_valtype(scope, payload));
        if (k < c.items.size()) unsupported("case refinements");
        // The trailing zero is the place of a refinement, stated as absent; cases that do have one
        // were refused just above.
        cases.push_back(0x00);
        ++n;
      }
      put(out, uleb(n));
      put(out, cases);
    } else if (h == "list") {
      // With a third item the list has a fixed length and its own code: `(list u8 4)` is 67 7d 04,
      // whereas `(list u8)` is 70 7d.
      if (it.size() == 3) {
        out.push_back(0x67);
        put(out, valtype(scope, it[1]));
        put(out, uleb(parse_u32(it[2].text)));
      } else {
        if (it.size() != 2) invalid("bad list type");
        out.push_back(0x70);
        put(out, valtype(scope, it[1]));
      }
    } else if (h == "tuple") {
      out.push_back(0x6f);
      put(out, uleb(it.size() - 1));
      for (std::size_t i = 1; i < it.size(); ++i) put(out, valtype(scope, it[i]));
    } else if (h == "flags" || h == "enum") {
      out.push_back(h == "flags" ? 0x6e : 0x6d);
      put(out, uleb(it.size() - 1));
      for (std::size_t i = 1; i < it.size(); ++i) put(out, name_bytes(it[i].text));
    } else if (h == "option") {
      if (it.size() != 2) invalid("bad option type");
      out.push_back(0x6b);
      put(out, valtype(scope, it[1]));
    } else if (h == "result") {
      out.push_back(0x6a);
      // Both sides are optional and told apart by the `error` head. `(result u32 (error string))`
      // gives 6a 01 79 01 73, and a bare `(result)` gives 6a 00 00.
      const SExpr* ok = nullptr;
      const SExpr* err = nullptr;
      for (std::size_t i = 1; i < it.size(); ++i) {
        if (it[i].head() == "error") {
          if (it[i].items.size() != 2) invalid("bad error type");
          err = &it[i].items[1];
        } else {
          ok = &it[i];
        }
      }
      put(out, opt_valtype(scope, ok));
      put(out, opt_valtype(scope, err));
    } else if (h == "own" || h == "borrow") {
      if (it.size() != 2) invalid("bad handle type");
      out.push_back(h == "own" ? 0x69 : 0x68);
      // Handles take a type index and nothing else, so there is no primitive code to tell it from
      // and it is written unsigned, unlike in valtype.
      put(out, uleb(ref(scope, s_type, it[1])));
    } else if (h == "stream" || h == "future") {
      out.push_back(h == "stream" ? 0x66 : 0x65);
      put(out, opt_valtype(scope, it.size() > 1 ? &it[1] : nullptr));
    } else if (h == "map") {
      if (it.size() != 3) invalid("bad map type");
      out.push_back(0x63);
      put(out, valtype(scope, it[1]));
      put(out, valtype(scope, it[2]));
    } else {
      unsupported("unknown value type " + std::string(h));
    }
    return out;
  }

  // `(param "n" t)* (result t)?` starting at items[i]; `async` may come first.
  Bytes functype(Scope& scope, const SExpr& list, std::size_t i) {
    bool async = false;
    if (i < list.items.size() && list.items[i].is_atom("async")) {
      async = true;
      ++i;
    }
    Bytes params;
    std::size_t n = 0;
    std::vector<const SExpr*> results;
    for (; i < list.items.size(); ++i) {
      const auto& p = list.items[i];
      if (p.head() == "param") {
        if (p.items.size() != 3 || p.items[1].kind != SExpr::Kind::string)
          invalid("parameters need a name and a type");
        put(params, name_bytes(p.items[1].text));
        put(params, valtype(scope, p.items[2]));
        ++n;
      } else if (p.head() == "result") {
        for (std::size_t k = 1; k < p.items.size(); ++k) results.push_back(&p.items[k]);
      } else {
        invalid("unexpected " + std::string(p.head()) + " in a function type");
      }
    }
    Bytes out{static_cast<std::uint8_t>(async ? 0x43 : 0x40)};
    put(out, uleb(n));
    put(out, params);
    if (results.empty()) {
      // No result has its own two-byte form, 01 00, while a single unnamed result is 00 and its
      // type.
      put(out, {0x01, 0x00});
    } else {
      if (results.size() != 1 || results[0]->kind == SExpr::Kind::string)
        invalid("a function has at most one unnamed result");
      out.push_back(0x00);
      put(out, valtype(scope, *results[0]));
    }
    return out;
  }

  // A type definition's body at e (a list such as `(func ...)`, `(record ...)`).
  Bytes deftype(Scope& scope, const SExpr& e, const std::string* name) {
    auto h = e.head();
    if (h == "func") return functype(scope, e, 1);
    if (h == "component" || h == "instance") {
      // The body is numbered from zero in its own scope and sees the enclosing one only through
      // outer aliases. The count written is that of the inner entries, not of the items in the
      // text, since hoisted types and aliases are declarations as well.
      Scope inner;
      inner.kind = h == "component" ? Scope::Kind::component_type : Scope::Kind::instance_type;
      inner.parent = &scope;
      if (name) inner.name = *name;
      for (std::size_t i = 1; i < e.items.size(); ++i) decl(inner, e.items[i]);
      Bytes out{static_cast<std::uint8_t>(h == "component" ? 0x41 : 0x42)};
      put(out, uleb(inner.out.size()));
      for (const auto& [id, d] : inner.out) put(out, d);
      return out;
    }
    if (h == "resource") {
      Bytes out{0x3f};
      bool rep = false;
      // The destructor is buffered because the representation comes first in the binary whatever
      // the order in the text. 00 stands for none.
      Bytes dtor{0x00};
      for (std::size_t i = 1; i < e.items.size(); ++i) {
        const auto& part = e.items[i];
        if (part.head() == "rep") {
          if (part.items.size() != 2 || !part.items[1].is_atom("i32")) {
            if (part.items.size() == 2 && part.items[1].is_atom("i64")) {
              out.push_back(0x7e);
              rep = true;
              continue;
            }
            invalid("bad resource representation");
          }
          out.push_back(0x7f);
          rep = true;
        } else if (part.head() == "dtor") {
          if (part.items.size() != 2) invalid("bad destructor");
          dtor = {0x01};
          put(dtor, uleb(core_func_ref(scope, part.items[1])));
        } else if (part.is_atom("async")) {
          unsupported("async resource destructors");
        } else {
          invalid("unexpected " + std::string(part.head()) + " in a resource type");
        }
      }
      if (!rep) invalid("resource without a representation");
      put(out, dtor);
      return out;
    }
    return defvaltype(scope, e);
  }

  // A core function reference: `(core func ...)`, `(func ...)` in a core context, or an index.
  std::uint32_t core_func_ref(Scope& scope, const SExpr& e) {
    if (e.kind == SExpr::Kind::atom) return ref(scope, s_core_func, e);
    auto [sp, index] = sortidx(scope, e, true);
    if (sp != s_core_func) invalid("expected a core function");
    return index;
  }

  std::uint32_t core_memory_ref(Scope& scope, const SExpr& e) {
    if (e.kind == SExpr::Kind::atom) return ref(scope, s_core_memory, e);
    auto [sp, index] = sortidx(scope, e, true);
    if (sp != s_core_memory) invalid("expected a core memory");
    return index;
  }

  // ---- core types ----

  Bytes core_valtype(const SExpr& e) {
    static const std::map<std::string, std::uint8_t> table = {
        {"i32", 0x7f},  {"i64", 0x7e},     {"f32", 0x7d},       {"f64", 0x7c},
        {"v128", 0x7b}, {"funcref", 0x70}, {"externref", 0x6f}, {"exnref", 0x69}};
    if (e.kind == SExpr::Kind::atom) {
      auto it = table.find(e.text);
      if (it != table.end()) return {it->second};
    }
    unsupported("core value type");
  }

  Bytes core_functype(const SExpr& list, std::size_t i) {
    Bytes params, results;
    std::size_t np = 0, nr = 0;
    for (; i < list.items.size(); ++i) {
      const auto& p = list.items[i];
      bool is_param = p.head() == "param";
      if (!is_param && p.head() != "result") invalid("bad core function type");
      for (std::size_t k = 1; k < p.items.size(); ++k) {
        // `(param $x i32)` names a single parameter, and the name is skipped without being
        // counted. `(param i32 i32)` declares two. The counts are therefore of types, not of param
        // lists.
        if (is_param && k == 1 && ident(p.items[k])) continue;
        if (is_param) {
          put(params, core_valtype(p.items[k]));
          ++np;
        } else {
          put(results, core_valtype(p.items[k]));
          ++nr;
        }
      }
    }
    Bytes out{0x60};
    put(out, uleb(np));
    put(out, params);
    put(out, uleb(nr));
    put(out, results);
    return out;
  }

  // Collects the numbers from i on and passes over other atoms, so the element type of a table may
  // stand in the same list. The flag byte has bit 0 for a maximum and bit 1 for shared: `(memory 1
  // 2 shared)` gives 03 01 02.
  static Bytes limits(const SExpr& list, std::size_t i) {
    std::vector<std::uint64_t> n;
    bool shared = false;
    for (; i < list.items.size(); ++i) {
      if (list.items[i].is_atom("shared")) {
        shared = true;
        continue;
      }
      if (list.items[i].kind == SExpr::Kind::atom && is_number(list.items[i].text))
        n.push_back(parse_u64(list.items[i].text));
    }
    if (n.empty()) invalid("limits without a minimum");
    Bytes out{static_cast<std::uint8_t>((n.size() > 1 ? 1 : 0) | (shared ? 2 : 0))};
    put(out, uleb(n[0]));
    if (n.size() > 1) put(out, uleb(n[1]));
    return out;
  }

  // A core extern type inside a module type: `(func (type i))`, `(func (param ...))`, `(memory
  // 1)`, `(table 1 funcref)`, `(global i32)`, `(global (mut i32))`.
  Bytes core_externtype(Scope& mt, const SExpr& e) {
    auto h = e.head();
    std::size_t i = 1;
    if (i < e.items.size() && ident(e.items[i])) ++i;
    if (h == "func") {
      Bytes out{0x00};
      if (i < e.items.size() && e.items[i].head() == "type") {
        put(out, uleb(ref(mt, s_core_type, e.items[i].items.at(1))));
        return out;
      }
      emit_core_type(mt, core_functype(e, i));
      put(out, uleb(define(mt, s_core_type, nullptr)));
      return out;
    }
    if (h == "memory") {
      Bytes out{0x02};
      put(out, limits(e, i));
      return out;
    }
    if (h == "table") {
      Bytes out{0x01};
      const SExpr* reftype = nullptr;
      // The text puts the limits before the element type and the binary does the reverse, so the
      // type is looked up first. `(table 1 funcref)` gives 01 70 00 01.
      for (std::size_t k = i; k < e.items.size(); ++k)
        if (e.items[k].kind == SExpr::Kind::atom && !is_number(e.items[k].text))
          reftype = &e.items[k];
      if (!reftype) invalid("table without an element type");
      put(out, core_valtype(*reftype));
      put(out, limits(e, i));
      return out;
    }
    if (h == "global") {
      Bytes out{0x03};
      if (i >= e.items.size()) invalid("global without a type");
      const auto& t = e.items[i];
      if (t.head() == "mut") {
        put(out, core_valtype(t.items.at(1)));
        out.push_back(0x01);
      } else {
        put(out, core_valtype(t));
        out.push_back(0x00);
      }
      return out;
    }
    if (h == "tag") unsupported("core tags");
    invalid("unknown core extern type " + std::string(h));
  }

  Bytes core_moduletype(Scope& scope, const SExpr& e, std::size_t i) {
    // A module type has its own core type space; the other spaces stay empty, because imports and
    // exports in it do not define an index here. As with component types, the count at the end
    // includes the hoisted function types.
    Scope mt;
    mt.kind = Scope::Kind::module_type;
    mt.parent = &scope;
    for (; i < e.items.size(); ++i) {
      const auto& d = e.items[i];
      auto h = d.head();
      if (h == "import") {
        if (d.items.size() != 4) invalid("bad module type import");
        Bytes out{0x00};
        put(out, name_bytes(d.items[1].text));
        put(out, name_bytes(d.items[2].text));
        put(out, core_externtype(mt, d.items[3]));
        emit(mt, 0, out);
      } else if (h == "export") {
        if (d.items.size() != 3) invalid("bad module type export");
        Bytes out{0x03};
        put(out, name_bytes(d.items[1].text));
        put(out, core_externtype(mt, d.items[2]));
        emit(mt, 0, out);
      } else if (h == "type") {
        std::size_t k = 1;
        const std::string* id = nullptr;
        if (k < d.items.size() && ident(d.items[k])) id = ident(d.items[k++]);
        if (k >= d.items.size()) invalid("empty core type");
        const auto& body = d.items[k];
        if (body.head() == "func") {
          emit_core_type(mt, core_functype(body, 1));
        } else if (body.head() == "module") {
          emit_core_type(mt, core_moduletype(mt, body, 1));
        } else {
          unsupported("core type " + std::string(body.head()));
        }
        define(mt, s_core_type, id);
      } else if (h == "alias") {
        // (alias outer $c $t (type $id?))
        if (d.items.size() != 5 || !d.items[1].is_atom("outer")) unsupported("module type alias");
        auto [count, index] = outer_target(mt, d.items[2], d.items[3], s_core_type);
        Bytes out{0x02, 0x10, 0x01};
        put(out, uleb(count));
        put(out, uleb(index));
        emit(mt, 0, out);
        const auto& target = d.items[4];
        define(mt, s_core_type, target.items.size() > 1 ? ident(target.items[1]) : nullptr);
      } else {
        invalid("unexpected " + std::string(h) + " in a module type");
      }
    }
    Bytes out{0x50};
    put(out, uleb(mt.out.size()));
    for (const auto& [id, d] : mt.out) put(out, d);
    return out;
  }

  // The scope count and index of `(alias outer <scope> <index> ...)`.
  std::pair<std::uint32_t, std::uint32_t> outer_target(Scope& scope, const SExpr& target_scope,
                                                       const SExpr& index, Sp sp) {
    std::uint32_t count = 0;
    Scope* s = &scope;
    if (is_number(target_scope.text)) {
      count = parse_u32(target_scope.text);
      for (std::uint32_t k = 0; k < count; ++k) {
        if (!s->parent) invalid("outer alias past the outermost scope");
        s = s->parent;
      }
    } else {
      while (s && s->name != target_scope.text) {
        s = s->parent;
        ++count;
      }
      if (!s) invalid("unknown outer scope " + target_scope.text);
    }
    if (is_number(index.text)) return {count, parse_u32(index.text)};
    auto it = s->spaces[sp].names.find(index.text);
    if (it == s->spaces[sp].names.end()) invalid("unknown identifier " + index.text);
    return {count, it->second};
  }

  // ---- extern types ----

  // `(func $id? (type i))` or `(func $id? (param ...) (result ...))`, and the other sorts;
  // defines the item's identifier in `scope` when `bind` is set. Answers the bytes and sort.
  std::pair<Bytes, Sp> externdesc(Scope& scope, const SExpr& e) {
    std::size_t i = 0;
    auto sp = read_sort(e, i);
    if (!sp) invalid("unknown extern type " + std::string(e.head()));
    const std::string* id = nullptr;
    if (i < e.items.size() && ident(e.items[i])) id = ident(e.items[i++]);
    Bytes out;
    // Chooses between `(type $t)` and an inline type. The inline part is a callback so that
    // nothing is hoisted when a reference is given. In the component type space a `(type ...)`
    // whose operand is a list is a declaration in the body of an inline type, not a reference, so
    // it goes to the callback.
    auto type_use = [&](Sp type_space, auto&& inline_type) -> std::uint32_t {
      if (i < e.items.size() && e.items[i].head() == "type" && e.items[i].items.size() == 2 &&
          !(type_space == s_type && e.items[i].items[1].is_list()))
        return ref(scope, type_space, e.items[i].items[1]);
      return inline_type();
    };
    switch (*sp) {
      case s_core_module: {
        out = {0x00, 0x11};
        auto index = type_use(s_core_type, [&] {
          emit_core_type(scope, core_moduletype(scope, e, i));
          return define(scope, s_core_type, nullptr);
        });
        put(out, uleb(index));
        break;
      }
      case s_func: {
        out = {0x01};
        auto index = type_use(s_type, [&] {
          emit_type(scope, functype(scope, e, i));
          return define(scope, s_type, nullptr);
        });
        put(out, uleb(index));
        break;
      }
      case s_value:
        unsupported("component values");
      case s_type: {
        out = {0x03};
        if (i >= e.items.size()) invalid("type import without a bound");
        const auto& bound = e.items[i];
        // The two bounds: `(sub resource)` brings in a fresh abstract resource type and is the
        // single byte 01, while `(eq $t)` is 00 and the index of a type that must already be
        // known.
        if (bound.head() == "sub" && bound.items.size() == 2 &&
            bound.items[1].is_atom("resource")) {
          out.push_back(0x01);
        } else if (bound.head() == "eq" && bound.items.size() == 2) {
          out.push_back(0x00);
          put(out, uleb(ref(scope, s_type, bound.items[1])));
        } else {
          invalid("bad type bound");
        }
        break;
      }
      case s_component:
      case s_instance: {
        out = {static_cast<std::uint8_t>(*sp == s_component ? 0x04 : 0x05)};
        auto index = type_use(s_type, [&] {
          // An inline component or instance type has the same body as a type definition, so a
          // matching form is built and handed to deftype. The head is added anew and the
          // identifier left out, because deftype reads each item after the head as a declaration.
          SExpr body;
          body.kind = SExpr::Kind::list;
          SExpr head;
          head.kind = SExpr::Kind::atom;
          head.text = *sp == s_component ? "component" : "instance";
          body.items.push_back(head);
          for (std::size_t k = i; k < e.items.size(); ++k) body.items.push_back(e.items[k]);
          emit_type(scope, deftype(scope, body, nullptr));
          return define(scope, s_type, nullptr);
        });
        put(out, uleb(index));
        break;
      }
      default:
        invalid("bad extern type");
    }
    (void)id;
    return {out, *sp};
  }

  static const std::string* externdesc_id(const SExpr& e) {
    std::size_t i = 0;
    if (!read_sort(e, i)) return nullptr;
    if (i < e.items.size()) return ident(e.items[i]);
    return nullptr;
  }

  // ---- declarations of component and instance types ----

  void decl(Scope& scope, const SExpr& d) {
    try {
      decl_at(scope, d);
    } catch (Failure& f) {
      // The line is added only once, where the failure first passes. Outer levels find the mark
      // and leave it, so the message keeps the innermost line instead of that of the whole type. f
      // is caught by reference, so the bare throw passes on the changed message.
      if (f.message.find(" (line ") == std::string::npos)
        f.message += " (line " + std::to_string(d.line) + ")";
      throw;
    }
  }

  void decl_at(Scope& scope, const SExpr& d) {
    auto h = d.head();
    if (h == "core") {
      if (d.items.size() >= 2 && d.items[1].is_atom("type")) {
        core_type_def(scope, d);
        return;
      }
      unsupported("core " + (d.items.size() > 1 ? d.items[1].text : std::string()) +
                  " declarations");
    }
    if (h == "type") {
      type_def(scope, d);
      return;
    }
    if (h == "alias") {
      alias_def(scope, d);
      return;
    }
    if (h == "import" || h == "export") {
      if (h == "import" && scope.kind == Scope::Kind::instance_type)
        invalid("an instance type cannot import");
      std::size_t i = 1;
      Bytes out{static_cast<std::uint8_t>(h == "import" ? 0x03 : 0x04)};
      put(out, extern_name(d, i));
      if (i + 1 != d.items.size()) invalid("bad " + std::string(h) + " declaration");
      // externdesc runs before the emit because it may emit inline types of its own; the
      // declaration in out has to follow them.
      auto [desc, sp] = externdesc(scope, d.items[i]);
      put(out, desc);
      emit(scope, 0, out);
      define(scope, sp, externdesc_id(d.items[i]));
      return;
    }
    invalid("unexpected " + std::string(h) + " in a type declaration");
  }

  // ---- definitions ----

  void core_type_def(Scope& scope, const SExpr& d) {
    std::size_t i = 2;
    const std::string* id = nullptr;
    if (i < d.items.size() && ident(d.items[i])) id = ident(d.items[i++]);
    if (i + 1 != d.items.size()) invalid("bad core type");
    const auto& body = d.items[i];
    if (body.head() == "func") {
      emit_core_type(scope, core_functype(body, 1));
    } else if (body.head() == "module") {
      emit_core_type(scope, core_moduletype(scope, body, 1));
    } else {
      unsupported("core type " + std::string(body.head()));
    }
    define(scope, s_core_type, id);
  }

  // `(type $id? (export "n")* body)`.
  void type_def(Scope& scope, const SExpr& d) {
    std::size_t i = 1;
    const std::string* id = nullptr;
    if (i < d.items.size() && ident(d.items[i])) id = ident(d.items[i++]);
    std::vector<const SExpr*> exports;
    while (i < d.items.size() && d.items[i].head() == "export") exports.push_back(&d.items[i++]);
    if (i + 1 != d.items.size()) invalid("bad type definition");
    const auto& body = d.items[i];
    if (body.head() == "alias") {
      alias_body(scope, body, s_type, id);
    } else {
      auto t = deftype(scope, body, id);
      emit_type(scope, t);
      define(scope, s_type, id);
    }
    // The index of the type is taken before the loop, since each inline_export adds another type
    // index. Both branches define the type last, after whatever they hoisted, so it is the newest
    // one at this point.
    auto index = scope.spaces[s_type].count - 1;
    for (const auto* e : exports) inline_export(scope, *e, s_type, index);
  }

  // Writes an export of an item just defined. The trailing 00 says that no explicit type is given.
  // An export is itself a new item in the space of its sort, so the count has to grow here too,
  // although nothing names the new index.
  void inline_export(Scope& scope, const SExpr& e, Sp sp, std::uint32_t index) {
    std::size_t i = 1;
    Bytes out = extern_name(e, i);
    put(out, sort_bytes(sp));
    put(out, uleb(index));
    out.push_back(0x00);
    emit(scope, 11, out);
    define(scope, sp, nullptr);
  }

  void alias_def(Scope& scope, const SExpr& d) {
    // (alias export $i "n" (sort $id?)), (alias core export ...), (alias outer $c $t (sort $id?))
    if (d.items.size() < 2) invalid("bad alias");
    const auto& target = d.items.back();
    std::size_t k = 0;
    auto sp = read_sort(target, k);
    if (!sp) invalid("alias without a sort");
    const std::string* id = k < target.items.size() ? ident(target.items[k]) : nullptr;
    // Works on a copy without the last item, so that this form and the one written inside an item,
    // as in `(func $f (alias export $i "n"))`, have the same shape for alias_body.
    SExpr body = d;
    body.items.pop_back();
    alias_body(scope, body, *sp, id);
  }

  // `(alias export ...)` etc. without the target sort, which the caller gives.
  void alias_body(Scope& scope, const SExpr& a, Sp sp, const std::string* id) {
    const auto& it = a.items;
    // The sort is that of the new item, while the instance it comes from is looked up in its own
    // space. For a component function "f" of instance 2 the bytes are 01 00 02 01 66.
    Bytes out = sort_bytes(sp);
    if (it.size() == 4 && it[1].is_atom("export")) {
      out.push_back(0x00);
      put(out, uleb(ref(scope, s_instance, it[2])));
      put(out, name_bytes(it[3].text));
    } else if (it.size() == 5 && it[1].is_atom("core") && it[2].is_atom("export")) {
      out.push_back(0x01);
      put(out, uleb(ref(scope, s_core_instance, it[3])));
      put(out, name_bytes(it[4].text));
    } else if (it.size() == 4 && it[1].is_atom("outer")) {
      auto [count, index] = outer_target(scope, it[2], it[3], sp);
      out.push_back(0x02);
      put(out, uleb(count));
      put(out, uleb(index));
    } else {
      invalid("bad alias");
    }
    emit_alias(scope, out);
    define(scope, sp, id);
  }

  // `(core instance (export ...)*)` from items[i]; or, for an `(instance ...)` inline in a
  // core `with`, the same. Answers the new instance's index.
  std::uint32_t inline_core_instance(Scope& scope, const SExpr& e, std::size_t i) {
    Bytes out{0x01};
    Bytes exports;
    std::size_t n = 0;
    for (; i < e.items.size(); ++i) {
      const auto& x = e.items[i];
      if (x.head() != "export" || x.items.size() != 3) invalid("bad core instance export");
      put(exports, name_bytes(x.items[1].text));
      auto [sp, index] = sortidx(scope, x.items[2], true);
      // Core exports carry the one-byte core sort, without the 0x00 prefix that sort_bytes puts in
      // front.
      exports.push_back(core_sort_byte(sp));
      put(exports, uleb(index));
      ++n;
    }
    put(out, uleb(n));
    put(out, exports);
    emit(scope, 2, out);
    return define(scope, s_core_instance, nullptr);
  }

  std::uint32_t inline_instance(Scope& scope, const SExpr& e, std::size_t i) {
    Bytes out{0x01};
    Bytes exports;
    std::size_t n = 0;
    for (; i < e.items.size(); ++i) {
      const auto& x = e.items[i];
      if (x.head() != "export") invalid("bad instance export");
      std::size_t k = 1;
      put(exports, extern_name(x, k));
      if (k + 1 != x.items.size()) invalid("bad instance export");
      // Each exported item is resolved before the instance is emitted, so an inline alias or a
      // nested inline instance lands ahead of it in the scope.
      auto [sp, index] = sortidx(scope, x.items[k], false);
      put(exports, sort_bytes(sp));
      put(exports, uleb(index));
      ++n;
    }
    put(out, uleb(n));
    put(out, exports);
    emit(scope, 5, out);
    return define(scope, s_instance, nullptr);
  }

  void core_module_def(Scope& scope, const SExpr& d) {
    // (core module $id? fields...) as core text; (core module $id? binary "...").
    std::size_t i = 2;
    const std::string* id = nullptr;
    if (i < d.items.size() && ident(d.items[i])) id = ident(d.items[i++]);
    std::vector<const SExpr*> exports;
    // The size test separates the shorthand `(export "m")`, which exports the module from the
    // component, from a core field `(export "f" (func 0))` with three items, which belongs to the
    // module text.
    while (i < d.items.size() && d.items[i].head() == "export" && d.items[i].items.size() == 2)
      exports.push_back(&d.items[i++]);
    Bytes bytes;
    if (i < d.items.size() && d.items[i].is_atom("binary")) {
      bytes = binary(d, i + 1);
    } else if (i < d.items.size() && d.items[i].is_atom("quote")) {
      unsupported("quoted core modules");
    } else {
      // The module is passed on as source text rather than rebuilt from the tree. The slice runs
      // from the first field to d.end and so includes the closing parenthesis; it is added by hand
      // only when there are no fields. `(core module $m (func))` becomes "(module (func))". This
      // holds only if the form was read from the very text in source_.
      std::string text = "(module ";
      if (i < d.items.size())
        text += std::string(source_.substr(d.items[i].begin, d.end - d.items[i].begin));
      else
        text += ")";
      bytes = core_module_bytes(text);
    }
    emit(scope, 1, bytes);
    auto index = define(scope, s_core_module, id);
    for (const auto* e : exports) inline_export(scope, *e, s_core_module, index);
  }

  // The text is first tried as written and rewritten only if that fails, so modules that assemble
  // are not touched. The error reported in the end is that of the first try, which matches what
  // the user wrote.
  static Bytes core_module_bytes(std::string text) {
    std::string error;
    auto assembled = assemble_core_module(text, &error);
    if (!assembled) {
      // This release of wabt's text parser wants the table index of table.get and table.set.
      std::string patched;
      for (std::size_t p = 0; p < text.size();) {
        bool hit = text.compare(p, 10, "table.set ") == 0 || text.compare(p, 10, "table.get ") == 0;
        // Only an instruction followed directly by an operand in parentheses lacks its table:
        // "table.get (local.get 0)" becomes "table.get 0 (local.get 0)". One that names its table,
        // as in "table.get $t", is copied as it is.
        if (hit && p + 10 < text.size() && text[p + 10] == '(') {
          patched += text.substr(p, 10) + "0 ";
          p += 10;
        } else {
          patched += text[p++];
        }
      }
      assembled = assemble_core_module(patched, nullptr);
    }
    if (!assembled) {
      // Exception handling is a core proposal this wabt release cannot assemble.
      if (text.find("try_table") != std::string::npos || text.find("(tag ") != std::string::npos)
        unsupported("core exception handling (tags, try_table)");
      invalid(error);
    }
    return *assembled;
  }

  void core_instance_def(Scope& scope, const SExpr& d) {
    std::size_t i = 2;
    const std::string* id = nullptr;
    if (i < d.items.size() && ident(d.items[i])) id = ident(d.items[i++]);
    if (i < d.items.size() && d.items[i].head() == "instantiate") {
      const auto& inst = d.items[i];
      if (inst.items.size() < 2) invalid("instantiate without a module");
      std::uint32_t module;
      if (inst.items[1].is_list()) {
        auto [sp, index] = sortidx(scope, inst.items[1], false);
        if (sp != s_core_module) invalid("instantiate expects a module");
        module = index;
      } else {
        module = ref(scope, s_core_module, inst.items[1]);
      }
      Bytes args;
      std::size_t n = 0;
      for (std::size_t k = 2; k < inst.items.size(); ++k) {
        const auto& w = inst.items[k];
        if (w.head() != "with" || w.items.size() != 3) invalid("bad core instantiation argument");
        const auto& arg = w.items[2];
        std::uint32_t index;
        // `(instance $i)` with one atom refers to an existing instance. Anything else with that
        // head is a list of exports, for which an instance is made on the spot and emitted before
        // this instantiation.
        if (arg.head() == "instance" && arg.items.size() == 2 && !arg.items[1].is_list())
          index = ref(scope, s_core_instance, arg.items[1]);
        else if (arg.head() == "instance")
          index = inline_core_instance(scope, arg, 1);
        else
          invalid("core instantiation arguments are instances");
        put(args, name_bytes(w.items[1].text));
        args.push_back(0x12);
        put(args, uleb(index));
        ++n;
      }
      Bytes out{0x00};
      put(out, uleb(module));
      put(out, uleb(n));
      put(out, args);
      emit(scope, 2, out);
      define(scope, s_core_instance, id);
      return;
    }
    auto index = inline_core_instance(scope, d, i);
    // inline_core_instance also serves unnamed uses and defines its result without a name, so the
    // identifier is attached to the finished index here.
    if (id) scope.spaces[s_core_instance].names[*id] = index;
  }

  void instance_def(Scope& scope, const SExpr& d) {
    std::size_t i = 1;
    const std::string* id = nullptr;
    if (i < d.items.size() && ident(d.items[i])) id = ident(d.items[i++]);
    std::vector<const SExpr*> exports;
    // With two items this is `(export "n")`, a shorthand that exports the instance itself. With
    // three, as in `(export "f" (func $f))`, it is a member of an inline instance and must be left
    // for inline_instance.
    while (i < d.items.size() && d.items[i].head() == "export" && d.items[i].items.size() == 2)
      exports.push_back(&d.items[i++]);
    if (i < d.items.size() && is_import_abbreviation(d.items[i])) {
      import_abbreviation(scope, d, i, s_instance, id, exports);
      return;
    }
    std::uint32_t index;
    if (i < d.items.size() && d.items[i].head() == "instantiate") {
      const auto& inst = d.items[i];
      if (inst.items.size() < 2) invalid("instantiate without a component");
      std::uint32_t component;
      if (inst.items[1].is_list()) {
        auto [sp, index] = sortidx(scope, inst.items[1], false);
        if (sp != s_component) invalid("instantiate expects a component");
        component = index;
      } else {
        component = ref(scope, s_component, inst.items[1]);
      }
      Bytes args;
      std::size_t n = 0;
      for (std::size_t k = 2; k < inst.items.size(); ++k) {
        const auto& w = inst.items[k];
        if (w.head() != "with" || w.items.size() != 3 || w.items[1].kind != SExpr::Kind::string)
          invalid("bad instantiation argument");
        // Arguments may themselves be inline instances or aliases. They are emitted by this call,
        // ahead of the instantiation that is written after the loop.
        auto [sp, idx] = sortidx(scope, w.items[2], false);
        put(args, name_bytes(w.items[1].text));
        put(args, sort_bytes(sp));
        put(args, uleb(idx));
        ++n;
      }
      Bytes out{0x00};
      put(out, uleb(component));
      put(out, uleb(n));
      put(out, args);
      emit(scope, 5, out);
      index = define(scope, s_instance, id);
    } else {
      index = inline_instance(scope, d, i);
      if (id) scope.spaces[s_instance].names[*id] = index;
    }
    for (const auto* e : exports) inline_export(scope, *e, s_instance, index);
  }

  // `(func $id? (import "n") type...)` and the like: an import of the item.
  void import_abbreviation(Scope& scope, const SExpr& d, std::size_t i, Sp sp,
                           const std::string* id, const std::vector<const SExpr*>& exports) {
    const auto& imp = d.items[i];
    std::size_t k = 1;
    Bytes out = extern_name(imp, k);
    SExpr desc;
    desc.kind = SExpr::Kind::list;
    for (std::size_t j = 0; j < d.items.size(); ++j) {
      if (j == i) continue;
      bool is_export = false;
      // Export shorthands are recognised by address, so the pointers must refer to the items of
      // this very d; passing a copy of the form would leave them in the description.
      for (const auto* e : exports) is_export = is_export || e == &d.items[j];
      if (is_export) continue;
      if (j == 1 && id) continue;
      // What remains is a plain description: `(func $f (export "g") (import "n") (param "x" u32))`
      // becomes `(func (param "x" u32))`, which externdesc can read from its head on.
      desc.items.push_back(d.items[j]);
    }
    auto [bytes, s] = externdesc(scope, desc);
    put(out, bytes);
    emit(scope, 10, out);
    // The import takes the original identifier, and the export shorthands then refer to its index,
    // each adding an index of its own.
    auto index = define(scope, s, id);
    (void)sp;
    for (const auto* e : exports) inline_export(scope, *e, s, index);
  }

  // canon options from items[i]; stops at the first item that is not one.
  Bytes canon_opts(Scope& scope, const SExpr& list, std::size_t& i) {
    Bytes opts;
    std::size_t n = 0;
    for (; i < list.items.size(); ++i) {
      const auto& o = list.items[i];
      if (o.kind == SExpr::Kind::atom) {
        if (o.text == "string-encoding=utf8")
          opts.push_back(0x00);
        else if (o.text == "string-encoding=utf16")
          opts.push_back(0x01);
        else if (o.text == "string-encoding=latin1+utf16")
          opts.push_back(0x02);
        else if (o.text == "async")
          opts.push_back(0x06);
        else
          break;
        ++n;
        continue;
      }
      auto h = o.head();
      if (h == "memory") {
        if (o.items.size() != 2) invalid("bad memory option");
        opts.push_back(0x03);
        put(opts, uleb(core_memory_ref(scope, o.items[1])));
      } else if (h == "realloc" || h == "post-return" || h == "callback") {
        if (o.items.size() != 2) invalid("bad option");
        opts.push_back(h == "realloc" ? 0x04 : h == "post-return" ? 0x05 : 0x07);
        put(opts, uleb(core_func_ref(scope, o.items[1])));
      } else {
        break;
      }
      ++n;
    }
    Bytes out = uleb(n);
    put(out, opts);
    return out;
  }

  // The canon definitions, given `(canon ...)` and the sort and identifier it defines (from
  // `(canon ... (core func $id))` or from the enclosing `(core func $id (canon ...))`).
  void canon_def(Scope& scope, const SExpr& c, const std::string* outer_id, const SExpr* outer_func,
                 const std::vector<const SExpr*>& exports) {
    if (c.items.size() < 2) invalid("bad canon");
    const auto& op = c.items[1].text;
    std::size_t i = 2;
    Bytes out;
    Sp sp = s_core_func;
    const std::string* id = outer_id;
    if (op == "lift") {
      if (i >= c.items.size()) invalid("canon lift without a function");
      auto f = core_func_ref(scope, c.items[i++]);
      auto opts = canon_opts(scope, c, i);
      std::uint32_t type;
      if (outer_func) {
        type = func_type_use(scope, *outer_func);
      } else {
        if (i + 1 != c.items.size() || c.items[i].head() != "func")
          invalid("canon lift needs a type");
        const auto& target = c.items[i];
        std::size_t k = 1;
        if (k < target.items.size() && ident(target.items[k])) id = ident(target.items[k++]);
        SExpr rest = target;
        // Takes the identifier out of the copy so that the type stands right after the head, where
        // func_type_use looks for it. Without an identifier k is 1 and the range is empty.
        rest.items.erase(rest.items.begin() + 1, rest.items.begin() + static_cast<long>(k));
        type = func_type_use(scope, rest);
        i = c.items.size();
      }
      out = {0x00, 0x00};
      put(out, uleb(f));
      put(out, opts);
      put(out, uleb(type));
      sp = s_func;
    } else if (op == "lower") {
      if (i >= c.items.size()) invalid("canon lower without a function");
      std::uint32_t f;
      const auto& fe = c.items[i++];
      if (fe.kind == SExpr::Kind::atom) {
        f = ref(scope, s_func, fe);
      } else {
        auto [s, index] = sortidx(scope, fe, false);
        if (s != s_func) invalid("canon lower expects a function");
        f = index;
      }
      auto opts = canon_opts(scope, c, i);
      out = {0x01, 0x00};
      put(out, uleb(f));
      put(out, opts);
    } else if (op == "resource.new" || op == "resource.drop" || op == "resource.rep") {
      if (i >= c.items.size()) invalid("resource built-in without a type");
      out = {static_cast<std::uint8_t>(op == "resource.new"    ? 0x02
                                       : op == "resource.drop" ? 0x03
                                                               : 0x04)};
      put(out, uleb(ref(scope, s_type, c.items[i++])));
      if (i < c.items.size() && c.items[i].is_atom("async")) unsupported("async resource.drop");
    } else {
      unsupported("canon " + op);
    }
    // A free-standing canon may end with its target, as in `(canon lower (func $f) (core func
    // $g))`, which supplies the name. Inside `(core func $g (canon ...))` there is no such item
    // and the name passed in as outer_id stays.
    if (!outer_func && op != "lift") {
      if (i < c.items.size()) {
        const auto& target = c.items[i];
        std::size_t k = 0;
        auto s = read_sort(target, k);
        if (!s || *s != s_core_func) invalid("canon " + op + " defines a core function");
        if (k < target.items.size()) id = ident(target.items[k]);
        ++i;
      }
    }
    emit(scope, 8, out);
    auto index = define(scope, sp, id);
    for (const auto* e : exports) inline_export(scope, *e, sp, index);
  }

  // The type index of a function's `(type i)` or its inline `(param ...) (result ...)`; the
  // list's first item is its head.
  std::uint32_t func_type_use(Scope& scope, const SExpr& f) {
    std::size_t i = 1;
    if (i < f.items.size() && f.items[i].head() == "type" && f.items[i].items.size() == 2 &&
        !f.items[i].items[1].is_list())
      return ref(scope, s_type, f.items[i].items[1]);
    SExpr ft;
    ft.kind = SExpr::Kind::list;
    ft.items.push_back(f.items[0]);
    for (; i < f.items.size(); ++i) {
      auto h = f.items[i].head();
      if (h == "param" || h == "result" || f.items[i].is_atom("async"))
        ft.items.push_back(f.items[i]);
    }
    emit_type(scope, functype(scope, ft, 1));
    return define(scope, s_type, nullptr);
  }

  // `(func $id? (export "n")* ...)`: an import, a canon lift, or an alias.
  void func_def(Scope& scope, const SExpr& d) {
    std::size_t i = 1;
    const std::string* id = nullptr;
    if (i < d.items.size() && ident(d.items[i])) id = ident(d.items[i++]);
    std::vector<const SExpr*> exports;
    while (i < d.items.size() && d.items[i].head() == "export") exports.push_back(&d.items[i++]);
    if (i < d.items.size() && is_import_abbreviation(d.items[i])) {
      import_abbreviation(scope, d, i, s_func, id, exports);
      return;
    }
    if (i < d.items.size() && d.items[i].head() == "alias") {
      alias_body(scope, d.items[i], s_func, id);
      // Taken before the loop because each export adds a function index; alias_body defined the
      // aliased function last.
      auto index = scope.spaces[s_func].count - 1;
      for (const auto* e : exports) inline_export(scope, *e, s_func, index);
      return;
    }
    const SExpr* canon = nullptr;
    // Everything but the canon goes into a form with the same head, so the type may stand before
    // or after it. The exports and the identifier were consumed above and do not get in.
    SExpr type_part;
    type_part.kind = SExpr::Kind::list;
    type_part.items.push_back(d.items[0]);
    for (; i < d.items.size(); ++i) {
      if (d.items[i].head() == "canon")
        canon = &d.items[i];
      else
        type_part.items.push_back(d.items[i]);
    }
    if (!canon) invalid("a function definition needs canon lift, an import or an alias");
    canon_def(scope, *canon, id, &type_part, exports);
  }

  void core_func_def(Scope& scope, const SExpr& d) {
    std::size_t i = 2;
    const std::string* id = nullptr;
    if (i < d.items.size() && ident(d.items[i])) id = ident(d.items[i++]);
    if (i + 1 != d.items.size()) invalid("bad core function definition");
    const auto& body = d.items[i];
    if (body.head() == "canon") {
      SExpr dummy;
      canon_def(scope, body, id, nullptr, {});
      return;
    }
    if (body.head() == "alias") {
      alias_body(scope, body, s_core_func, id);
      return;
    }
    invalid("bad core function definition");
  }

  void import_def(Scope& scope, const SExpr& d) {
    std::size_t i = 1;
    Bytes out = extern_name(d, i);
    if (i + 1 != d.items.size()) invalid("bad import");
    auto [desc, sp] = externdesc(scope, d.items[i]);
    put(out, desc);
    emit(scope, 10, out);
    define(scope, sp, externdesc_id(d.items[i]));
  }

  // The item, and after it the optional type, are resolved before the export is emitted. The
  // identifier names the new index made by the export, not the item that was exported.
  void export_def(Scope& scope, const SExpr& d) {
    // (export $id? "name" attrs* sortidx externdesc?)
    std::size_t i = 1;
    const std::string* id = nullptr;
    if (i < d.items.size() && ident(d.items[i])) id = ident(d.items[i++]);
    Bytes out = extern_name(d, i);
    if (i >= d.items.size()) invalid("export without an item");
    auto [sp, index] = sortidx(scope, d.items[i++], false);
    put(out, sort_bytes(sp));
    put(out, uleb(index));
    if (i < d.items.size()) {
      out.push_back(0x01);
      auto [desc, s] = externdesc(scope, d.items[i++]);
      (void)s;
      put(out, desc);
    } else {
      out.push_back(0x00);
    }
    if (i != d.items.size()) invalid("bad export");
    emit(scope, 11, out);
    define(scope, sp, id);
  }

  // Wraps definition_at to add the line of the failing definition to the message. In nested
  // components the innermost definition adds it, and the outer ones see the mark and pass the
  // failure on unchanged.
  void definition(Scope& scope, const SExpr& d) {
    try {
      definition_at(scope, d);
    } catch (Failure& f) {
      if (f.message.find(" (line ") == std::string::npos)
        f.message += " (line " + std::to_string(d.line) + ")";
      throw;
    }
  }

  // Chooses the handler by the head. Each handler emits its entries and defines their indices
  // itself, in the order the definitions appear, so an item can refer only to those before it.
  void definition_at(Scope& scope, const SExpr& d) {
    if (!d.is_list()) invalid("expected a definition");
    auto h = d.head();
    if (h == "core") {
      if (d.items.size() < 2) invalid("bad core definition");
      const auto& what = d.items[1].text;
      if (what == "module") return core_module_def(scope, d);
      if (what == "instance") return core_instance_def(scope, d);
      if (what == "type") return core_type_def(scope, d);
      if (what == "func") return core_func_def(scope, d);
      if (what == "table" || what == "memory" || what == "global" || what == "tag") {
        // (core memory $id (alias core export $i "n"))
        std::size_t i = 2;
        const std::string* id = nullptr;
        if (i < d.items.size() && ident(d.items[i])) id = ident(d.items[i++]);
        if (i + 1 == d.items.size() && d.items[i].head() == "alias")
          return alias_body(scope, d.items[i], *core_sort_word(what), id);
      }
      unsupported("core " + what + " definitions");
    }
    if (h == "component") {
      std::size_t i = 1;
      const std::string* id = nullptr;
      if (i < d.items.size() && ident(d.items[i])) id = ident(d.items[i++]);
      if (i < d.items.size() && is_import_abbreviation(d.items[i])) {
        import_abbreviation(scope, d, i, s_component, id, {});
        return;
      }
      // The nested binary is complete before the component gets its index, so its body cannot
      // refer to it as a component. Its identifier is still passed as the scope name, which lets
      // the body use it in outer aliases.
      emit(scope, 4, component(d, i, &scope, id ? *id : std::string()));
      define(scope, s_component, id);
      return;
    }
    if (h == "instance") return instance_def(scope, d);
    if (h == "alias") return alias_def(scope, d);
    if (h == "type") return type_def(scope, d);
    if (h == "canon") return canon_def(scope, d, nullptr, nullptr, {});
    if (h == "func") return func_def(scope, d);
    if (h == "import") return import_def(scope, d);
    if (h == "export") return export_def(scope, d);
    if (h == "start") unsupported("component start functions");
    if (h == "value") unsupported("component values");
    unsupported("definition " + std::string(h));
  }

  std::string_view source_;
};

}  // namespace

// Turns reader errors into an empty result. error may be null and is written only on failure, so
// after a success it keeps its old content.
std::optional<std::vector<SExpr>> read_sexprs(std::string_view text, std::string* error) {
  try {
    return SexprReader(text).read_all();
  } catch (const std::runtime_error& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

// bytes is assigned only once the whole component has been encoded, so after a failure it is empty
// and status and message tell why.
Assembled assemble_component(const SExpr& form, std::string_view source, std::size_t skip) {
  Assembled out;
  try {
    if (skip < form.items.size() && form.items[skip].is_atom("quote")) {
      std::string text = "(component";
      // The strings are joined with a space between them, so a token cannot run on from one string
      // into the next. Line numbers in messages then count within the joined text, not in the
      // script.
      for (std::size_t i = skip + 1; i < form.items.size(); ++i) text += " " + form.items[i].text;
      text += ")";
      std::string error;
      auto forms = read_sexprs(text, &error);
      if (!forms || forms->size() != 1) invalid("malformed quoted component: " + error);
      // The assembler is given the joined text and not source, because the offsets in these forms
      // refer to it and core modules are cut out by offset.
      out.bytes = Assembler(text).component((*forms)[0], 1, nullptr, "");
      return out;
    }
    std::string name;
    // The item just before the definitions is the identifier if there is one: for `(component $c
    // ...)` skip is 2 and item 1 is $c. It serves as the target name of outer aliases.
    if (skip >= 1 && ident(form.items[skip - 1])) name = form.items[skip - 1].text;
    out.bytes = Assembler(source).component(form, skip, nullptr, name);
  } catch (const Failure& f) {
    out.status = f.status;
    out.message = f.message;
  } catch (const std::out_of_range&) {
    out.status = Assembled::Status::invalid;
    out.message = "malformed form";
  }
  return out;
}

}  // namespace corvane::platform::wasm::testing
