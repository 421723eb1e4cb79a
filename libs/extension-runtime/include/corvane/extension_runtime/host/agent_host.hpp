// The host interface "corvane:extension/host@1.0.0" that agent extensions may import: seven
// functions that look at the user's files within the running export's grant, read an agent's
// SQLite history, name the platform and find a program.
//
// No function traps on a refused or failed request: each answers a value of its result type
// (a fixed word, an error code, an I/O error text, or none). Files are read through the
// canonical path opened without following links, and the opened file must still be that path,
// so a link swapped in after the check is refused.
//
// Thread-safety: the functions read only the run's host state; runs on other threads have
// their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/error.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/host/host_state.hpp"
#include "corvane/platform/fs/unique_fd.hpp"
#include "corvane/platform/wasm/engine.hpp"

namespace corvane::extension_runtime::host {

inline constexpr std::string_view k_agent_host_interface = "corvane:extension/host@1.0.0";
inline constexpr std::string_view k_platform_name = "linux";
inline constexpr std::uint64_t k_max_read_file_bytes = 16'777'216;
inline constexpr std::size_t k_max_listed_entries = 10'000;

// "file", "directory", "missing" or "denied".
std::string host_path_kind(const ExtensionHostState& state, std::string_view path);
std::optional<std::string> host_canonical_path(const ExtensionHostState& state,
                                               std::string_view path);
base::MessageResult<std::string> host_read_file(const ExtensionHostState& state,
                                                std::string_view path);
base::MessageResult<std::vector<std::string>> host_list_directory(const ExtensionHostState& state,
                                                                  std::string_view path);
std::string host_platform();
std::optional<std::string> host_resolve_cli(const ExtensionHostState& state, std::string_view name);

// Opens a canonical path for reading without following a link at its end (non-blocking, so
// a FIFO never hangs), and refuses the descriptor ("path_outside_grant") when a link swapped
// in higher up made it land on another file than the one checked.
base::MessageResult<platform::UniqueFd> open_canonical_file(const std::filesystem::path& canonical);

// Reads a whole regular file at a canonical path without following a link anywhere on the way:
// the descriptor must still name that path once open. At most `limit` bytes ("file_too_large"),
// otherwise the I/O error text.
base::MessageResult<std::string> read_canonical_file(const std::filesystem::path& canonical,
                                                     std::uint64_t limit);

// Defines the interface in `linker`, its functions bound to `state`, in registration order.
base::Result<void> add_extension_host_to_linker(platform::wasm::Linker& linker,
                                                std::shared_ptr<const ExtensionHostState> state);

// Defines the interface in `linker` with its functions finding each run's state in the run's
// store, where `bind_extension_host_run` puts it: a linker, and instances made with it, that
// serve many runs one after the other. A store with no state bound is granted nothing.
base::Result<void> add_run_bound_extension_host_to_linker(platform::wasm::Linker& linker);
void bind_extension_host_run(platform::wasm::Store& store,
                             std::shared_ptr<const ExtensionHostState> state);

}  // namespace corvane::extension_runtime::host
