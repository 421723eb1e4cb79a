// The rules of one `.gitignore` file, matched as Git matches them: blank lines and "#" comments
// skipped, trailing spaces dropped unless escaped, "!" re-includes, a trailing "/" matches only
// folders, a pattern with a "/" before its end is anchored to the file's folder while one
// without matches a name at any depth, and the glob syntax of Git's wildmatch ("*", "?",
// character classes with ranges, "!"/"^" negation and [:name:] classes, "\" escapes, and "**"
// spanning folders). Patterns are bytes; nothing is case-folded.
//
// A pattern Git would never match because of broken syntax (an unclosed class, an unknown
// [:name:], a trailing "\") is kept, never matches, and is reported as a problem.
//
// Plain values; matching is const and may run on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::source_providers {

inline constexpr std::string_view k_gitignore_file = ".gitignore";

// Git's wildmatch. With `pathname`, "*", "?" and classes never match "/", and "**" between
// slashes spans folders; without it "*" matches anything.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

struct IgnorePattern {
  std::string pattern;  // without "!", the leading "/" and the trailing "/"
  bool negated = false;
  bool directory_only = false;
  bool basename_only = false;  // no "/": matches the last component at any depth
  bool valid = true;           // broken syntax never matches
};

struct IgnoreRuleProblem {
  std::size_t line = 0;  // 1-based
  std::string pattern;   // the line as written
  std::string reason;
};

enum class IgnoreVerdict { none, ignored, included };

class IgnoreRules {
 public:
  // `base`: the folder of the file relative to the walk's root, "" for the root itself.
  static IgnoreRules parse(std::string_view text, std::string base,
                           std::vector<IgnoreRuleProblem>* problems = nullptr);

  // The verdict of the last pattern that matches `path` (relative to the walk's root, lying
  // below `base`), or none.
  IgnoreVerdict match(std::string_view path, bool is_directory) const;

  const std::string& base() const { return base_; }
  const std::vector<IgnorePattern>& patterns() const { return patterns_; }
  bool empty() const { return patterns_.empty(); }

 private:
  std::string base_;
  std::vector<IgnorePattern> patterns_;
};

// The verdict for `path` under a stack of rules, outermost first: the innermost file with a
// matching pattern decides. Folders above `path` are the caller's business (a walk never
// enters an ignored folder).
IgnoreVerdict match_ignore_stack(const std::vector<const IgnoreRules*>& stack,
                                 std::string_view path, bool is_directory);

}  // namespace corvane::source_providers
