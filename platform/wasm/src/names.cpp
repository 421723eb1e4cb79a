/*
 * Checks import and export names by cutting a name at its separators into string views and testing
 * each piece against kebab-case or semantic-version rules. extern_name_error picks the grammar: a
 * colon sends the name to is_interface_name, anything else to parse_plain_name. The checks stop at
 * the first broken rule, and those that take an `error` describe it there; the pointer may be null
 * and is left untouched on success. canonical_name stands apart: it validates nothing and folds a
 * name so that clashing names compare equal.
 */
#include "names.hpp"

#include <fmt/format.h>

#include <vector>

namespace corvane::platform::wasm::detail {

namespace {

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Keeps empty pieces: "a--b" gives "a", "" and "b", and an empty text gives one empty piece.
// Callers rely on this to reject doubled, leading and trailing separators. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// `words`: a first word of lower-case letters and digits starting with a letter, then more.
bool is_words(std::string_view text) {
  auto parts = split(text, '-');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto p = parts[i];
    if (p.empty()) return false;
    if (i == 0 && !(p[0] >= 'a' && p[0] <= 'z')) return false;
    for (char c : p)
      if (!lower_or_digit(c)) return false;
  }
  return true;
}

// Digits without a leading zero: "0" and "10" pass, "01" and the empty string fail.
bool is_numeric_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return s.size() == 1 || s[0] != '0';
}

// With `numeric_rules`, an identifier of digits alone may not start with zero: "01" fails, while
// "0" and "0a" pass. is_semver asks for this rule in the pre-release part but not in the build
// part.
bool semver_identifiers(std::string_view s, bool numeric_rules, std::string* error) {
  for (auto part : split(s, '.')) {
    if (part.empty()) {
      if (error) *error = "empty identifier segment";
      return false;
    }
    bool digits = true;
    for (char c : part) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) {
        if (error) *error = fmt::format("unexpected character '{}'", c);
        return false;
      }
      digits = digits && c >= '0' && c <= '9';
    }
    if (numeric_rules && digits && part.size() > 1 && part[0] == '0') {
      if (error) *error = "invalid leading zero";
      return false;
    }
  }
  return true;
}

bool is_semver(std::string_view v, std::string* error) {
  if (v.empty()) {
    if (error) *error = "empty string";
    return false;
  }
  // The build part comes off first because it may hold dashes of its own: in "1.0.0+a-b" the dash
  // belongs to the build and starts no pre-release. A missing separator gives npos, and substr
  // then takes the whole text.
  auto plus = v.find('+');
  auto core_pre = v.substr(0, plus);
  auto dash = core_pre.find('-');
  auto core = core_pre.substr(0, dash);
  std::size_t i = 0;
  for (int part = 0; part < 3; ++part) {
    std::size_t start = i;
    while (i < core.size() && core[i] >= '0' && core[i] <= '9') ++i;
    if (i == start) {
      if (error)
        *error = i < core.size() ? fmt::format("unexpected character '{}'", core[i])
                                 : std::string("unexpected end of input");
      return false;
    }
    if (!is_numeric_identifier(core.substr(start, i - start))) {
      if (error) *error = "invalid leading zero";
      return false;
    }
    if (part < 2) {
      if (i >= core.size()) {
        if (error) *error = "unexpected end of input";
        return false;
      }
      if (core[i] != '.') {
        if (error) *error = fmt::format("unexpected character '{}'", core[i]);
        return false;
      }
      ++i;
    }
  }
  if (i != core.size()) {
    if (error) *error = fmt::format("unexpected character '{}'", core[i]);
    return false;
  }
  if (dash != std::string_view::npos && !semver_identifiers(core_pre.substr(dash + 1), true, error))
    return false;
  if (plus != std::string_view::npos && !semver_identifiers(v.substr(plus + 1), false, error))
    return false;
  return true;
}

}  // namespace

// A word is lower case or upper case throughout, digits allowed, and the words may differ:
// "get-HTTP2" passes, "Get" does not. Just the first word is barred from starting with a digit, so
// "a-1" passes and "1-a" fails.
bool is_label(std::string_view text) {
  auto parts = split(text, '-');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto p = parts[i];
    if (p.empty()) return false;
    bool lower = true, upper = true;
    for (char c : p) {
      lower = lower && lower_or_digit(c);
      upper = upper && upper_or_digit(c);
    }
    if (!lower && !upper) return false;
    if (i == 0 && p[0] >= '0' && p[0] <= '9') return false;
  }
  return true;
}

std::optional<PlainName> parse_plain_name(std::string_view name, std::string* error) {
  auto not_kebab = [&](std::string_view part) -> std::optional<PlainName> {
    if (error) *error = fmt::format("`{}` is not in kebab case", part);
    return std::nullopt;
  };
  PlainName out;
  std::string_view rest = name;
  // Strips a matching prefix from `rest` and records the kind, so a successful test changes state
  // and the code after it sees what follows the annotation.
  auto annotated = [&](std::string_view prefix, PlainName::Kind kind) {
    if (rest.substr(0, prefix.size()) != prefix) return false;
    rest.remove_prefix(prefix.size());
    out.kind = kind;
    return true;
  };
  if (annotated("[constructor]", PlainName::Kind::constructor)) {
    if (!is_label(rest)) return not_kebab(rest);
    out.resource = out.label = std::string(rest);
    return out;
  }
  if (annotated("[method]", PlainName::Kind::method) ||
      annotated("[static]", PlainName::Kind::static_)) {
    // Splits at the first dot: "[method]pollable.ready" gives resource "pollable" and label
    // "ready". A second dot stays in the label, where is_label rejects it.
    auto dot = rest.find('.');
    if (dot == std::string_view::npos) {
      if (error) *error = "failed to find `.` character";
      return std::nullopt;
    }
    auto resource = rest.substr(0, dot), label = rest.substr(dot + 1);
    if (!is_label(resource)) return not_kebab(resource);
    if (!is_label(label)) return not_kebab(label);
    out.resource = std::string(resource);
    out.label = std::string(label);
    return out;
  }
  if (!is_label(rest)) return not_kebab(rest);
  out.label = std::string(rest);
  return out;
}

bool is_interface_name(std::string_view name, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return fail("not an interface name");
  auto ns = name.substr(0, colon);
  if (!is_words(ns)) return fail(fmt::format("`{}` is not in kebab case", ns));
  auto rest = name.substr(colon + 1);
  // The version comes off before slashes are looked for, so a slash behind the `@` is left to the
  // version check.
  auto at = rest.find('@');
  auto path = rest.substr(0, at);
  auto slash = path.find('/');
  if (slash == std::string_view::npos || path.substr(0, slash).find(':') != std::string_view::npos)
    return fail("expected `/` after package name");
  auto package = path.substr(0, slash);
  if (!is_words(package)) return fail(fmt::format("`{}` is not in kebab case", package));
  auto projection = path.substr(slash + 1);
  auto more = projection.find('/');
  if (more != std::string_view::npos)
    return fail(fmt::format("trailing characters found: `{}`", projection.substr(more)));
  if (!is_label(projection)) return fail(fmt::format("`{}` is not in kebab case", projection));
  if (at != std::string_view::npos) {
    std::string why;
    if (!is_semver(rest.substr(at + 1), &why)) return fail(why);
  }
  return true;
}

std::optional<std::string> extern_name_error(std::string_view name) {
  std::string why;
  if (name.find(':') != std::string_view::npos) {
    if (is_interface_name(name, &why)) return std::nullopt;
    // A first part that is no lower-case word makes the whole no extern name.
    auto ns = name.substr(0, name.find(':'));
    if (!ns.empty() && is_label(ns) && !is_words(ns))
      return fmt::format("`{}` is not a valid extern name", name);
    if (!ns.empty() && ns[0] >= '0' && ns[0] <= '9')
      return fmt::format("`{}` is not a valid extern name: `{}` is not in kebab case", name, ns);
    return why;
  }
  if (parse_plain_name(name, &why)) return std::nullopt;
  return why;
}

// Folds ASCII capitals, then drops a method or static prefix, so "[method]a.b" and "[static]a.b"
// both become "a.b". When resource and function share a label, one copy remains: "[static]a.a"
// becomes "a" and clashes with the plain name "a". A [constructor] prefix stays, so a constructor
// does not clash with a plain name equal to its resource.
std::string canonical_name(std::string_view name) {
  std::string out;
  for (char c : name) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (std::string_view prefix : {"[method]", "[static]"}) {
    if (out.rfind(prefix, 0) != 0) continue;
    auto rest = out.substr(prefix.size());
    auto dot = rest.find('.');
    if (dot != std::string::npos && rest.substr(0, dot) == rest.substr(dot + 1))
      return rest.substr(0, dot);
    return rest;
  }
  return out;
}

}  // namespace corvane::platform::wasm::detail
