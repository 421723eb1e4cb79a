// Running the built-in extension components in the engine for the tests: loading the built
// components, a small host for `corvane:extension/host@1.0.0` that reads real files below
// the roots a test grants, the export runner of the extension host, and a direct run that
// reports the fuel an answer used.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/extension_runtime/engine/export_runner.hpp"
#include "corvane/platform/wasm/engine.hpp"

namespace corvane::extensions::testing {

namespace fs = std::filesystem;
namespace wasm = corvane::platform::wasm;
namespace engine = corvane::extension_runtime::engine;

// Returns an empty string when the file can't be opened, because the iterator over an unopened
// stream is at its end from the start. Guest::load relies on this to recognise a component that
// was not built. Binary mode keeps the bytes unchanged on every platform.
inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, since an output stream creates a file but no folders. An
// existing file is replaced.
inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The file name is the full id with .wasm added, so "source.github" is read from
// source.github.wasm. The folder is a macro set at compile time.
inline std::string component_bytes(const std::string& id) {
  return read_bytes(fs::path(CORVANE_BUILTIN_COMPONENT_DIR) / (id + ".wasm"));
}

// Takes the source folder's name, not the component id: "github" reads github/extension.toml.
inline std::string manifest_text(const std::string& folder) {
  return read_bytes(fs::path(CORVANE_EXTENSIONS_SOURCE_DIR) / folder / "extension.toml");
}

// The agent world's exports, in the order of the world.
inline const std::vector<engine::WorldExport>& agent_world() {
  using engine::ExportForm;
  // A static table, so the returned reference stays valid after the call.
  static const std::vector<engine::WorldExport> world = {
      {"identity", ExportForm::query},
      {"cli-candidates", ExportForm::query},
      {"subagent-capability", ExportForm::query},
      {"subagent-plan", ExportForm::request},
      {"skill-target", ExportForm::request},
      {"skill-sources", ExportForm::request},
      {"locate-history", ExportForm::request},
      {"invocation-descriptor", ExportForm::query},
      {"invocation-compatibility", ExportForm::query},
      {"reserved-arguments", ExportForm::query},
      {"safety-probe", ExportForm::request},
      {"verify-safety-probe", ExportForm::request},
      {"invocation-plan", ExportForm::request},
      {"parse-result", ExportForm::request},
  };
  return world;
}

// The exports of a source component. Only identity is a query; the others take a request.
inline const std::vector<engine::WorldExport>& source_world() {
  using engine::ExportForm;
  static const std::vector<engine::WorldExport> world = {
      {"identity", ExportForm::query},    {"normalize-input", ExportForm::request},
      {"plan-add", ExportForm::request},  {"plan-discover", ExportForm::request},
      {"plan-read", ExportForm::request}, {"plan-refresh", ExportForm::request},
  };
  return world;
}

// A test host: file functions answer below `roots` only (nothing at all when `roots` is
// empty), with the host's words and codes.
struct TestHost {
  // A root may be a folder or a single file, and it may be granted before it exists, as the
  // history tests do before they write their fixtures.
  std::vector<fs::path> roots;

  // Maps a guest's path to its real path if that lies at or below a root. Relative paths, paths
  // that don't exist and paths outside the roots all give nullopt, so the callers below can't tell
  // these cases apart.
  std::optional<fs::path> granted(const std::string& text) const {
    fs::path path(text);
    // A relative path would otherwise be resolved against the working directory of the test
    // process.
    if (!path.is_absolute()) return std::nullopt;
    std::error_code error;
    // Resolves symbolic links and dot-dot parts before the comparison, so a link inside a root
    // that points elsewhere is judged by its target. It fails for a path that doesn't exist.
    fs::path canonical = fs::canonical(path, error);
    if (error) return std::nullopt;
    for (const auto& root : roots) {
      // The root needs the same resolution, or a root reached through a linked temporary folder
      // would never match. The weak form is used because the root itself may not exist yet.
      fs::path root_canonical = fs::weakly_canonical(root, error);
      // Compares whole path components, not characters. With the root /h/.codex, both /h/.codex
      // and /h/.codex/state_5.sqlite match, but /h/.codex-old does not. Reaching the root's end
      // means that the whole root is a prefix.
      auto [r, p] = std::mismatch(root_canonical.begin(), root_canonical.end(), canonical.begin(),
                                  canonical.end());
      if (r == root_canonical.end()) return canonical;
    }
    return std::nullopt;
  }

  // Builds a new interface on each call, with the signatures the guests import. Refusals are
  // returned as values for the guest to handle, never as an error of the host call itself.
  std::shared_ptr<wasm::HostInterface> interface() const {
    auto host = std::make_shared<wasm::HostInterface>("corvane:extension/host@1.0.0");
    using Args = std::vector<wasm::Value>;
    using Out = base::Result<std::optional<wasm::Value>>;
    // The callbacks capture a copy, not this, so the shared interface can outlive the TestHost it
    // came from. Roots changed afterwards don't affect an interface already built.
    TestHost self = *this;
    (void)host->add_function("path-kind", "func(path: string) -> string",
                             [self](wasm::HostCall&, Args& args) -> Out {
                               // A host with no grants says "denied", which lets a guest tell a
                               // lack of permission from a file that isn't there.
                               if (self.roots.empty()) return wasm::Value::string("denied");
                               auto path = self.granted(args[0].text);
                               // A path outside the roots looks the same as one that doesn't
                               // exist.
                               if (!path) return wasm::Value::string("missing");
                               if (fs::is_directory(*path)) return wasm::Value::string("directory");
                               if (fs::is_regular_file(*path)) return wasm::Value::string("file");
                               return wasm::Value::string("missing");
                             });
    (void)host->add_function("canonical-path", "func(path: string) -> option<string>",
                             [self](wasm::HostCall&, Args& args) -> Out {
                               auto path = self.granted(args[0].text);
                               if (!path) return wasm::Value::none();
                               return wasm::Value::some(wasm::Value::string(path->string()));
                             });
    (void)host->add_function("read-file", "func(path: string) -> result<list<u8>, string>",
                             [self](wasm::HostCall&, Args& args) -> Out {
                               if (self.roots.empty())
                                 return wasm::Value::err(wasm::Value::string("permission_denied"));
                               auto path = self.granted(args[0].text);
                               // A folder, a missing file and a path outside the roots all end in
                               // the same code.
                               if (!path || !fs::is_regular_file(*path))
                                 return wasm::Value::err(wasm::Value::string("path_outside_grant"));
                               return wasm::Value::ok(wasm::Value::bytes(read_bytes(*path)));
                             });
    (void)host->add_function("list-directory", "func(path: string) -> result<list<string>, string>",
                             [self](wasm::HostCall&, Args& args) -> Out {
                               if (self.roots.empty())
                                 return wasm::Value::err(wasm::Value::string("permission_denied"));
                               auto path = self.granted(args[0].text);
                               if (!path || !fs::is_directory(*path))
                                 return wasm::Value::err(wasm::Value::string("path_outside_grant"));
                               std::vector<std::string> names;
                               for (const auto& entry : fs::directory_iterator(*path))
                                 names.push_back(entry.path().filename().string());
                               // Directory iteration has no specified order; sorting makes the
                               // guests' answers repeatable.
                               std::sort(names.begin(), names.end());
                               std::vector<wasm::Value> items;
                               for (auto& name : names) items.push_back(wasm::Value::string(name));
                               return wasm::Value::ok(wasm::Value::list(std::move(items)));
                             });
    (void)host->add_function(
        "query-sqlite", "func(path: string, query: string) -> result<list<string>, string>",
        [self](wasm::HostCall&, Args& args) -> Out {
          // There is no separate check for empty roots here: granted then finds no match, and the
          // answer is path_outside_grant instead of permission_denied.
          auto path = self.granted(args[0].text);
          if (!path) return wasm::Value::err(wasm::Value::string("path_outside_grant"));
          sqlite3* db = nullptr;
          // Read-only mode never creates a missing database. SQLite usually hands back a handle
          // even when opening fails, so the failure branch closes it as well.
          if (sqlite3_open_v2(path->c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return wasm::Value::err(wasm::Value::string("unreadable"));
          }
          sqlite3_stmt* statement = nullptr;
          std::vector<wasm::Value> rows;
          // SQLite reads the file lazily, so a file that is no database is noticed here and not at
          // opening, as is a query on a table that doesn't exist. Both lead to "incompatible"
          // rather than "unreadable".
          bool failed =
              sqlite3_prepare_v2(db, args[1].text.c_str(), -1, &statement, nullptr) != SQLITE_OK;
          while (!failed) {
            int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) break;
            // Any step result other than a row or the end discards the rows collected so far, so
            // the guest never gets a partial list.
            if (step != SQLITE_ROW) {
              failed = true;
              break;
            }
            // Only the first column is returned. SQL NULL yields a null pointer and becomes an
            // empty string, so the guest sees a row for it and has to skip it itself.
            const unsigned char* text = sqlite3_column_text(statement, 0);
            rows.push_back(wasm::Value::string(text ? reinterpret_cast<const char*>(text) : ""));
          }
          // The statement must be finalized before the close, which refuses while statements are
          // open. After a failed prepare the pointer is null and this does nothing.
          sqlite3_finalize(statement);
          sqlite3_close(db);
          if (failed) return wasm::Value::err(wasm::Value::string("incompatible"));
          return wasm::Value::ok(wasm::Value::list(std::move(rows)));
        });
    (void)host->add_function("platform", "func() -> string", [](wasm::HostCall&, Args&) -> Out {
      // A fixed answer, so that results don't depend on the machine running the tests.
      return wasm::Value::string("linux");
    });
    (void)host->add_function("resolve-cli", "func(name: string) -> option<string>",
                             [](wasm::HostCall&, Args&) -> Out { return wasm::Value::none(); });
    return host;
  }
};

// A prepared component together with the world it implements. Runs are const, so one guest can
// serve many calls within a test.
class Guest {
 public:
  // Returns nullopt both when the file is absent or empty and when it can't be prepared. Only the
  // second records a test failure, so the macros below skip quietly for a component that wasn't
  // built but still report a broken one.
  static std::optional<Guest> load(const std::string& id, bool source = false) {
    std::string bytes = component_bytes(id);
    if (bytes.empty()) return std::nullopt;
    auto prepared = engine::PreparedComponent::prepare(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().message);
    if (!prepared) return std::nullopt;
    return Guest(*prepared, source);
  }

  // One run through the extension host's runner.
  engine::ExportOutcome run(std::string_view operation, std::string_view input,
                            const TestHost& host = {}) const {
    engine::ExportRun run;
    run.world = source_ ? source_world() : agent_world();
    run.operation = operation;
    run.input = input;
    if (!source_) {
      // Capturing the host by reference is enough because the runner is called before this
      // function returns; a default argument also lives until the end of the caller's expression.
      run.link_host = [&host](wasm::Linker& linker) -> base::Result<void> {
        return linker.define(host.interface());
      };
    } else {
      // Source components get no host functions, so their plans can depend only on the request.
      run.link_host = [](wasm::Linker&) -> base::Result<void> { return {}; };
    }
    // Two levels of result: the outer one says whether the runner worked, the inner one whether
    // the guest succeeded or was rejected. Only an outer failure is recorded here, and it becomes
    // a failed outcome so that callers always have something to compare.
    auto outcome = engine::run_export(component_, run);
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : engine::ExportOutcome::failed("internal");
  }

  // The answer text of a run that must succeed.
  std::string answer(std::string_view operation, std::string_view input,
                     const TestHost& host = {}) const {
    auto outcome = run(operation, input, host);
    // An expectation and not an assertion, because this function returns a value. After a failure
    // the caller receives the outcome's text, which is the error code for a rejection.
    EXPECT_EQ(outcome.kind, engine::OutcomeKind::succeeded) << operation << ": " << outcome.text;
    return outcome.text;
  }

  // The fuel a request export uses, measured in a store of its own.
  std::uint64_t fuel_used(std::string_view operation, const std::string& input,
                          const TestHost& host = {}) const {
    wasm::Linker linker;
    EXPECT_TRUE(linker.define(host.interface()).has_value());
    wasm::Store store;
    // A larger budget than a run's, so that the test reports the real use.
    const std::uint64_t budget = engine::k_run_fuel * 5;
    store.set_fuel(budget);
    auto instance = linker.instantiate(store, component_->component());
    EXPECT_TRUE(instance.has_value()) << (instance ? "" : instance.error().message);
    // Reports the whole budget when nothing could run, so that a comparison with a smaller limit
    // fails instead of passing on zero.
    if (!instance) return budget;
    // Read after instantiation, so the cost of starting the component is left out. With a budget
    // of 500, 480 left here and 400 left after the call, the result is 80.
    std::uint64_t before = store.fuel().value_or(0);
    auto answer = (*instance)->call(operation, {wasm::Value::string(input)});
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message);
    if (answer && *answer) {
      EXPECT_EQ((*answer)->bits, 0u) << operation;
    }
    return before - store.fuel().value_or(0);
  }

 private:
  Guest(std::shared_ptr<const engine::PreparedComponent> component, bool source)
      : component_(std::move(component)), source_(source) {}

  // Shared and immutable, so copies of a guest use the same prepared component.
  std::shared_ptr<const engine::PreparedComponent> component_;
  bool source_ = false;
};

// Declares two names in the calling scope: the optional that owns the guest and a reference into
// it. It therefore can't be wrapped in a block of its own. GTEST_SKIP returns from the enclosing
// function, so the macro belongs directly in a test body.
#define CORVANE_REQUIRE_GUEST(var, id)                                       \
  auto var##_loaded = ::corvane::extensions::testing::Guest::load(id);       \
  if (!var##_loaded) GTEST_SKIP() << "component " << id << " was not built"; \
  const auto& var = *var##_loaded

// The same for a source component: the extra argument selects the source world and leaves the host
// unlinked.
#define CORVANE_REQUIRE_SOURCE_GUEST(var, id)                                \
  auto var##_loaded = ::corvane::extensions::testing::Guest::load(id, true); \
  if (!var##_loaded) GTEST_SKIP() << "component " << id << " was not built"; \
  const auto& var = *var##_loaded

// A temporary home folder, removed at the end of the test.
class TempHome {
 public:
  TempHome() {
    // The pattern must be a mutable string, since mkdtemp writes the unique name over the X
    // characters in place and returns a pointer into the same buffer.
    std::string pattern = (fs::temp_directory_path() / "corvane-guests-XXXXXX").string();
    path_ = fs::path(::mkdtemp(pattern.data()));
  }
  // The error code overload keeps the removal from throwing out of a destructor. Pass a TempHome
  // by reference, because the destructor of a copy would remove the folder too.
  ~TempHome() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }
  std::string text() const { return path_.string(); }

 private:
  fs::path path_;
};

}  // namespace corvane::extensions::testing
