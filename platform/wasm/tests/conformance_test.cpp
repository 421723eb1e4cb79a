// The component model's reference tests (.wast scripts), read in place and run against the
// engine. Every command must pass, except those `conformance_expectations.txt` names: the
// features this engine refuses by design. A listed command that passes is a failure too, so
// the list stays exact.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/platform/wasm/engine.hpp"
#include "corvane/platform/wasm/testing/component_wat.hpp"

namespace corvane::platform::wasm {
namespace conformance_test {

namespace fs = std::filesystem;
using testing::Assembled;
using testing::SExpr;

// Runs .wast scripts command by command and holds each outcome against a list of expected
// refusals. `ScriptRunner` reads a script into forms, assembles and compiles its components, and
// keeps the latest instance as the target of later calls, so commands must run in script order.
// `to_value` builds arguments and expected results from script constants, guided by the function's
// declared types, and `same_value` compares them with what the call returned. The main test passes
// only if the outcomes and the list agree in both directions. A second test runs this binary as a
// child process to check what happens when the scripts are absent.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- values ----

struct Mismatch {
  // Thrown by the conversion helpers and caught in `ScriptRunner::run`, where it fails the one
  // command being run. It does not derive from `std::exception`, hence its own catch there.
  std::string message;
};

// Gives the number's two's complement cut to `bits` bits, without sign extension: "-1" with 8 bits
// gives 0xff. Text that is not a number makes `stoull` throw, which `run` reports as a harness
// failure.
std::uint64_t parse_int(const std::string& text, int bits, bool is_signed) {
  std::string t;
  // Underscores may separate digits in the text format, but `stoull` would stop at one.
  for (char c : text)
    if (c != '_') t += c;
  bool negative = !t.empty() && t[0] == '-';
  std::string digits = (negative || (!t.empty() && t[0] == '+')) ? t.substr(1) : t;
  int base = digits.rfind("0x", 0) == 0 ? 16 : 10;
  std::uint64_t v = std::stoull(base == 16 ? digits.substr(2) : digits, nullptr, base);
  if (negative) v = static_cast<std::uint64_t>(-static_cast<std::int64_t>(v));
  (void)is_signed;
  // Shifting a 64-bit value by 64 is undefined, so the full width skips the mask.
  if (bits < 64) v &= (1ull << bits) - 1;
  return v;
}

// Decodes the first UTF-8 sequence. The lead byte gives the length n and keeps its low bits; each
// further byte adds six. For C3 A9, n is 2, the lead leaves 3, and (3 << 6) | 0x29 is 0xE9. The
// input must be well-formed, since continuation bytes are not checked. An empty string gives 0.
std::uint32_t first_code_point(const std::string& s) {
  auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return c;
  int n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  std::uint32_t cp = c & (0xff >> (n + 1));
  for (int i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
  return cp;
}

std::uint64_t float_bits(const std::string& text, bool f64) {
  std::string t;
  for (char c : text)
    if (c != '_') t += c;
  // These spellings all map to one quiet NaN, dropping sign and payload. That is enough because
  // `same_value` treats any two NaNs of a kind as equal.
  if (t == "nan" || t == "+nan" || t == "-nan" || t.rfind("nan:", 0) == 0) {
    return f64 ? 0x7ff8000000000000ull : 0x7fc00000u;
  }
  if (f64) {
    double d = std::strtod(t.c_str(), nullptr);
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
  }
  // Parsed straight to float: going through double would round twice and could end on a
  // neighbouring value.
  float f = std::strtof(t.c_str(), nullptr);
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// The position found serves as case number, field position or flag bit, so `names` must be in
// declaration order.
std::size_t label_index(const std::vector<std::string>& names, const std::string& label) {
  auto it = std::find(names.begin(), names.end(), label);
  if (it == names.end()) throw Mismatch{"unknown label " + label};
  return static_cast<std::size_t>(it - names.begin());
}

// A constant of the script as a value of `type`.
Value to_value(const SExpr& e, const ValType& type) {
  using K = TypeKind;
  auto h = std::string(e.head());
  // Item 0 is the keyword, such as `u32.const`, so operands start at 1. A missing one fails the
  // command with a message instead of reading past the items.
  auto arg = [&](std::size_t i) -> const SExpr& {
    if (i >= e.items.size()) throw Mismatch{"missing operand of " + h};
    return e.items[i];
  };
  switch (type.kind) {
    case K::bool_:
      return Value::boolean(arg(1).text == "true");
    case K::u8:
    case K::u16:
    case K::u32:
    case K::u64:
    case K::s8:
    case K::s16:
    case K::s32:
    case K::s64: {
      int bits = type.kind == K::u8 || type.kind == K::s8     ? 8
                 : type.kind == K::u16 || type.kind == K::s16 ? 16
                 : type.kind == K::u32 || type.kind == K::s32 ? 32
                                                              : 64;
      bool is_signed =
          type.kind == K::s8 || type.kind == K::s16 || type.kind == K::s32 || type.kind == K::s64;
      auto v = parse_int(arg(1).text, bits, is_signed);
      // Extends the sign to all 64 bits, so that negative numbers compare by their bits. For -2 as
      // s16, `parse_int` gives 0xfffe; bit 15 is set, so the upper 48 bits are filled and the
      // result is 0xfffffffffffffffe.
      if (is_signed && bits < 64 && (v >> (bits - 1)) & 1) v |= ~((1ull << bits) - 1);
      return Value{type.kind, v, {}, {}};
    }
    case K::f32:
      return Value{K::f32, float_bits(arg(1).text, false), {}, {}};
    case K::f64:
      return Value{K::f64, float_bits(arg(1).text, true), {}, {}};
    case K::char_:
      return Value::character(first_code_point(arg(1).text));
    case K::string:
      return Value::string(arg(1).text);
    case K::list: {
      std::vector<Value> items;
      for (std::size_t i = 1; i < e.items.size(); ++i)
        items.push_back(to_value(e.items[i], *type.types[0]));
      // Lists of 8-bit integers are packed into one byte string, one character per item;
      // `same_value` also accepts the unpacked form.
      if (type.types[0]->kind == K::u8 || type.types[0]->kind == K::s8) {
        std::string bytes;
        for (const auto& v : items) bytes += static_cast<char>(v.bits);
        return Value::bytes(std::move(bytes));
      }
      return Value::list(std::move(items));
    }
    case K::tuple: {
      std::vector<Value> items;
      // Operand i belongs to element type i - 1, and the second bound keeps that index within the
      // type's elements.
      for (std::size_t i = 1; i < e.items.size() && i - 1 < type.types.size(); ++i)
        items.push_back(to_value(e.items[i], *type.types[i - 1]));
      return Value::tuple(std::move(items));
    }
    case K::record: {
      Value v{K::record, 0, {}, {}};
      for (std::size_t i = 1; i < e.items.size(); ++i) {
        const auto& f = e.items[i];
        auto index = label_index(type.names, f.items.at(1).text);
        // The value stores its fields by position and without names, so a field written out of
        // order would end up in the wrong place.
        if (index != i - 1) throw Mismatch{"record fields out of order"};
        if (f.items.size() == 3 && f.items[2].is_list()) {
          v.items.push_back(to_value(f.items[2], *type.types[index]));
        } else {
          // `(field "n" u32.const 7)`: the constant written without its own parentheses.
          SExpr inner;
          // Drops the keyword and the label, so the rest reads as a constant of its own: `(field
          // "n" u32.const 7)` becomes `(u32.const 7)`.
          inner.items.assign(f.items.begin() + 2, f.items.end());
          v.items.push_back(to_value(inner, *type.types[index]));
        }
      }
      return v;
    }
    case K::variant: {
      auto index = label_index(type.names, arg(1).text);
      Value v{K::variant, index, {}, {}};
      if (e.items.size() > 2) v.items.push_back(to_value(e.items[2], *type.types[index]));
      return v;
    }
    case K::enum_:
      return Value{K::enum_, label_index(type.names, arg(1).text), {}, {}};
    case K::flags: {
      std::uint64_t bits = 0;
      // Each label sets the bit of its position: for labels r, w, x, the operands "r" "x" give
      // 0b101.
      for (std::size_t i = 1; i < e.items.size(); ++i)
        bits |= 1ull << label_index(type.names, e.items[i].text);
      return Value::flags(static_cast<std::uint32_t>(bits));
    }
    case K::option:
      if (h == "option.none") return Value{K::option, 0, {}, {}};
      return Value{K::option, 1, {}, {to_value(arg(1), *type.types[0])}};
    case K::result: {
      bool ok = h == "result.ok";
      Value v{K::result, ok ? 0u : 1u, {}, {}};
      // Null when that side of the result has no payload type; the value then stays without items.
      const auto& payload = type.types[ok ? 0 : 1];
      if (e.items.size() > 1 && payload) v.items.push_back(to_value(e.items[1], *payload));
      return v;
    }
    case K::own:
    case K::borrow:
      throw Mismatch{"handles have no constant form"};
  }
  throw Mismatch{"unknown type"};
}

// Compares by bits, recursively, with two exceptions: NaNs, and byte lists held in different
// forms. Zeros of opposite sign therefore differ.
bool same_value(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == TypeKind::f32 || a.kind == TypeKind::f64) {
    auto nan = [&](const Value& v) {
      if (v.kind == TypeKind::f32) {
        float f;
        auto bits = static_cast<std::uint32_t>(v.bits);
        std::memcpy(&f, &bits, 4);
        return std::isnan(f);
      }
      double d;
      std::memcpy(&d, &v.bits, 8);
      return std::isnan(d);
    };
    // If either side is NaN the answer is settled here, so two NaNs with different payload bits
    // still match.
    if (nan(a) || nan(b)) return nan(a) && nan(b);
  }
  if (a.is_bytes() || b.is_bytes()) {
    // A byte list may be held as text or as separate items. Both sides are brought to text first,
    // so the form does not decide the answer.
    auto bytes = [](const Value& v) {
      if (v.is_bytes()) return v.text;
      std::string out;
      for (const auto& i : v.items) out += static_cast<char>(i.bits);
      return out;
    };
    return bytes(a) == bytes(b);
  }
  // The bits also carry the case of a variant, option or result, so different cases differ even
  // when their payloads are alike.
  if (a.bits != b.bits || a.text != b.text || a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i)
    if (!same_value(a.items[i], b.items[i])) return false;
  return true;
}

// ---- the script runner ----

enum class Outcome { passed, failed, refused };

struct Result {
  Outcome outcome;
  // The reason for a failure or refusal. A passed assert_invalid also keeps the error that made it
  // pass, for the report.
  std::string detail;
};

// Holds the state that the commands of one script share: named definitions, the current instance,
// and the reasons why components were refused. Each script gets its own runner, so nothing carries
// over between files.
class ScriptRunner {
 public:
  ScriptRunner(std::string source, std::string file)
      : source_(std::move(source)), file_(std::move(file)) {}

  // Runs every command; answers each command's line and result.
  std::vector<std::pair<int, Result>> run() {
    std::vector<std::pair<int, Result>> out;
    std::string error;
    auto forms = testing::read_sexprs(source_, &error);
    if (!forms) {
      out.push_back({0, {Outcome::failed, "cannot read the script: " + error}});
      return out;
    }
    for (const auto& form : *forms) {
      Result r;
      // Exceptions are caught per command, so one bad command does not stop the rest of the
      // script.
      try {
        r = command(form);
      } catch (const Mismatch& m) {
        r = {Outcome::failed, m.message};
      } catch (const std::exception& e) {
        r = {Outcome::failed, std::string("harness: ") + e.what()};
      }
      out.push_back({form.line, r});
    }
    return out;
  }

 private:
  struct Live {
    std::unique_ptr<Store> store;
    // Null when instantiation did not succeed, including the missing-import case that counts as a
    // pass; `command` checks it before a call.
    std::unique_ptr<Instance> instance;
  };

  static Result pass() { return {Outcome::passed, {}}; }
  static Result fail(std::string why) { return {Outcome::failed, std::move(why)}; }

  // Assembles and compiles a `(component ...)` form.
  struct Compiled {
    Assembled assembled;
    // Starts as an error, so a form that never got past the assembler also reads as not compiled.
    base::Result<std::shared_ptr<const Component>> component =
        base::make_error("none", "not compiled");
  };

  // `skip` is the number of leading items that are not part of the component's body, as counted by
  // `definition_skip`.
  Compiled compile(const SExpr& form, std::size_t skip) {
    Compiled c;
    c.assembled = testing::assemble_component(form, source_, skip);
    if (c.assembled.status == Assembled::Status::ok) {
      c.component = Component::compile(c.assembled.bytes);
      // CORVANE_WAST_CORPUS: a folder to write every assembled component to (fuzz seeds).
      if (const char* corpus = std::getenv("CORVANE_WAST_CORPUS")) {
        auto name = file_ + "-" + std::to_string(form.line) + ".wasm";
        std::replace(name.begin(), name.end(), '/', '-');
        std::ofstream out(fs::path(corpus) / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(c.assembled.bytes.data()),
                  static_cast<std::streamsize>(c.assembled.bytes.size()));
      }
    }
    return c;
  }

  // Counts the items before the body: 1 for `(component ...)`, 2 for `(component $A ...)`, 3 for
  // `(component definition $A ...)`. The name, if present, goes to `id` with its `$`; otherwise
  // `id` is left as it was.
  static std::size_t definition_skip(const SExpr& form, std::string* id) {
    std::size_t skip = 1;
    if (skip < form.items.size() && form.items[skip].is_atom("definition")) ++skip;
    if (skip < form.items.size() && form.items[skip].kind == SExpr::Kind::atom &&
        !form.items[skip].text.empty() && form.items[skip].text[0] == '$') {
      if (id) *id = form.items[skip].text;
      ++skip;
    }
    return skip;
  }

  // A failure of assembling or compiling, as a result: refused for the engine's refusals.
  static Result refusal(const Compiled& c) {
    // Call this only after a failure. The assembler's status must be looked at first, because
    // without assembled bytes the component error is just the initial "not compiled".
    if (c.assembled.status == Assembled::Status::unsupported)
      return {Outcome::refused, "assembler: " + c.assembled.message};
    if (c.assembled.status == Assembled::Status::invalid)
      return fail("assembler: " + c.assembled.message);
    if (c.component.error().code == k_error_unsupported)
      return {Outcome::refused, c.component.error().message};
    return fail(c.component.error().message);
  }

  Result instantiate(const std::shared_ptr<const Component>& component, Live& live) {
    Linker linker;
    live.store = std::make_unique<Store>();
    // A finite amount of fuel keeps a guest that loops forever from hanging the run.
    live.store->set_fuel(100'000'000);
    auto instance = linker.instantiate(*live.store, *component);
    if (!instance) {
      // Imports no script registers: the component is only validated.
      if (instance.error().code == k_error_link) return pass();
      if (instance.error().code == k_error_unsupported)
        return {Outcome::refused, instance.error().message};
      return fail("instantiate: " + instance.error().message);
    }
    live.instance = std::move(*instance);
    return pass();
  }

  // Replaces the current instance even when instantiation fails, so later calls can't reach an
  // earlier component by mistake. The reason for a refusal is kept, which lets `command` mark
  // those calls as refused rather than failed.
  Result make_current(const std::shared_ptr<const Component>& component) {
    Live live;
    auto r = instantiate(component, live);
    current_ = std::move(live);
    current_refusal_ = r.outcome == Outcome::refused ? r.detail : "";
    return r;
  }

  // Drops the current instance as well, so calls that follow are refused for the same reason.
  Result refuse_current(const std::string& why) {
    current_ = Live{};
    current_refusal_ = why;
    return {Outcome::refused, why};
  }

  Result command(const SExpr& form) {
    auto h = std::string(form.head());
    if (h == "component") {
      // The form is `(component instance <name> <definition>)`. Only the definition, item 3, is
      // looked up; the new instance simply becomes the current one.
      if (form.items.size() >= 2 && form.items[1].is_atom("instance")) {
        if (form.items.size() != 4) return fail("bad component instance command");
        // Looked up before the known definitions, so instantiating a refused one counts as refused
        // and not as an unknown name.
        auto refused = refused_definitions_.find(form.items[3].text);
        if (refused != refused_definitions_.end()) return refuse_current(refused->second);
        auto it = definitions_.find(form.items[3].text);
        if (it == definitions_.end()) return fail("unknown definition " + form.items[3].text);
        return make_current(it->second);
      }
      std::string id;
      bool definition = form.items.size() >= 2 && form.items[1].is_atom("definition");
      auto c = compile(form, definition_skip(form, &id));
      if (c.assembled.status != Assembled::Status::ok || !c.component) {
        auto r = refusal(c);
        // Remembered by name, because the definition may only be instantiated by a later command.
        if (definition && r.outcome == Outcome::refused) refused_definitions_[id] = r.detail;
        if (!definition) current_refusal_ = r.outcome == Outcome::refused ? r.detail : "";
        // A component that fails here must not leave the previous instance as the target of the
        // calls after it. A definition does not touch the current instance.
        if (!definition) current_ = Live{};
        return r;
      }
      if (definition) {
        definitions_[id] = *c.component;
        return pass();
      }
      return make_current(*c.component);
    }
    // Any rejection passes except one for an unsupported feature, which says nothing about
    // validity. The message the script expects is not compared; the actual one goes into the
    // result's detail.
    if (h == "assert_invalid" || h == "assert_malformed") {
      if (form.items.size() < 2 || form.items[1].head() != "component")
        return fail("unexpected operand of " + h);
      const auto& target = form.items[1];
      auto c = compile(target, definition_skip(target, nullptr));
      if (c.assembled.status == Assembled::Status::unsupported)
        return {Outcome::refused, "assembler: " + c.assembled.message};
      if (c.assembled.status == Assembled::Status::invalid)
        return {Outcome::passed, "assembler: " + c.assembled.message};
      if (!c.component) {
        if (c.component.error().code == k_error_unsupported)
          return {Outcome::refused, c.component.error().message};
        return {Outcome::passed, c.component.error().message};
      }
      // Some rules are checked when the component is type-checked against a linker.
      Linker linker;
      auto checked = linker.check(**c.component);
      // A link error only means that an import was not supplied, so it does not count as finding
      // the component invalid.
      if (!checked && checked.error().code != k_error_link)
        return {Outcome::passed, checked.error().message};
      return fail("accepted an invalid component");
    }
    if (h == "assert_return" || h == "assert_trap" || h == "invoke") {
      // The assertions wrap the call as their item 1, while a bare `invoke` is the call itself.
      const SExpr& call = h == "invoke" ? form : form.items.at(1);
      if (call.head() != "invoke") return fail("unexpected operand of " + h);
      // Checked before the plain null test, so commands that depend on a refused component are
      // refused too. Each of them needs its own entry in the list.
      if (!current_.instance && !current_refusal_.empty())
        return {Outcome::refused, "an instance of a refused component: " + current_refusal_};
      if (!current_.instance) return fail("no instance to invoke");
      const auto& name = call.items.at(1).text;
      const auto* info = current_.instance->find_export(name);
      if (!info || !info->func_type) return fail("no exported function " + name);
      std::vector<Value> args;
      for (std::size_t i = 2; i < call.items.size(); ++i) {
        // Items 0 and 1 are the keyword and the function name, so item i is argument i - 2. The
        // check comes before the parameter type is read at that index.
        if (i - 2 >= info->func_type->params.size()) return fail("too many arguments");
        args.push_back(to_value(call.items[i], *info->func_type->params[i - 2].second));
      }
      auto result = current_.instance->call(name, std::move(args));
      if (h == "assert_trap") {
        if (result) return fail("expected a trap");
        // Only a trap satisfies the assertion; a call that fails for another reason is a failure.
        if (result.error().code != k_error_trap)
          return fail("expected a trap: " + result.error().message);
        return pass();
      }
      if (!result) return fail("call failed: " + result.error().message);
      if (h == "invoke") return pass();
      std::vector<const SExpr*> expected;
      for (std::size_t i = 2; i < form.items.size(); ++i) expected.push_back(&form.items[i]);
      // With no expected value in the script, the function must have returned nothing.
      if (expected.empty()) return *result ? fail("unexpected result") : pass();
      if (!*result || !info->func_type->result) return fail("missing result");
      // A function type has at most one result, so one expected value is converted, using the
      // declared type.
      auto want = to_value(*expected[0], *info->func_type->result);
      if (!same_value(**result, want)) return fail("result differs");
      return pass();
    }
    if (h == "module") return {Outcome::refused, "core module commands"};
    return fail("unknown command " + h);
  }

  std::string source_;
  std::string file_;
  std::map<std::string, std::shared_ptr<const Component>> definitions_;
  std::map<std::string, std::string> refused_definitions_;  // id -> why
  Live current_;
  std::string current_refusal_;  // why the current component was refused, if it was
};

// "file:line reason" entries of a list beside this test, keyed by "file:line".
std::map<std::string, std::string> expectations(const char* list) {
  std::map<std::string, std::string> out;
  // If the list can't be opened the map stays empty, and every refusal then shows up as not
  // listed.
  std::ifstream in(fs::path(CORVANE_TEST_SOURCE_DIR) / "tests" / list);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The key ends at the first space. A line without one is all key, with an empty reason.
    auto space = line.find(' ');
    out[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return out;
}

// Where the reference tests are: the folder the build was configured with, unless the
// environment's CORVANE_COMPONENT_MODEL_TEST_DIR names another.
fs::path reference_test_dir() {
  const char* dir = std::getenv("CORVANE_COMPONENT_MODEL_TEST_DIR");
  // A variable that is set but empty counts as unset, so the configured folder is used.
  return dir != nullptr && *dir != '\0' ? fs::path(dir)
                                        : fs::path(CORVANE_COMPONENT_MODEL_TEST_DIR);
}

// CI services set CI (to "true"); a run there must not pass without the conformance test.
bool in_continuous_integration() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view value = ci;
  // An empty value, "false" or "0" counts as not being in CI; anything else does.
  return !value.empty() && value != "false" && value != "0";
}

TEST(ComponentModelConformance, EveryReferenceTestPassesOrIsARefusedFeature) {
  const fs::path dir = reference_test_dir();
  if (!fs::is_directory(dir)) {
    const std::string why =
        "the component model conformance test did not run: its reference tests are not at " +
        dir.string() +
        "; configure with -DCORVANE_COMPONENT_MODEL_TEST_DIR=<folder of the .wast files> or "
        "set CORVANE_COMPONENT_MODEL_TEST_DIR in the environment";
    // `FAIL` returns from the test, so the skip below is reached only outside CI.
    if (in_continuous_integration()) FAIL() << why << " (CI is set, so it may not be skipped)";
    // Also on the error stream, which a ctest run shows, so the skip is not missed.
    std::cerr << "SKIPPED: " << why << "\n";
    GTEST_SKIP() << why;
  }
  std::vector<fs::path> scripts;
  // CORVANE_CONFORMANCE_ONLY runs the scripts whose path contains it (when working on one).
  const char* only = std::getenv("CORVANE_CONFORMANCE_ONLY");
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().extension() == ".wast" &&
        (!only || entry.path().string().find(only) != std::string::npos))
      scripts.push_back(entry.path());
  // Directory iteration has no fixed order; sorting keeps the output the same from run to run.
  std::sort(scripts.begin(), scripts.end());
  // Without this, a wrong folder or a filter that matches nothing could pass without running a
  // command.
  ASSERT_FALSE(scripts.empty());

  auto expected = expectations("conformance_expectations.txt");

  // Listed keys that matched a command. What is missing from it at the end is a stale entry, for
  // instance after a script's lines have moved.
  std::set<std::string> seen;
  std::ostringstream failures;
  int passed = 0, refused = 0, failed = 0;
  const char* report = std::getenv("CORVANE_CONFORMANCE_REPORT");
  std::ofstream report_out;
  if (report) report_out.open(report);
  for (const auto& script : scripts) {
    // Relative paths keep the keys independent of where the reference tests are stored.
    auto relative = fs::relative(script, dir).string();
    ScriptRunner runner(read_file(script), relative);
    for (const auto& [line, result] : runner.run()) {
      auto key = relative + ":" + std::to_string(line);
      bool listed = expected.count(key) > 0;
      if (listed) seen.insert(key);
      if (report_out &&
          (result.outcome != Outcome::passed || std::getenv("CORVANE_CONFORMANCE_REPORT_ALL")))
        report_out << key << " "
                   << (result.outcome == Outcome::refused  ? "refused"
                       : result.outcome == Outcome::failed ? "failed"
                                                           : "passed")
                   << " " << result.detail << "\n";

      if (result.outcome == Outcome::passed) {
        ++passed;
        // Counted as passed, yet still recorded as a failure, so the entry has to be removed from
        // the list.
        if (listed) failures << key << ": listed as refused, but passes\n";
        continue;
      }
      // The one way a command that did not pass is accepted: a listed command whose outcome is
      // `failed`, not `refused`, still goes on to the failure count.
      if (result.outcome == Outcome::refused && listed) {
        ++refused;
        continue;
      }
      ++failed;
      failures << key << ": "
               << (result.outcome == Outcome::refused ? "refused (not listed): " : "")
               << result.detail << "\n";
    }
  }
  for (const auto& [key, reason] : expected)
    if (!seen.count(key)) failures << key << ": listed, but no such command\n";
  std::cout << "conformance: passed " << passed << ", refused by design " << refused << ", failed "
            << failed << "\n";
  // Everything is collected first, so one run shows all disagreements.
  EXPECT_TRUE(failures.str().empty()) << failures.str();
}

// The conformance test as a run without the reference tests sees it: this very test binary in
// a child process, with the folder pointed somewhere empty. Answers the exit status and output.
std::pair<int, std::string> run_without_reference_tests(bool ci) {
  const fs::path missing = fs::temp_directory_path() / "corvane-no-reference-tests";
  // `env -u CI` drops an inherited CI, so the non-CI case also holds on a CI machine. The binary's
  // path is resolved here because `/proc/self/exe` would name another program once the shell runs
  // the command. The filter selects just the one test, so the child does not start children of its
  // own. `2>&1` is needed because the pipe carries only standard output, while the skip notice
  // goes to the error stream.
  const std::string command =
      "env -u CI " + std::string(ci ? "CI=true " : "") + "CORVANE_COMPONENT_MODEL_TEST_DIR='" +
      missing.string() + "' '" + fs::read_symlink("/proc/self/exe").string() +
      "' --gtest_filter=ComponentModelConformance.EveryReferenceTestPassesOrIsARefusedFeature "
      "2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[4096];
  // Reads until end of file before `pclose`, so the child can write all its output without being
  // blocked by a full pipe.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A child ended by a signal has no exit status and is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ComponentModelConformanceSkip, FailsInContinuousIntegrationAndSaysWhyElsewhere) {
  const std::string reason = "its reference tests are not at " +
                             (fs::temp_directory_path() / "corvane-no-reference-tests").string();
  const auto [ci_status, ci_output] = run_without_reference_tests(true);
  EXPECT_NE(ci_status, 0) << ci_output;
  // A nonzero status could also come from a crash, so the output must show a failed test and the
  // reason.
  EXPECT_NE(ci_output.find("[  FAILED  ]"), std::string::npos) << ci_output;
  EXPECT_NE(ci_output.find(reason), std::string::npos) << ci_output;

  const auto [status, output] = run_without_reference_tests(false);
  EXPECT_EQ(status, 0) << output;
  // A skipped test exits with 0 just like a passed one, so the text is what tells them apart.
  EXPECT_NE(output.find("[  SKIPPED ]"), std::string::npos) << output;
  EXPECT_NE(output.find("SKIPPED: the component model conformance test did not run: " + reason),
            std::string::npos)
      << output;
}

}  // namespace conformance_test
}  // namespace corvane::platform::wasm
