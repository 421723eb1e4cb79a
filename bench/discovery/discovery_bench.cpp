// Managing every candidate of a local source in one decision batch, against the plain way of
// keeping the same folders under version control: `cp -r` of them and one
// `git add -A && git commit`.
//
//   bench_discovery [skills=1000] [files-per-skill=20]
//
// Both sides start from the same generated skill folders. The batch runs the service's whole
// path: the preview and its token, reading each candidate through the local-directory
// provider, staging, journaling, publishing, one Git process for the versions, and the commit.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "corvane/discovery/service/discovery_service.hpp"
#include "corvane/lifecycle/ports/managed_library_port.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/lock/file_lock.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/source_providers/builtin_providers.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::discovery;

namespace {

// The runtime's part as the running system has it, kept in this process: one operation at a
// time, committing whenever asked, and the providers' lock files.
class BenchHandle final : public SourceOperationHandle {
 public:
  explicit BenchHandle(CancellationFlag flag) : flag_(std::move(flag)) {}
  base::MessageResult<bool> begin_commit() override { return true; }
  void end_commit() override {}
  CancellationFlag cancellation() const override { return flag_; }
  std::expected<bool, SourceProviderError> cancel_requested() override { return false; }
  std::expected<void, SourceProviderError> finish(SourceOperationState,
                                                  const std::vector<std::string>&) override {
    return {};
  }

 private:
  CancellationFlag flag_;
};

// Ties the file lock to the guard's lifetime: the lock object is moved in and lives until the
// owner of the pointer returned by lock_provider() drops it.
class BenchGuard final : public ProviderAccessGuard {
 public:
  explicit BenchGuard(platform::FileLockGuard lock) : lock_(std::move(lock)) {}

 private:
  platform::FileLockGuard lock_;
};

// Fills two roles with one object: main passes the same instance as the lifecycle's access guards
// and as the service's operation runtime. It keeps no record of the operations it starts, which is
// why the status and cancel answers below are fixed.
class BenchRuntime final : public SourceOperationRuntime, public ProviderAccessGuards {
 public:
  explicit BenchRuntime(fs::path directory) : directory_(std::move(directory)) {}
  std::expected<std::unique_ptr<SourceOperationHandle>, SourceProviderError> start(
      const SourceOperationStartRequest&, const CancellationFlag& token) override {
    return std::make_unique<BenchHandle>(token);
  }
  std::expected<std::optional<LiveOperationStatus>, SourceProviderError> status(
      std::string_view) override {
    return std::nullopt;
  }
  std::expected<LiveOperationStatus, SourceProviderError> cancel(std::string_view) override {
    return std::unexpected(SourceProviderError::with_message("source_busy", "no", true));
  }
  std::expected<std::unique_ptr<ProviderAccessGuard>, SourceProviderError> lock_provider(
      const SourceProviderId& id) override {
    // The file name comes from the provider id and the folder is the one given at construction
    // (main passes the store folder), so calls for the same provider meet on the same file.
    auto lock = platform::acquire_file_lock(directory_ / provider_access_guard_file_name(id),
                                            std::chrono::hours(1));
    if (!lock) {
      // A lock failure is turned into the provider error type this port returns, and the lock's
      // own message is kept in it.
      return std::unexpected(
          SourceProviderError::with_message("source_io", lock.error().message, true));
    }
    return std::make_unique<BenchGuard>(std::move(*lock));
  }

 private:
  fs::path directory_;
};

// Drops both kinds of event, so the measured batch includes no work for delivering them.
class NoEvents final : public DiscoveryEventSink {
 public:
  void publish_status(const SourceOperationRecord&) override {}
  void publish_preview(const PreviewEvent&) override {}
};

// 20 files of 1 to 4 KiB of text in three folders, every third one executable.
void write_skill(const fs::path& folder, int index, int files) {
  // An ofstream does not create missing folders, so they must exist before the loop writes. The
  // second call also creates docs, the parent of reference.
  fs::create_directories(folder / "scripts");
  fs::create_directories(folder / "docs/reference");
  for (int f = 0; f < files; ++f) {
    std::string path;
    // Tested first because 0 % 3 is 0 too, and the manifest would otherwise become a script. With
    // 20 files the split is 1 manifest, 6 scripts, 7 pages and 6 references.
    if (f == 0) {
      path = "SKILL.md";
    } else if (f % 3 == 0) {
      path = fmt::format("scripts/tool-{}.sh", f);
    } else if (f % 3 == 1) {
      path = fmt::format("docs/page-{}.md", f);
    } else {
      path = fmt::format("docs/reference/ref-{}.txt", f);
    }
    // Only the manifest starts with front matter; the other files start empty and get nothing but
    // the repeated line.
    std::string bytes =
        f == 0 ? fmt::format("---\nname: skill-{}\ndescription: Skill {}\n---\n", index, index)
               : std::string();
    // Gives a repeatable target between 1024 and 4095 bytes. For index 1 and file 2: 131 + 1954 =
    // 2085, so the target is 3109. Whole 42-byte lines are appended until it is reached, which
    // takes 75 of them and ends at 3150 bytes.
    const std::size_t size = 1024 + static_cast<std::size_t>((index * 131 + f * 977) % 3072);
    // The skill and file numbers make every file's text different. Git stores identical contents
    // as one blob, so equal files would shrink the reference side's work.
    const std::string line = fmt::format("skill {} file {}: some representative text.\n", index, f);
    while (bytes.size() < size) bytes += line;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the permissions change below.
    std::ofstream(folder / path, std::ios::binary) << bytes;
    if (f != 0 && f % 3 == 0) {
      fs::permissions(folder / path, fs::perms::owner_exec, fs::perm_options::add);
    }
  }
}

// Returns the first of the fixed paths that exists, or the bare program name when none does.
std::filesystem::path git_program() {
  for (const char* candidate : {"/usr/bin/git", "/usr/local/bin/git", "/bin/git"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return "git";
}

// Uses the steady clock, so an adjustment of the system time cannot distort a measured span.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int skills = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int files = argc > 2 ? std::atoi(argv[2]) : 20;
  auto work = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-bench-");
  if (!work) {
    fmt::print(stderr, "cannot create a work folder: {}\n", work.error().message);
    return 1;
  }
  const fs::path source = *work / "source";
  for (int i = 0; i < skills; ++i) write_skill(source / fmt::format("skill-{}", i), i, files);

  auto store = persistence::StateStore::open(*work / "store", platform::create_process_host());
  if (!store) {
    fmt::print(stderr, "cannot open the store: {}\n", store.error().text());
    return 1;
  }
  // One repository over the store serves the provider index, the lifecycle and the decisions, so
  // the candidates that add_source records are the ones the batch looks up.
  auto repository = std::make_shared<persistence::StateStoreDiscoveryRepository>(*store);
  auto runtime = std::make_shared<BenchRuntime>(*work / "store");
  const GitLocator git = [] { return std::optional(git_program()); };
  auto library = std::make_shared<lifecycle::ManagedLibraryPort>(*store, git);

  std::vector<ProviderBinding> bindings;
  // The home handed to the providers is a path inside the work folder, not the home of the user
  // running the benchmark.
  for (auto& builtin : source_providers::build_builtin_source_providers(
           *work / "home", std::make_shared<const source_providers::AgentHistoryProviders>(), {},
           {}, {})) {
    bindings.push_back({builtin.component_id, builtin.provider});
  }
  auto index = build_provider_index(std::move(bindings), repository);
  if (!index) {
    fmt::print(stderr, "provider index: {}\n", index.error().message());
    return 1;
  }
  auto lifecycle = std::make_shared<SourceLifecycle>();
  lifecycle->repository = repository;
  lifecycle->library = library;
  lifecycle->source_rows = std::make_shared<persistence::StateStoreSourceRemoval>(*store);
  lifecycle->providers = std::make_shared<const ProviderIndex>(std::move(*index));
  lifecycle->access_guards = runtime;
  auto decisions = std::make_shared<DecisionContext>();
  decisions->candidates = repository;
  decisions->library = library;
  decisions->content = std::make_shared<ProviderCandidateContentReader>(lifecycle);
  decisions->managed_skills = std::make_shared<lifecycle::StoreManagedSkillQuery>(*store);
  DiscoveryService service(DiscoveryServicePorts{
      lifecycle, decisions, std::make_shared<persistence::StateStoreSourceOperationLog>(*store),
      std::make_shared<persistence::StateStoreCoordinator>(
          *store, lifecycle::recovery::default_entry_scope_builder()),
      runtime, std::make_shared<NoEvents>()});

  CancellationFlag token;
  auto added = service.add_source("local-directory", {{"path", source.string()}}, token, 5);
  if (!added) {
    fmt::print(stderr, "add source: {}\n", added.error().error.message());
    return 1;
  }
  auto listed = repository->list_present_sources();
  std::vector<DecisionChange> changes;
  // Builds the whole request before the clock starts, one change per listed item.
  for (const auto& item : listed->front().items) changes.push_back({item.id, Decision::managed});

  const auto started = std::chrono::steady_clock::now();
  auto managed = service.set_discovery_decisions(changes, std::nullopt);
  // Taken before the result is examined, so checking and reporting stay out of the figure.
  const double batch = seconds_since(started);
  // A batch that answers for fewer items than asked also counts as failed, since its time would
  // cover less work than the reference. The message is chosen by case because error() may only be
  // read when there is no value.
  if (!managed || managed->size() != changes.size()) {
    fmt::print(stderr, "decision batch failed: {}\n",
               managed ? "short" : managed.error().message());
    return 1;
  }

  // The target folder does not exist yet, so cp makes it the copy itself instead of nesting the
  // source inside it. The identity given with -c lets the commit work without any user
  // configuration, and && stops at the first failing step.
  const std::string reference_command = fmt::format(
      "cp -r '{0}' '{1}' && cd '{1}' && git init -q && git add -A && "
      "git -c user.name=bench -c user.email=bench@invalid commit -q -m skills",
      source.string(), (*work / "reference").string());
  const auto reference_started = std::chrono::steady_clock::now();
  // Waits for the shell to finish, so the reference time also includes starting the shell and git
  // init.
  const int status = std::system(reference_command.c_str());
  const double reference = seconds_since(reference_started);
  if (status != 0) {
    fmt::print(stderr, "reference command failed\n");
    return 1;
  }

  // A ratio above 1 means the batch was slower: 3.0 s against 1.5 s prints 2.00. The candidate
  // count is the number of changes sent, not the command-line argument.
  fmt::print(
      "{} candidates of {} files: decision batch {:.2f} s, cp -r + git add -A && commit "
      "{:.2f} s, ratio {:.2f}\n",
      changes.size(), files, batch, reference, batch / reference);
  (void)platform::remove_tree(*work);
  return 0;
}
