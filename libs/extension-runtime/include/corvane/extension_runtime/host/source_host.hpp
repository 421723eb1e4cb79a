// The host interface "corvane:source-provider/host@1.0.0" of source-provider extensions: what
// a path is, reading a file and listing a folder, only below the roots the extension's manifest
// declares and only when the run has its read grant. Every I/O failure is the one code
// "source_io"; no system text reaches the guest.
//
// Thread-safety: the functions read only the run's state; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/error.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/platform/wasm/engine.hpp"

namespace corvane::extension_runtime::host {

inline constexpr std::string_view k_source_host_interface = "corvane:source-provider/host@1.0.0";
inline constexpr std::string_view k_source_io = "source_io";

struct SourceHostState {
  std::vector<std::filesystem::path> roots;  // canonical home joined with each declared root
  bool read_granted = false;
};

base::MessageResult<std::filesystem::path> resolve_source_grant_path(const SourceHostState& state,
                                                                     std::string_view path);
// "file", "directory", "missing" or "denied".
std::string source_host_path_kind(const SourceHostState& state, std::string_view path);
base::MessageResult<std::string> source_host_read_file(const SourceHostState& state,
                                                       std::string_view path);
base::MessageResult<std::vector<std::string>> source_host_list_directory(
    const SourceHostState& state, std::string_view path);
// The listing of `source_host_list_directory` for a canonical path that passed the grant check:
// a link swapped in anywhere on the path since then is refused ("path_outside_grant"), every
// other failure is "source_io".
base::MessageResult<std::vector<std::string>> list_canonical_source_directory(
    const std::filesystem::path& canonical);

base::Result<void> add_source_host_to_linker(platform::wasm::Linker& linker,
                                             std::shared_ptr<const SourceHostState> state);

}  // namespace corvane::extension_runtime::host
