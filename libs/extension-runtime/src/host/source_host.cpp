/*
 * Answers a sandboxed component's questions about source files on the host: what a path is, what a
 * file holds and which names a directory has. A request passes through resolve_source_grant_path
 * first, and the later steps work on the canonical path it returns, not on the text the component
 * sent. Failures travel as short code strings. add_source_host_to_linker exposes the three
 * operations as functions of one interface, and their closures share a single read-only state.
 */
#include "corvane/extension_runtime/host/source_host.hpp"

#include <dirent.h>

#include <algorithm>

#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/host/agent_host.hpp"
#include "corvane/extension_runtime/host/host_state.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::extension_runtime::host {

namespace fs = std::filesystem;
namespace wasm = platform::wasm;

namespace {

std::unexpected<std::string> failure(std::string_view code) {
  return std::unexpected(std::string(code));
}

}  // namespace

// The permission is tested first, so without it the path is neither parsed nor looked up on disk.
base::MessageResult<fs::path> resolve_source_grant_path(const SourceHostState& state,
                                                        std::string_view path) {
  if (!state.read_granted) return failure(k_permission_denied);
  if (!is_absolute_host_path(path)) return failure(k_path_not_absolute);
  // The roots are compared with the canonical form because the spelling can mislead: with a root
  // /a, the text "/a/../b" begins with the root but names /b.
  auto canonical = canonical_form(fs::path(std::string(path)));
  if (!canonical) return failure(k_source_io);
  if (lies_under_any(*canonical, state.roots)) return *canonical;
  return failure(k_path_outside_grant);
}

// Gives a plain word for each outcome instead of an error. "denied" stands for every way the grant
// check can fail, a relative path included, and "file" for whatever exists and is no directory.
std::string source_host_path_kind(const SourceHostState& state, std::string_view path) {
  auto canonical = resolve_source_grant_path(state, path);
  if (!canonical) return "denied";
  auto status = platform::resolve_entry(*canonical);
  if (!status) return "missing";
  return status->is_directory() ? "directory" : "file";
}

base::MessageResult<std::string> source_host_read_file(const SourceHostState& state,
                                                       std::string_view path) {
  auto canonical = CORVANE_TRY(resolve_source_grant_path(state, path));
  auto status = platform::resolve_entry(canonical);
  if (!status) return failure(k_source_io);
  if (!status->is_regular_file() || status->size > k_max_read_file_bytes)
    return failure(k_file_too_large);
  // The cap is passed again because the file may have grown since its size was read above.
  auto bytes = read_canonical_file(canonical, k_max_read_file_bytes);
  if (!bytes) {
    // These two codes reach the caller unchanged; other read errors are folded into the general
    // I/O code.
    if (bytes.error() == k_file_too_large || bytes.error() == k_path_outside_grant)
      return std::unexpected(bytes.error());
    return failure(k_source_io);
  }
  return bytes;
}

base::MessageResult<std::vector<std::string>> source_host_list_directory(
    const SourceHostState& state, std::string_view path) {
  auto canonical = CORVANE_TRY(resolve_source_grant_path(state, path));
  return list_canonical_source_directory(canonical);
}

// Checks no grant itself, so a caller must pass a path that has already been resolved against one.
base::MessageResult<std::vector<std::string>> list_canonical_source_directory(
    const fs::path& canonical) {
  // Opened as a file is read: a link swapped in since the check is refused, not followed.
  auto fd = open_canonical_file(canonical);
  if (!fd) return failure(fd.error() == k_path_outside_grant ? k_path_outside_grant : k_source_io);
  DIR* dir = ::fdopendir(fd->get());
  if (dir == nullptr) return failure(k_source_io);
  // From here the directory stream owns the descriptor and closedir closes it; keeping it in fd
  // too would close it twice. When fdopendir fails, fd still owns it and closes it on return.
  fd->release();
  std::vector<std::string> names;
  std::size_t taken = 0;
  while (taken < k_max_listed_entries) {
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Counted before the UTF-8 test, so skipped names use up the cap as well: with a cap of 3 and
    // one invalid name among the first three, two names are returned.
    ++taken;
    if (base::is_valid_utf8(name)) names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir gives no fixed order. Sorting follows the cap, so in a larger directory the names kept
  // are the first ones read, not the first in the alphabet.
  std::stable_sort(names.begin(), names.end());
  return names;
}

// Each closure holds its own shared_ptr to the state, which therefore lives as long as the
// functions can be called.
base::Result<void> add_source_host_to_linker(wasm::Linker& linker,
                                             std::shared_ptr<const SourceHostState> state) {
  auto host = std::make_shared<wasm::HostInterface>(std::string(k_source_host_interface));
  using Args = std::vector<wasm::Value>;
  using Answer = base::Result<std::optional<wasm::Value>>;
  CORVANE_TRY(host->add_function(
      "path-kind", "func(path: string) -> string", [state](wasm::HostCall&, Args& args) -> Answer {
        return wasm::Value::string(source_host_path_kind(*state, args[0].text));
      }));
  CORVANE_TRY(host->add_function("read-file", "func(path: string) -> result<list<u8>, string>",
                                 [state](wasm::HostCall&, Args& args) -> Answer {
                                   // A failed read becomes the err case of the component's result
                                   // value, not a failure of the host call, so the component can
                                   // handle it. args[0] relies on the one parameter declared in
                                   // the signature.
                                   auto r = source_host_read_file(*state, args[0].text);
                                   if (!r)
                                     return wasm::Value::err(
                                         wasm::Value::string(std::move(r.error())));
                                   return wasm::Value::ok(wasm::Value::bytes(std::move(*r)));
                                 }));
  CORVANE_TRY(
      host->add_function("list-directory", "func(path: string) -> result<list<string>, string>",
                         [state](wasm::HostCall&, Args& args) -> Answer {
                           auto r = source_host_list_directory(*state, args[0].text);
                           if (!r)
                             return wasm::Value::err(wasm::Value::string(std::move(r.error())));
                           std::vector<wasm::Value> items;
                           for (auto& s : *r) items.push_back(wasm::Value::string(std::move(s)));
                           return wasm::Value::ok(wasm::Value::list(std::move(items)));
                         }));
  return linker.define(std::move(host));
}

}  // namespace corvane::extension_runtime::host
