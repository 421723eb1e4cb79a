/*
 * Answers the questions an extension asks of its host about paths, files, history databases and
 * installed programs. A question is first held against the running operation and its permissions,
 * and a path must then resolve inside the roots granted to that operation, with one exception for
 * built-in extensions. The wasm wrappers at the end report an outside read before they ask, then
 * turn the answer into a component value. They find the run's state either in a captured pointer
 * or in the store making the call.
 */
#include "corvane/extension_runtime/host/agent_host.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/host/sqlite_query.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::extension_runtime::host {

namespace fs = std::filesystem;
namespace wasm = platform::wasm;

namespace {

// Makes valid UTF-8 of any bytes by putting U+FFFD in place of each byte that does not decode:
// `a`, 0xFF, `b` (three bytes) becomes `a`, U+FFFD, `b` (five bytes). A name changed this way no
// longer matches the entry on disk.
std::string with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    std::size_t before = position;
    if (base::decode_utf8_at(bytes, position)) {
      out.append(bytes.substr(before, position - before));
    } else {
      base::append_utf8(out, U'\uFFFD');
      // Steps exactly one byte past the start of the failed sequence, wherever decoding left
      // `position`, so the loop always advances and a valid character right after a bad byte is
      // kept.
      position = before + 1;
    }
  }
  return out;
}

// Sockets, devices and other special entries count as "missing", like a path whose status cannot
// be read.
std::string kind_of_canonical(const fs::path& canonical) {
  auto status = platform::resolve_entry(canonical);
  if (!status) return "missing";
  if (status->is_regular_file()) return "file";
  if (status->is_directory()) return "directory";
  return "missing";
}

// The path the open descriptor stands for, as the kernel resolved it.
std::optional<fs::path> descriptor_path(int fd) {
  std::error_code error;
  fs::path target = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), error);
  if (error) return std::nullopt;
  return target;
}

}  // namespace

// `canonical` must already be in canonical form, since it is compared with the kernel's own path
// for the descriptor. Directories are opened through here too.
base::MessageResult<platform::UniqueFd> open_canonical_file(const fs::path& canonical) {
  auto fd = platform::open_nofollow(canonical);
  if (!fd) {
    // A link at the end is what ELOOP means here: the path changed since it was checked.
    if (fd.error().code == ELOOP) return std::unexpected(std::string(k_path_outside_grant));
    return std::unexpected(io_error_text(fd.error().code));
  }
  // Refusing a link at the end does not cover the folders above it. If one of them was swapped for
  // a link after the check, the descriptor's real path differs from `canonical` and the file is
  // refused.
  auto actual = descriptor_path(fd->get());
  if (actual && *actual != canonical) return std::unexpected(std::string(k_path_outside_grant));
  return std::move(*fd);
}

base::MessageResult<std::string> read_canonical_file(const fs::path& canonical,
                                                     std::uint64_t limit) {
  auto fd = CORVANE_TRY(open_canonical_file(canonical));
  auto status = platform::status_of_fd(fd.get());
  if (!status) return std::unexpected(io_error_text(status.error().code));
  // Refuses a large regular file before reading any of it; a file of exactly `limit` bytes passes.
  if (status->is_regular_file() && status->size > limit)
    return std::unexpected(std::string(k_file_too_large));
  // The limit applies again here because the file can grow after its size was taken, and entries
  // that are not regular files skipped the test above.
  auto bytes = platform::read_all_fd(fd.get(), limit);
  if (!bytes) {
    if (bytes.error().code == EFBIG) return std::unexpected(std::string(k_file_too_large));
    return std::unexpected(io_error_text(bytes.error().code));
  }
  return std::move(*bytes);
}

// Answers "denied" when the operation and its permissions grant no roots at all. Once there are
// roots, a path outside them reads as "missing", just as an absent one does, so the answer does
// not reveal which it was.
std::string host_path_kind(const ExtensionHostState& state, std::string_view path) {
  const bool read_grant = operation_has_read_grant(state);
  const bool files = state.permissions.contains(Permission::history_files);
  const bool sqlite = state.permissions.contains(Permission::history_sqlite);
  const std::vector<fs::path>* roots = nullptr;
  bool plugins = false;
  if (state.operation == "skill-sources" && read_grant) {
    roots = &state.roots.file_source_roots;
    // Plugin roots count for `skill-sources` alone; `subagent-plan` reads the same file source
    // roots without them.
    plugins = true;
  } else if (state.operation == "subagent-plan" && read_grant) {
    roots = &state.roots.file_source_roots;
  } else if (state.operation == "invocation-plan" &&
             state.permissions.contains(Permission::cli_invoke)) {
    roots = &state.roots.home_roots;
  } else if (state.operation == "locate-history" && (files || sqlite)) {
    // The roots follow the permissions held: both give `history_roots`, SQLite alone gives
    // `history_sqlite_roots`, and files alone give `history_file_roots`.
    roots = files && sqlite ? &state.roots.history_roots
            : sqlite        ? &state.roots.history_sqlite_roots
                            : &state.roots.history_file_roots;
  }
  if (roots == nullptr) return "denied";
  if (auto canonical = resolve_granted_path(state, path, *roots, plugins))
    return kind_of_canonical(*canonical);
  // The built-in extensions learn the kind of any path while locating history; never its
  // contents.
  // A relative path would be resolved against this process's folder, which says nothing about
  // the agent; it stays "missing".
  if (state.operation == "locate-history" && state.built_in && is_absolute_host_path(path)) {
    auto canonical = canonical_form(fs::path(std::string(path)));
    if (!canonical) return "missing";
    return kind_of_canonical(*canonical);
  }
  return "missing";
}

// A refused operation, a path outside the roots and a failed resolution all give the same empty
// answer.
std::optional<std::string> host_canonical_path(const ExtensionHostState& state,
                                               std::string_view path) {
  if (!operation_has_read_grant(state)) return std::nullopt;
  auto canonical = resolve_operation_path(state, path);
  if (!canonical) return std::nullopt;
  return with_replacement(canonical->native());
}

base::MessageResult<std::string> host_read_file(const ExtensionHostState& state,
                                                std::string_view path) {
  if (!operation_has_read_grant(state)) return std::unexpected(std::string(k_permission_denied));
  auto canonical = CORVANE_TRY(resolve_operation_path(state, path));
  // The path was checked by name only; `read_canonical_file` checks it again on the open
  // descriptor.
  return read_canonical_file(canonical, k_max_read_file_bytes);
}

base::MessageResult<std::vector<std::string>> host_list_directory(const ExtensionHostState& state,
                                                                  std::string_view path) {
  if (!operation_has_read_grant(state)) return std::unexpected(std::string(k_permission_denied));
  auto canonical = CORVANE_TRY(resolve_operation_path(state, path));
  auto fd = CORVANE_TRY(open_canonical_file(canonical));
  // `fdopendir` takes over the descriptor only when it succeeds. Until `release`, `fd` still owns
  // it and closes it on the error return; releasing later than that would close it twice.
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return std::unexpected(io_error_text(errno));
  fd.release();  // the stream owns it now
  std::vector<std::string> names;
  std::size_t taken = 0;
  // readdir reports no per-entry errors; a failure ends the listing with what was read.
  while (taken < k_max_listed_entries) {
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    // Skipped before counting, so the two dot entries use up none of the limit.
    if (name == "." || name == "..") continue;
    ++taken;
    // Copies the name now, since the next `readdir` may overwrite the entry.
    names.push_back(with_replacement(name));
  }
  ::closedir(dir);
  // Sorting comes after the cut: in a folder with more entries than the limit, the order of
  // `readdir` decides which ones are listed, and this only orders those.
  std::stable_sort(names.begin(), names.end());
  return names;
}

std::string host_platform() { return std::string(k_platform_name); }

std::optional<std::string> host_resolve_cli(const ExtensionHostState& state,
                                            std::string_view name) {
  if (!state.permissions.contains(Permission::cli_probe)) return std::nullopt;
  // Takes a bare program name only: `git` passes, `bin/git` and `..\git` do not. The question thus
  // cannot be used to probe chosen paths.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos)
    return std::nullopt;
  // A lookup supplied with the state replaces the search of the path entirely; it is not tried
  // first with the search as a fallback.
  auto found = state.program_lookup ? state.program_lookup(name) : search_path_for_program(name);
  if (!found) return std::nullopt;
  return with_replacement(*found);
}

namespace {

// The wrappers call this before any permission check, so even a refused question marks the run and
// keeps its answer out of the memo.
void note_outside_read(const ExtensionHostState& state) {
  if (state.on_outside_read) state.on_outside_read();
}

}  // namespace

namespace {

// The run's state as a host function finds it.
using StateOf = std::function<const ExtensionHostState&(wasm::HostCall& call)>;

// The key of a run's state in its store.
constexpr char k_run_state_key = 0;

// `state_of` is asked during each call rather than once here, which lets one linker serve runs
// with different states.
base::Result<void> add_host_interface(wasm::Linker& linker, StateOf state_of) {
  auto host = std::make_shared<wasm::HostInterface>(std::string(k_agent_host_interface));
  using Args = std::vector<wasm::Value>;
  using Answer = base::Result<std::optional<wasm::Value>>;
  // File contents travel as bytes because they need not be UTF-8; error texts are strings in
  // either case.
  auto text_result = [](base::MessageResult<std::string> r, bool bytes) {
    if (!r) return wasm::Value::err(wasm::Value::string(std::move(r.error())));
    return wasm::Value::ok(bytes ? wasm::Value::bytes(std::move(*r))
                                 : wasm::Value::string(std::move(*r)));
  };
  auto list_result = [](base::MessageResult<std::vector<std::string>> r) {
    if (!r) return wasm::Value::err(wasm::Value::string(std::move(r.error())));
    std::vector<wasm::Value> items;
    items.reserve(r->size());
    for (auto& s : *r) items.push_back(wasm::Value::string(std::move(s)));
    return wasm::Value::ok(wasm::Value::list(std::move(items)));
  };
  auto option = [](std::optional<std::string> s) {
    return s ? wasm::Value::some(wasm::Value::string(std::move(*s))) : wasm::Value::none();
  };

  CORVANE_TRY(host->add_function("path-kind", "func(path: string) -> string",
                                 [state_of](wasm::HostCall& call, Args& args) -> Answer {
                                   note_outside_read(state_of(call));
                                   return wasm::Value::string(
                                       host_path_kind(state_of(call), args[0].text));
                                 }));
  CORVANE_TRY(host->add_function("canonical-path", "func(path: string) -> option<string>",
                                 [state_of, option](wasm::HostCall& call, Args& args) -> Answer {
                                   note_outside_read(state_of(call));
                                   return option(host_canonical_path(state_of(call), args[0].text));
                                 }));
  CORVANE_TRY(
      host->add_function("read-file", "func(path: string) -> result<list<u8>, string>",
                         [state_of, text_result](wasm::HostCall& call, Args& args) -> Answer {
                           note_outside_read(state_of(call));
                           return text_result(host_read_file(state_of(call), args[0].text), true);
                         }));
  CORVANE_TRY(
      host->add_function("list-directory", "func(path: string) -> result<list<string>, string>",
                         [state_of, list_result](wasm::HostCall& call, Args& args) -> Answer {
                           note_outside_read(state_of(call));
                           return list_result(host_list_directory(state_of(call), args[0].text));
                         }));
  CORVANE_TRY(host->add_function(
      "query-sqlite", "func(path: string, query: string) -> result<list<string>, string>",
      [state_of, list_result](wasm::HostCall& call, Args& args) -> Answer {
        note_outside_read(state_of(call));
        return list_result(query_sqlite(state_of(call), args[0].text, args[1].text));
      }));
  // Reports no outside read: the platform name is a constant, so an answer built on it can be
  // reused.
  CORVANE_TRY(host->add_function(
      "platform", "func() -> string",
      [](wasm::HostCall&, Args&) -> Answer { return wasm::Value::string(host_platform()); }));
  CORVANE_TRY(host->add_function("resolve-cli", "func(name: string) -> option<string>",
                                 [state_of, option](wasm::HostCall& call, Args& args) -> Answer {
                                   note_outside_read(state_of(call));
                                   return option(host_resolve_cli(state_of(call), args[0].text));
                                 }));
  // The interface joins the linker only once it is complete; if adding a function fails, the early
  // return leaves the linker as it was.
  return linker.define(std::move(host));
}

}  // namespace

// The captured pointer keeps the state alive as long as the linker holds these functions, and
// every store linked through it sees this one state.
base::Result<void> add_extension_host_to_linker(wasm::Linker& linker,
                                                std::shared_ptr<const ExtensionHostState> state) {
  return add_host_interface(
      linker, [state](wasm::HostCall&) -> const ExtensionHostState& { return *state; });
}

base::Result<void> add_run_bound_extension_host_to_linker(wasm::Linker& linker) {
  return add_host_interface(linker, [](wasm::HostCall& call) -> const ExtensionHostState& {
    // A store nobody bound grants nothing.
    static const ExtensionHostState unbound;
    // The slot is found by the address of the key, not its value, so no other code can hit it by
    // accident.
    const auto& state = call.store.host_state(&k_run_state_key);
    // The slot has no type of its own, so this cast is right only while `bind_extension_host_run`
    // stores an `ExtensionHostState` there.
    return state ? *static_cast<const ExtensionHostState*>(state.get()) : unbound;
  });
}

// Must come before the guest's first host call of a run. Binding again replaces the earlier state,
// which is how a pooled store moves from one run to the next.
void bind_extension_host_run(wasm::Store& store, std::shared_ptr<const ExtensionHostState> state) {
  store.host_state(&k_run_state_key) =
      std::const_pointer_cast<ExtensionHostState>(std::move(state));
}

}  // namespace corvane::extension_runtime::host
