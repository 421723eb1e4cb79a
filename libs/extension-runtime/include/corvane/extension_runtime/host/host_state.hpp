// What bounds an agent extension's file access during one export run: the root lists fixed
// when the extension is loaded, the per-run host state, and the checks every file function of
// the agent host interface makes.
//
// Paths are granted only in canonical form (every link resolved), under the canonical home
// folder and one of the roots, compared component by component and case-sensitively. A link
// inside a root that leads outside every root is therefore refused, and a link outside that
// leads into a root is admitted.
//
// Thread-safety: values only; the checks read the file system and keep nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/contracts/permission.hpp"

namespace corvane::extension_runtime::host {

inline constexpr std::string_view k_permission_denied = "permission_denied";
inline constexpr std::string_view k_path_not_absolute = "path_not_absolute";
inline constexpr std::string_view k_path_outside_grant = "path_outside_grant";
inline constexpr std::string_view k_file_too_large = "file_too_large";

// The root lists of one loaded agent extension; every entry is absolute.
struct AgentRoots {
  std::vector<std::filesystem::path> file_source_roots;
  std::vector<std::filesystem::path> history_file_roots;
  std::vector<std::filesystem::path> history_sqlite_roots;
  std::vector<std::filesystem::path> history_roots;  // history files, then history SQLite
  std::vector<std::filesystem::path> home_roots;     // the base folder alone
  // False when the home folder could not be made canonical at preparation: the lists are then
  // built on it as given and grant nothing, even once the folder exists.
  bool base_is_canonical = true;

  friend bool operator==(const AgentRoots&, const AgentRoots&) = default;
};

// Joins each manifest root, as written, to the canonical home folder (or to the home folder as
// given when it cannot be made canonical, and then the roots admit nothing). Never fails.
AgentRoots prepare_agent_roots(std::string_view home,
                               const std::vector<std::string>& file_source_roots,
                               const std::vector<std::string>& history_file_roots,
                               const std::vector<std::string>& history_sqlite_roots);

// Finds a program by its full file name for `resolve-cli`; none when there is no such program.
using ProgramLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The program search of `resolve-cli` when the runtime supplies none: the absolute entries of
// this process's PATH, in order; the first regular, executable file of that name wins, and the
// answer is the folder joined with the name, not made canonical.
std::optional<std::string> search_path_for_program(std::string_view name);

// The data of one agent export run, copied from the prepared component; never changed.
struct ExtensionHostState {
  std::filesystem::path home;
  std::vector<std::filesystem::path> plugin_roots;
  AgentRoots roots;
  std::string operation;
  PermissionSet permissions;
  bool built_in = false;
  ProgramLookup program_lookup;  // empty: search_path_for_program
  // Told whenever the guest asks the host about anything beyond its input (a path, a file, a
  // folder, a database, a program); empty: nobody is told.
  std::function<void()> on_outside_read;
};

// The canonical path, or the I/O error text ("No such file or directory (os error 2)").
base::MessageResult<std::filesystem::path> canonical_form(const std::filesystem::path& path);
// The display text of an I/O error: the system's message, " (os error N)".
std::string io_error_text(int errno_value);
// A path is absolute when it starts with "/".
bool is_absolute_host_path(std::string_view path);
// Whether `path` lies under one of `roots` (equal counts), component by component.
bool lies_under_any(const std::filesystem::path& path,
                    const std::vector<std::filesystem::path>& roots);

bool operation_has_read_grant(const ExtensionHostState& state);
// The grant check of read-file, list-directory and canonical-path.
base::MessageResult<std::filesystem::path> resolve_operation_path(const ExtensionHostState& state,
                                                                  std::string_view path);
// The path check shared by every file function of the agent host interface.
base::MessageResult<std::filesystem::path> resolve_granted_path(
    const ExtensionHostState& state, std::string_view path,
    const std::vector<std::filesystem::path>& roots, bool include_plugin_roots);

}  // namespace corvane::extension_runtime::host
