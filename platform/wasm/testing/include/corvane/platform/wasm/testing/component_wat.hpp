// The text form of components, for tests and the conformance harness: an S-expression
// reader for .wast scripts and an assembler of `(component ...)` forms into component
// binaries, core modules included (through the core module assembler). It covers the forms
// the engine's tests and the component model's reference tests write, abbreviations included;
// a form it does not know is reported as unsupported rather than guessed at.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::wasm::testing {

struct SExpr {
  enum class Kind { list, atom, string };
  Kind kind = Kind::list;
  std::string text;  // atoms: the token; strings: the decoded bytes
  std::vector<SExpr> items;
  std::size_t begin = 0;  // offsets of the form in the source, end exclusive
  std::size_t end = 0;
  int line = 0;

  bool is_list() const { return kind == Kind::list; }
  bool is_atom(std::string_view t) const { return kind == Kind::atom && text == t; }
  // The leading atom of a list, or "".
  std::string_view head() const;
};

// Every top-level form of a script; nothing with `error` set when the text is not a sequence
// of balanced forms.
std::optional<std::vector<SExpr>> read_sexprs(std::string_view text, std::string* error);

struct Assembled {
  enum class Status { ok, invalid, unsupported };
  Status status = Status::ok;
  std::vector<std::uint8_t> bytes;
  std::string message;  // why it is invalid (an unknown name, a bad number) or unsupported
};

// Assembles `form`, a `(component ...)` list whose text lies in `source` (core modules are
// taken from there as written). `skip` leading items are not definitions (the head, an
// identifier, a `definition` keyword). Binary and quoted forms are handled too.
Assembled assemble_component(const SExpr& form, std::string_view source, std::size_t skip);

}  // namespace corvane::platform::wasm::testing
