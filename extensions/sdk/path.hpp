// Path texts as this system writes them: "/" separates, a path is absolute when it starts
// with "/", names compare byte for byte.
#pragma once

#include "base.hpp"

namespace corvane::guest {

bool host_path_is_absolute(Str path);
// `base` joined with a relative path; an absolute `relative` stands on its own.
Str host_join(Str base, Str relative);
// Joining with the separator of the platform the host names.
Str join_for_platform(Str platform, Str base, Str relative);
// Whether the components of `root` are a prefix of those of `path` (a path is within itself).
bool host_path_is_within(Str path, Str root);
// Whether the path names something below a root ("/" alone and "" have no parent).
bool host_path_has_parent(Str path);
// Whether a component is one of the generated folders (".git", "node_modules", ...).
bool host_path_has_generated_segment(Str path);

// Walks the components of a path, skipping empty ones.
class PathComponents {
 public:
  explicit PathComponents(Str path) : rest_(path) {}
  bool next(Str& component);

 private:
  Str rest_;
};

// A single plain file name: not empty, not "." or "..", no "/", "\" or control character.
bool is_safe_path_segment(Str name);

}  // namespace corvane::guest
