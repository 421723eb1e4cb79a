/*
 * Reads ignore files in Git's syntax and decides whether a path is ignored. Parsing turns each
 * usable line into a pattern with flags for negation, folders only and basename only, and checks
 * its syntax with the same bracket parser the matcher uses. Matching strips the base folder from
 * the path and tries the patterns from last to first, so the latest matching line wins. A stack of
 * rule sets is searched the same way, from last to first, until one gives a verdict. The matcher
 * itself is a recursive wildcard search whose abort results stop hopeless retries early.
 */
#include "corvane/source_providers/scan/ignore_rules.hpp"

#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace corvane::source_providers {
namespace {

// no_match lets the nearest star try a later position. abort_all means no later position can help,
// as when the text has run out. abort_to_starstar means a "*" would have to cross a "/", so only a
// star that may cross one can go on.
enum class Wild { match, no_match, abort_all, abort_to_starstar };

// Matches the bracket expression that opens at pattern[p] ("[") against `t`. Answers the
// position after the closing "]" and whether it matched, or none for broken syntax.
struct ClassResult {
  std::size_t next = 0;
  bool matched = false;
};

// An unknown name is reported through `known`, apart from a plain mismatch, because it makes the
// whole bracket expression invalid. Names are case-sensitive. `c` is unsigned because the is*
// functions are undefined for negative values other than EOF.
bool named_class_matches(std::string_view name, unsigned char c, bool& known) {
  known = true;
  if (name == "alnum") return std::isalnum(c) != 0;
  if (name == "alpha") return std::isalpha(c) != 0;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c) != 0;
  if (name == "digit") return std::isdigit(c) != 0;
  if (name == "graph") return std::isgraph(c) != 0;
  if (name == "lower") return std::islower(c) != 0;
  if (name == "print") return std::isprint(c) != 0;
  if (name == "punct") return std::ispunct(c) != 0;
  if (name == "space") return std::isspace(c) != 0;
  if (name == "upper") return std::isupper(c) != 0;
  if (name == "xdigit") return std::isxdigit(c) != 0;
  known = false;
  return false;
}

// Bytes are compared unsigned and in the "C" locale classes, as Git's sane_ctype does.
std::optional<ClassResult> match_class(std::string_view pattern, std::size_t p, unsigned char t) {
  // Reading past the end gives 0, which the loop below takes as an unclosed expression.
  auto at = [&](std::size_t i) -> unsigned char {
    return i < pattern.size() ? static_cast<unsigned char>(pattern[i]) : 0;
  };
  unsigned char p_ch = at(++p);
  bool negated = false;
  if (p_ch == '^' || p_ch == '!') {
    negated = true;
    p_ch = at(++p);
  }
  unsigned char prev_ch = 0;
  bool matched = false;
  // The first member is handled before the test for "]", so "[]a]" is the set of "]" and "a", and
  // "[]" is unclosed.
  do {
    if (p_ch == 0) return std::nullopt;
    if (p_ch == '\\') {
      p_ch = at(++p);
      if (p_ch == 0) return std::nullopt;
      if (t == p_ch) matched = true;
    } else if (p_ch == '-' && prev_ch != 0 && at(p + 1) != 0 && at(p + 1) != ']') {
      // prev_ch is the start of the range and the next byte, escaped or not, is its end. A "-"
      // that is first, last or right after a range is an ordinary member: "[a-c-e]" holds a to c,
      // "-" and "e".
      p_ch = at(++p);
      if (p_ch == '\\') {
        p_ch = at(++p);
        if (p_ch == 0) return std::nullopt;
      }
      if (t <= p_ch && t >= prev_ch) matched = true;
      p_ch = 0;  // a range cannot start another range
    } else if (p_ch == '[' && at(p + 1) == ':') {
      // In "[[:digit:]x]" start is 3 and end is 9, so the name is the five bytes "digit" and
      // reading goes on at "x".
      const std::size_t start = p + 2;
      std::size_t end = start;
      while (at(end) != 0 && at(end) != ']') ++end;
      if (at(end) == 0) return std::nullopt;
      if (end == start || at(end - 1) != ':') {
        // No ":]": an ordinary "[" in the set.
        p = start - 2;
        p_ch = '[';
        if (t == p_ch) matched = true;
      } else {
        bool known = false;
        if (named_class_matches(pattern.substr(start, end - 1 - start), t, known)) matched = true;
        if (!known) return std::nullopt;
        p = end;
        // Leaves no previous character, so a named class cannot start a range either.
        p_ch = 0;
      }
    } else if (t == p_ch) {
      matched = true;
    }
    prev_ch = p_ch;
    p_ch = at(++p);
  } while (p_ch != ']');
  // Negation is applied once, after all members are read: "[!a]" against "b" has matched false and
  // negated true, which gives true.
  return ClassResult{p + 1, matched != negated};
}

// Matches the pattern from p against the text from t, and both must be used up together. Each star
// calls this again for the rest of the pattern. With `pathname` set, "/" is matched only by a
// literal "/" or a "**" that fills a whole component.
Wild do_wild(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t,
             bool pathname) {
  auto pat = [&](std::size_t i) -> unsigned char {
    return i < pattern.size() ? static_cast<unsigned char>(pattern[i]) : 0;
  };
  auto txt = [&](std::size_t i) -> unsigned char {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  for (; p < pattern.size(); ++p, ++t) {
    unsigned char p_ch = pat(p);
    unsigned char t_ch = txt(t);
    // Only a star can match nothing. A longer star earlier on would leave even less text, hence
    // the abort.
    if (t >= text.size() && p_ch != '*') return Wild::abort_all;
    // A case that continues leaves p and t on the last bytes it used, and the for loop then steps
    // past both.
    switch (p_ch) {
      case '\\':
        if (p + 1 >= pattern.size()) return Wild::no_match;  // a trailing "\" never matches
        p_ch = pat(++p);
        if (t_ch != p_ch) return Wild::no_match;
        continue;
      case '?':
        if (pathname && t_ch == '/') return Wild::no_match;
        continue;
      case '*': {
        bool match_slash = false;
        if (pat(p + 1) == '*') {
          const bool after_slash = p == 0 || pat(p - 1) == '/';
          ++p;
          while (pat(p + 1) == '*') ++p;
          const unsigned char next = pat(p + 1);
          if (after_slash &&
              (p + 1 >= pattern.size() || next == '/' || (next == '\\' && pat(p + 2) == '/'))) {
            // "**/" may also match no folder at all.
            if (next == '/' && do_wild(pattern, p + 2, text, t, pathname) == Wild::match) {
              return Wild::match;
            }
            match_slash = true;
          } else {
            match_slash = !pathname;
          }
        } else {
          match_slash = !pathname;
        }
        ++p;  // now at the character after the stars
        if (p >= pattern.size()) {
          // A trailing "**" matches everything, a trailing "*" only within one component.
          if (!match_slash && text.find('/', t) != std::string_view::npos) {
            return Wild::abort_to_starstar;
          }
          return Wild::match;
        }
        if (!match_slash && pat(p) == '/') {
          // One "*" followed by "/" matches the rest of this component.
          const std::size_t slash = text.find('/', t);
          if (slash == std::string_view::npos) return Wild::abort_all;
          t = slash;
          // The loop's increments consume both slashes.
          continue;
        }
        // Tries the rest of the pattern at each later position. For "*.c" and "a/b.c" in pathname
        // mode, "a" and then "/" fail to match ".", and at the slash the star gives up. An abort
        // from a deeper star is passed up at once, except that a star that may cross "/" carries
        // on after abort_to_starstar.
        while (true) {
          if (t >= text.size()) break;
          const Wild matched = do_wild(pattern, p, text, t, pathname);
          if (matched != Wild::no_match) {
            if (!match_slash || matched != Wild::abort_to_starstar) return matched;
          } else if (!match_slash && txt(t) == '/') {
            return Wild::abort_to_starstar;
          }
          ++t;
        }
        return Wild::abort_all;
      }
      case '[': {
        auto result = match_class(pattern, p, t_ch);
        if (!result) return Wild::abort_all;
        // In pathname mode not even a negated set such as "[!a]" matches a slash.
        if (!result->matched || (pathname && t_ch == '/')) return Wild::no_match;
        // One less than the next position, because the loop adds it back.
        p = result->next - 1;
        continue;
      }
      default:
        if (t_ch != p_ch) return Wild::no_match;
        continue;
    }
  }
  // Leftover text is a no_match, so a star before it can move on: "*a" against "aba" fails at the
  // first "a" and matches at the last.
  return t >= text.size() ? Wild::match : Wild::no_match;
}

// Why Git would never match `pattern`, or none when its syntax is sound.
std::optional<std::string> syntax_problem(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 >= pattern.size()) return "trailing backslash";
      ++i;
    } else if (pattern[i] == '[') {
      // The byte tested is irrelevant here, since whether the syntax is valid does not depend on
      // it. Escapes are skipped above, so "\[" does not open a class.
      auto result = match_class(pattern, i, 0);
      if (!result) return "unclosed character class or unknown class name";
      i = result->next - 1;
    }
  }
  return std::nullopt;
}

// Git drops trailing spaces unless the last one is escaped with "\".
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') {
    std::size_t backslashes = 0;
    // An odd number of backslashes means the space is escaped. One backslash keeps the space; two
    // are an escaped backslash, and the space is dropped.
    for (std::size_t i = end - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 == 1) break;
    --end;
  }
  return line.substr(0, end);
}

std::string_view relative_to_base(std::string_view path, std::string_view base) {
  // An empty answer stands for a path outside the base or the base itself. The test for "/" after
  // the base keeps "src" from claiming "srcs/a".
  if (base.empty()) return path;
  if (path.size() > base.size() && path.substr(0, base.size()) == base &&
      path[base.size()] == '/') {
    return path.substr(base.size() + 1);
  }
  return {};
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  return do_wild(pattern, 0, text, 0, pathname) == Wild::match;
}

IgnoreRules IgnoreRules::parse(std::string_view text, std::string base,
                               std::vector<IgnoreRuleProblem>* problems) {
  IgnoreRules rules;
  rules.base_ = std::move(base);
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  // A byte order mark would otherwise become part of the first pattern.
  if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline has no end position, so all remaining text is consumed and the
    // loop stops.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Problems quote the line as it stood before trimming and before its markers were taken off.
    const std::string_view written = line;
    line = trim_trailing_spaces(line);
    IgnorePattern pattern;
    // The markers come off in this order: "!build/" becomes negated, then folders only, and leaves
    // the pattern "build".
    if (!line.empty() && line.front() == '!') {
      pattern.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      pattern.directory_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    // Tested after the trailing slash is gone and before the leading one is, so "build/" matches
    // at any depth while "/build" matches only directly under the base.
    pattern.basename_only = line.find('/') == std::string_view::npos;
    if (line.front() == '/') line.remove_prefix(1);
    pattern.pattern = std::string(line);
    if (auto problem = syntax_problem(pattern.pattern)) {
      // A broken pattern is kept in the list but skipped when matching. It is reported only if the
      // caller passed a list.
      pattern.valid = false;
      if (problems != nullptr) {
        problems->push_back(IgnoreRuleProblem{line_number, std::string(written), *problem});
      }
    }
    rules.patterns_.push_back(std::move(pattern));
  }
  return rules;
}

// Judges only the path given, not its parents: "build/" ignores the folder "build" but gives no
// verdict for "build/a". `included` differs from `none` in that it stops the search through a
// stack.
IgnoreVerdict IgnoreRules::match(std::string_view path, bool is_directory) const {
  const std::string_view relative = relative_to_base(path, base_);
  if (relative.empty()) return IgnoreVerdict::none;
  const std::size_t slash = relative.rfind('/');
  const std::string_view basename =
      slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (!it->valid || (it->directory_only && !is_directory)) continue;
    const bool matched = it->basename_only ? wildmatch(it->pattern, basename, false)
                                           : wildmatch(it->pattern, relative, true);
    if (matched) return it->negated ? IgnoreVerdict::included : IgnoreVerdict::ignored;
  }
  return IgnoreVerdict::none;
}

// Later entries override earlier ones, and an `included` from a later entry hides an `ignored`
// from an earlier one. The pointers are dereferenced, so none may be null.
IgnoreVerdict match_ignore_stack(const std::vector<const IgnoreRules*>& stack,
                                 std::string_view path, bool is_directory) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const IgnoreVerdict verdict = (*it)->match(path, is_directory);
    if (verdict != IgnoreVerdict::none) return verdict;
  }
  return IgnoreVerdict::none;
}

}  // namespace corvane::source_providers
