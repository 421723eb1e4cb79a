/*
 * Splits, joins and compares path texts without touching a file system. `PathComponents::next` is
 * the walk that the containment, parent and generated-folder checks share, so doubled or trailing
 * slashes make no difference to them, while "." and ".." count as ordinary names. Joining works on
 * the raw text and keeps such slashes.
 */
#include "path.hpp"

namespace corvane::guest {
namespace {

constexpr Str k_generated_folders[] = {".git",         "artifacts",    "build",  "coverage", "dist",
                                       "e2e-evidence", "node_modules", "target", "vendor"};

}  // namespace

bool PathComponents::next(Str& component) {
  while (rest_.n && rest_[0] == '/') rest_ = rest_.from(1);
  if (rest_.empty()) return false;
  int32_t slash = rest_.find('/');
  uint32_t length = slash < 0 ? rest_.n : static_cast<uint32_t>(slash);
  component = rest_.prefix(length);
  rest_ = rest_.from(length);
  return true;
}

bool host_path_is_absolute(Str path) { return path.n && path[0] == '/'; }

Str host_join(Str base, Str relative) { return join_for_platform(Str("linux"), base, relative); }

Str join_for_platform(Str platform, Str base, Str relative) {
  bool windows = platform == Str("windows");
  char separator = windows ? '\\' : '/';
  if (relative.empty()) return base;
  if (host_path_is_absolute(relative) || base.empty()) return relative;
  char last = base[base.n - 1];
  // On Linux a trailing backslash is part of a name, so a separator still follows it.
  bool ends_with_separator = last == '/' || (windows && last == '\\');
  Buf out;
  out.reserve(base.n + relative.n + 1);
  out.put(base);
  if (!ends_with_separator) out.put(separator);
  if (!windows) {
    out.put(relative);
    return out.view();
  }
  for (uint32_t i = 0; i < relative.n; ++i) {
    char c = relative[i];
    out.put(c == '/' ? '\\' : c);
  }
  return out.view();
}

// Whole components are compared, so "/a/bc" is not within "/a/b". An empty root holds every
// relative path but no absolute one.
bool host_path_is_within(Str path, Str root) {
  if (host_path_is_absolute(path) != host_path_is_absolute(root)) return false;
  PathComponents a(path);
  PathComponents b(root);
  Str x;
  Str y;
  while (b.next(y)) {
    if (!a.next(x) || !(x == y)) return false;
  }
  return true;
}

bool host_path_has_parent(Str path) {
  PathComponents parts(path);
  Str first;
  if (!parts.next(first)) return false;
  // "/a" lies below "/", so one component is enough; a relative path needs two, as in "a/b".
  if (host_path_is_absolute(path)) return true;
  Str second;
  return parts.next(second);
}

bool host_path_has_generated_segment(Str path) {
  PathComponents parts(path);
  Str component;
  while (parts.next(component)) {
    for (Str name : k_generated_folders)
      if (component == name) return true;
  }
  return false;
}

bool is_safe_path_segment(Str name) {
  if (name.empty() || name == Str(".") || name == Str("..")) return false;
  const v128_t slash = wasm_i8x16_splat('/');
  const v128_t backslash = wasm_i8x16_splat('\\');
  const v128_t space = wasm_i8x16_splat(0x20);
  const v128_t del = wasm_i8x16_splat(0x7F);
  // `find_lane` gives the end when no byte matches. The unsigned comparison keeps UTF-8 bytes from
  // 0x80 up out of the control range.
  return find_lane(name.p, name.end(), [&](v128_t v) {
           return wasm_i8x16_bitmask(
               wasm_v128_or(wasm_v128_or(wasm_i8x16_eq(v, slash), wasm_i8x16_eq(v, backslash)),
                            wasm_v128_or(wasm_u8x16_lt(v, space), wasm_i8x16_eq(v, del))));
         }) == name.end();
}

}  // namespace corvane::guest
