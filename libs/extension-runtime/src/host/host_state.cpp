/*
 * Decides which host paths an extension operation may read, and finds programs on PATH. Agent
 * roots are built once from the home folder by prepare_agent_roots and kept in the host state. A
 * requested path then goes through resolve_operation_path, which picks the roots for the
 * operation, and resolve_granted_path, which compares canonical forms. Failures come back as
 * message text in the result, not as exceptions.
 */
#include "corvane/extension_runtime/host/host_state.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/fs_error.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::extension_runtime::host {

namespace fs = std::filesystem;

namespace {

// A NUL inside a path would silently cut it short at the system call.
constexpr std::string_view k_nul_in_path = "paths passed to the system cannot contain NULs";

}  // namespace

// The number stays in the text beside the message: ENOENT ends in "(os error 2)".
std::string io_error_text(int errno_value) {
  return fmt::format("{} (os error {})", platform::fs_error_from_errno(errno_value).message,
                     errno_value);
}

// Looks at the first character only, so "/a/../b" passes while "~/a" and the empty string do not.
bool is_absolute_host_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Resolves symbolic links and ".." against the disk, so the path must exist; a missing one yields
// the system's error text.
base::MessageResult<fs::path> canonical_form(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(std::string(k_nul_in_path));
  // An empty path reads to the caller like a missing file.
  if (path.empty()) return std::unexpected(io_error_text(ENOENT));
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(io_error_text(error.value()));
  return canonical;
}

// An empty root list admits nothing.
bool lies_under_any(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const auto& root : roots)
    if (platform::path_starts_with(path, root)) return true;
  return false;
}

AgentRoots prepare_agent_roots(std::string_view home,
                               const std::vector<std::string>& file_source_roots,
                               const std::vector<std::string>& history_file_roots,
                               const std::vector<std::string>& history_sqlite_roots) {
  fs::path base = fs::path(std::string(home));
  // When the home folder cannot be resolved, the roots are still built from the spelling given,
  // and base_is_canonical records that they must not be matched.
  auto canonical_base = canonical_form(base);
  if (canonical_base) base = *canonical_base;
  auto join_all = [&](const std::vector<std::string>& entries) {
    std::vector<fs::path> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) out.push_back(base / entry);
    return out;
  };
  AgentRoots roots;
  roots.file_source_roots = join_all(file_source_roots);
  roots.history_file_roots = join_all(history_file_roots);
  roots.history_sqlite_roots = join_all(history_sqlite_roots);
  // The combined list holds the file roots first, then the SQLite roots.
  roots.history_roots = roots.history_file_roots;
  roots.history_roots.insert(roots.history_roots.end(), roots.history_sqlite_roots.begin(),
                             roots.history_sqlite_roots.end());
  roots.home_roots = {base};
  roots.base_is_canonical = canonical_base.has_value();
  return roots;
}

std::optional<std::string> search_path_for_program(std::string_view name) {
  // A separator in the name would let it point outside the PATH folder it is joined to.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  const char* value = std::getenv("PATH");
  if (value == nullptr) return std::nullopt;
  std::string_view rest(value);
  while (true) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // Relative and empty entries are skipped, so the working directory is never searched: with
    // "bin::/usr/bin", only "/usr/bin/" plus the name is tried.
    if (is_absolute_host_path(entry)) {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (platform::is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    // Drops the entry and its colon; a trailing colon leaves an empty last entry, which is skipped
    // before the loop ends.
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// An operation not named here has no read grant, whatever permissions the state holds.
bool operation_has_read_grant(const ExtensionHostState& state) {
  if (state.operation == "locate-history")
    return state.permissions.contains(Permission::history_files);
  if (state.operation == "skill-sources" || state.operation == "subagent-plan")
    return state.permissions.contains(Permission::file_sources);
  return false;
}

// Chooses roots by operation without consulting the permission set; operation_has_read_grant
// answers that separately. Only skill-sources also admits plugin roots, and locate-history uses
// the file roots, not the SQLite ones.
base::MessageResult<fs::path> resolve_operation_path(const ExtensionHostState& state,
                                                     std::string_view path) {
  if (state.operation == "locate-history")
    return resolve_granted_path(state, path, state.roots.history_file_roots, false);
  if (state.operation == "skill-sources")
    return resolve_granted_path(state, path, state.roots.file_source_roots, true);
  if (state.operation == "subagent-plan")
    return resolve_granted_path(state, path, state.roots.file_source_roots, false);
  return std::unexpected(std::string(k_permission_denied));
}

base::MessageResult<fs::path> resolve_granted_path(const ExtensionHostState& state,
                                                   std::string_view path,
                                                   const std::vector<fs::path>& roots,
                                                   bool include_plugin_roots) {
  if (!is_absolute_host_path(path)) return std::unexpected(std::string(k_path_not_absolute));
  // Resolving comes before any comparison: with a root of /home/u/a, the path /home/u/a/../b
  // becomes /home/u/b and is refused. The canonical path is what gets returned, so callers should
  // open that rather than the requested spelling.
  auto canonical = canonical_form(fs::path(std::string(path)));
  if (!canonical) return std::unexpected(canonical.error());
  // Home is resolved anew on each call, and a failure here refuses even paths below a plugin root.
  auto home = canonical_form(state.home);
  if (!home) return std::unexpected(home.error());
  bool under_home = platform::path_starts_with(*canonical, *home);
  // A plugin root may lie outside the home folder; it admits what lies below it regardless.
  if (include_plugin_roots && lies_under_any(*canonical, state.plugin_roots)) return *canonical;
  // Roots joined to a home folder that was not canonical when they were made stand for no
  // canonical path, though the same spelling may name one now.
  if (under_home && state.roots.base_is_canonical && lies_under_any(*canonical, roots))
    return *canonical;
  return std::unexpected(std::string(k_path_outside_grant));
}

}  // namespace corvane::extension_runtime::host
