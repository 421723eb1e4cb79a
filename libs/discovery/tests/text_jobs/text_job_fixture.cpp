/*
 * Runs agent text jobs against a shell script that takes the place of the real agent program, with
 * tests and script talking through files in one jobs folder. Instructions go in as small files,
 * and what each run received comes back out as files that are listed and sorted. The fixture
 * builds the translation and description services over one shared store, runner and event
 * recorder, then polls stored operation records until their items settle. For tests with two
 * processes, a parent writes a spec folder, starts this binary again on one disabled test, and
 * waits for a ready file before going on.
 */
#include "text_job_fixture.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

// The runtime assembly joins the runner's invocation interface to each agent extension; these
// tests join them the same way as the subagent tests do.
#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/persistence/descriptions/candidate_translation_store.hpp"
#include "corvane/source_providers/builtin_providers.hpp"

namespace corvane::discovery::testing {
namespace {

namespace fs = std::filesystem;
namespace er = corvane::extension_runtime;

// Carries the path of the spec folder to the second process; its absence is how the owner test
// knows to skip itself.
constexpr const char* k_owner_variable = "CORVANE_DISCOVERY_TEST_DESCRIPTION_OWNER";
// Must stay equal to the suite and test name of the TEST at the end, because it is used as the
// filter for the second process. A mismatch would run no test there, and no ready file would
// appear.
constexpr const char* k_owner_test = "DescriptionOwnerProcess.DISABLED_OwnsOneOperation";

// A missing file reads as an empty string. FileClock::now relies on that for a clock that was not
// set yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Written whole under a temporary name, so a reader in another process never sees half of it.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The partial file lies in the same folder as its target, so the rename stays within one file
  // system and replaces the old file in one step.
  const fs::path partial = path.string() + ".partial";
  // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
  // and the file closed before the rename.
  std::ofstream(partial, std::ios::binary | std::ios::trunc) << bytes;
  fs::rename(partial, path);
}

// Picks the files by extension, so prompts still being received under ".stdin" are left out of a
// ".prompt" listing.
std::vector<std::string> read_runs(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  // With an error code the iterator does not throw: a folder that cannot be opened gives an empty
  // list.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().extension() == extension) files.push_back(entry.path());
  }
  // Directory order is unspecified. Names start with the script's process id, so the sorted order
  // is repeatable but is not the order in which the runs started.
  std::sort(files.begin(), files.end());
  std::vector<std::string> contents;
  for (const fs::path& file : files) contents.push_back(read_file(file));
  return contents;
}

std::string quoted_json(const std::string& text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// The fake Claude Code: answers the version and compatibility probes, and runs a job as told.
std::string fake_claude(const fs::path& jobs) {
  // The arguments are written before the input is renamed to ".prompt", so a run that shows up in
  // prompts() already has its complete argument list. The output and exit code are read after the
  // pause and the hold, which lets a test change the answer of a run it is holding. Tools are
  // called by absolute path and so do not depend on PATH.
  std::string script = R"sh(#!/bin/sh
case "$1" in
  --version) echo '2.1.300 (Claude Code)' ;;
  --help) echo 'Usage: claude [--output-format FORMAT] [--no-session-persistence]' ;;
  -p) run="{jobs}/runs/$$-$(/bin/date +%s%N)"
    /bin/cat > "$run.stdin"
    printf '%s\n' "$@" > "$run.args"
    /bin/mv "$run.stdin" "$run.prompt"
    /bin/sleep "$(/bin/cat '{jobs}/pause')"
    while [ -f '{jobs}/hold' ]; do /bin/sleep 0.02; done
    if /bin/grep -q SLOW "$run.prompt"; then /bin/sleep 60; fi
    /bin/cat '{jobs}/output'
    exit "$(/bin/cat '{jobs}/exit')" ;;
  *) exit 0 ;;
esac
)sh";
  // Replaces each six-character placeholder and goes on searching from the same place, until none
  // is left.
  for (auto at = script.find("{jobs}"); at != std::string::npos; at = script.find("{jobs}", at)) {
    script.replace(at, 6, jobs.string());
  }
  return script;
}

}  // namespace

// ---- FileClock ----

std::chrono::system_clock::time_point FileClock::now() const {
  const std::string text = read_file(file_);
  // The file holds plain decimal milliseconds, so "1750000000000" is k_start_ms; an empty or
  // missing file is the epoch.
  const std::int64_t millis = text.empty() ? 0 : std::stoll(text);
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
}

// Goes through write_file, so the other process reads either the old time or the new one, not a
// truncated number that would look like a jump back.
void FileClock::set(std::int64_t unix_millis) const {
  write_file(file_, std::to_string(unix_millis));
}

// ---- RecordingDescriptionEvents ----

void RecordingDescriptionEvents::emit_description_translation_invalidated(
    std::string_view operation_id, std::string_view item_id) {
  std::lock_guard lock(mutex_);
  // The views are copied into strings here, since they need not outlive the call.
  events_.emplace_back(operation_id, item_id);
}

std::vector<std::pair<std::string, std::string>> RecordingDescriptionEvents::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t RecordingDescriptionEvents::count(const std::string& operation_id,
                                              const std::string& item_id) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count(events_.begin(), events_.end(), std::pair(operation_id, item_id)));
}

// Each poll takes the lock anew, so events can still arrive while waiting. The final count may
// exceed `expected`, which lets an equality check catch surplus events too.
std::size_t RecordingDescriptionEvents::count_reaching(const std::string& operation_id,
                                                       const std::string& item_id,
                                                       std::size_t expected) const {
  eventually([&] { return count(operation_id, item_id) >= expected; }, std::chrono::seconds(10));
  return count(operation_id, item_id);
}

// ---- AgentWorld ----

AgentWorld::AgentWorld(fs::path root, bool install)
    : root_(std::move(root)), bin_(root_ / "bin"), jobs_(root_ / "jobs") {
  const fs::path home = root_ / "home";
  // A process that attaches must leave these files alone: writing them again would reset the
  // answer and the pause that the test has already chosen.
  if (install) {
    fs::create_directories(home);
    fs::create_directories(jobs_ / "runs");
    write_file(bin_ / "claude", fake_claude(jobs_));
    ::chmod((bin_ / "claude").c_str(), 0755);
    // The script reads the output, exit and pause files in each run, so all three have to exist
    // before the first one.
    answer("Translated");
    pause(0);
  }
  // Any failure returns early and leaves fewer than four agents, which is what loaded() reports as
  // false.
  for (const std::string agent : {"claude-code", "codex", "opencode", "openclaw"}) {
    const std::string extension_id = "agent." + agent;
    auto text = er::bundled_manifest_text(agent);
    auto wasm = er::adapter::program_bundled_wasm(extension_id);
    if (!text || !wasm || wasm->empty()) return;
    auto manifest = er::parse_extension_manifest(*text);
    if (!manifest) return;
    auto loaded = er::adapter::load_agent_extension(*manifest, *wasm, home,
                                                    er::permission_set_from_manifest(*manifest));
    // The engine's fixture stands in for guests that were not built, under another identity.
    if (!loaded || loaded->identity().agent_id != agent) return;
    agents_.push_back(std::make_shared<er::adapter::ExtensionAgent>(std::move(*loaded)));
    // Asks the stored agent for its candidates, because `loaded` has been moved from by now.
    targets_.push_back({agent, agents_.back()->cli_candidates()});
  }
}

// Builds a fresh detector and runner per call, so services made separately do not share one runner
// or its `limit`.
std::shared_ptr<agent_detection::AgentRunner> AgentWorld::runner(std::size_t limit) const {
  auto detector = std::make_shared<agent_detection::ProbingAgentDetector>(
      root_ / "home", targets_, host_,
      agent_detection::EnvironmentView::fixed({{"PATH", bin_.string()}}));
  // Copies the pointers into a vector of the provider interface, as a vector of the concrete type
  // does not convert to it.
  const std::vector<std::shared_ptr<const base::AgentInvocationProvider>> providers(agents_.begin(),
                                                                                    agents_.end());
  auto runner = agent_detection::build_agent_runner(providers, detector, host_, limit);
  if (!runner) {
    ADD_FAILURE() << "no runner";
    return nullptr;
  }
  return *runner;
}

// answer("Translated") makes the script print {"is_error":false,"result":"Translated"} and exit
// with 0. The text is escaped first, so quotes and line breaks in it keep the JSON valid.
void AgentWorld::answer(const std::string& result) const {
  print(R"({"is_error":false,"result":)" + quoted_json(result) + "}");
}

// Output and exit code are two files replaced one after the other, so set them before a run starts
// or while it is held.
void AgentWorld::print(const std::string& bytes, int exit_code) const {
  write_file(jobs_ / "output", bytes);
  write_file(jobs_ / "exit", std::to_string(exit_code));
}

void AgentWorld::pause(int seconds) const { write_file(jobs_ / "pause", std::to_string(seconds)); }

// What counts is whether the file exists, not what it contains. Held runs look for it every 20 ms,
// and letting go without a hold does nothing.
void AgentWorld::hold(bool held) const {
  if (held) {
    write_file(jobs_ / "hold", "");
  } else {
    std::filesystem::remove(jobs_ / "hold");
  }
}

// A run is listed as soon as its prompt has been received, even while it is paused or held, so the
// length counts runs begun rather than runs ended.
std::vector<std::string> AgentWorld::prompts() const {
  return read_runs(jobs_ / "runs", ".prompt");
}

std::vector<std::string> AgentWorld::argument_lists() const {
  return read_runs(jobs_ / "runs", ".args");
}

// ---- TextJobTest ----

void TextJobTest::SetUp() {
  agents_ = std::make_unique<AgentWorld>(work_.path() / "agents", true);
  // The skip returns from this function alone; a derived SetUp goes on and has to check
  // IsSkipped() itself.
  if (!agents_->loaded()) GTEST_SKIP() << "the built-in agent components were not built";
}

DescriptionJobTiming TextJobTest::quick_timing() {
  DescriptionJobTiming timing;
  timing.wake_interval = std::chrono::milliseconds(5);
  return timing;
}

std::string TextJobTest::seed_candidates(const std::string& key,
                                         const std::vector<SeededCandidate>& items,
                                         const std::string& revision,
                                         const std::string& provider_id) {
  std::vector<std::string> paths;
  for (const SeededCandidate& item : items) paths.push_back(item.path);
  ProviderSourceRecord record = provider_record(key, paths, revision);
  std::vector<std::pair<std::string, std::string>> blanks;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& description = items[i].description;
    // Blank descriptions are set aside and written with SQL after seeding. For example " \t\n"
    // trims to nothing and takes that way, while "Far away" goes into the record.
    if (description && base::trim_unicode_white_space(*description).empty()) {
      blanks.emplace_back(items[i].path, *description);
    } else {
      record.candidates[i].description = description;
    }
  }
  const std::string id = seed_source(provider_id, record);
  // Both source and path are needed to hit one row, since two sources may each have a
  // "skills/blank". The values are pasted into the SQL text, so paths must not contain a single
  // quote.
  for (const auto& [path, blank] : blanks) {
    exec("UPDATE items SET description = '" + blank + "' WHERE source_id = '" + id +
         "' AND relative_path = '" + path + "'");
  }
  return id;
}

// A source that is not present gives an empty list rather than a failure, so callers should check
// the size before indexing.
std::vector<std::string> TextJobTest::item_ids(const std::string& source_id) {
  std::vector<std::string> ids;
  if (auto source = present_source(source_id)) {
    for (const auto& item : source->items) ids.push_back(item.id);
  }
  return ids;
}

// The store and `events_` are shared by all services built in one test, so events of several
// services add up in the same recorder.
DescriptionTranslations TextJobTest::translations(const base::Clock& clock,
                                                  DescriptionJobTiming timing,
                                                  std::size_t runner_limit) {
  auto built = DescriptionTranslations::create(
      parts_->repository, parts_->repository,
      std::make_shared<persistence::StateStoreTranslationStore>(parts_->store),
      agents_->runner(runner_limit), events_, clock, timing);
  if (!built) {
    ADD_FAILURE() << built.error();
    // There is no service to return at this point, so the whole test binary ends here.
    std::abort();
  }
  return std::move(*built);
}

SourceDescriptions TextJobTest::source_descriptions(
    const base::Clock& clock, std::vector<std::shared_ptr<const SourceProvider>> providers,
    DescriptionJobTiming timing) {
  auto bindings = builtin_bindings(home_.path());
  // The test's providers are added after the built-in ones, and all of them go into the same
  // index.
  for (auto& provider : providers) bindings.push_back(bind(std::move(provider)));
  auto index = build_provider_index(std::move(bindings), parts_->repository);
  if (!index) {
    ADD_FAILURE() << index.error().message();
    std::abort();
  }
  auto lifecycle = std::make_shared<SourceLifecycle>();
  lifecycle->repository = parts_->repository;
  lifecycle->library = parts_->library;
  lifecycle->source_rows = std::make_shared<persistence::StateStoreSourceRemoval>(parts_->store);
  lifecycle->providers = std::make_shared<const ProviderIndex>(std::move(*index));
  lifecycle->access_guards = parts_->runtime;
  auto built = SourceDescriptions::create(
      lifecycle, parts_->repository, parts_->repository,
      std::make_shared<persistence::StateStoreSourceDescriptionStore>(parts_->store),
      agents_->runner(), events_, clock, timing);
  if (!built) {
    ADD_FAILURE() << built.error();
    std::abort();
  }
  return std::move(*built);
}

// An operation that is not stored yet counts as unfinished and is polled again. If time runs out,
// the failure is recorded and the last record seen is returned, or an empty one if there was none,
// so its items may be missing.
DescriptionTranslationOperation TextJobTest::finished(const DescriptionJobService& jobs,
                                                      const std::string& operation_id) {
  std::optional<DescriptionTranslationOperation> record;
  const bool done = eventually([&] {
    auto stored = jobs.operation_status(operation_id);
    if (!stored || !*stored) return false;
    record = **stored;
    return std::ranges::none_of(record->items, [](const DescriptionTranslationItem& item) {
      return persistence::is_open(item.state);
    });
  });
  EXPECT_TRUE(done) << "operation " << operation_id << " did not finish";
  return record.value_or(DescriptionTranslationOperation{});
}

// Reads the store once without waiting. For an unknown item it records a failure and returns
// `queued` as a filler value.
std::pair<TranslationItemState, std::optional<std::string>> TextJobTest::item_state(
    const DescriptionJobService& jobs, const std::string& operation_id,
    const std::string& item_id) {
  auto stored = jobs.operation_status(operation_id);
  if (stored && *stored) {
    for (const auto& item : (*stored)->items) {
      if (item.item_id == item_id) return {item.state, item.error_code};
    }
  }
  ADD_FAILURE() << "no item " << item_id << " in " << operation_id;
  return {TranslationItemState::queued, std::nullopt};
}

// The table is a parameter because other kinds of operation keep their leases elsewhere; its name
// goes straight into the SQL text.
std::int64_t TextJobTest::lease_until(const std::string& operation_id, const std::string& table) {
  return count("SELECT lease_until_ms FROM " + table + " WHERE id = '" + operation_id + "'");
}

std::vector<std::string> items_of(const DescriptionTranslationOperation& operation) {
  std::vector<std::string> ids;
  for (const auto& item : operation.items) ids.push_back(item.item_id);
  return ids;
}

// ---- OwnerProcess ----

OwnerProcess::OwnerProcess(const fs::path& store_root, const AgentWorld& agents,
                           const fs::path& clock_file, const std::string& operation_id,
                           const std::vector<std::string>& item_ids)
    : spec_(agents.root() / ("owner-" + operation_id)) {
  std::string items;
  // Each id ends with a line break, so getline in the other process gives back exactly these ids
  // without an empty one at the end.
  for (const std::string& id : item_ids) items += id + "\n";
  write_file(spec_ / "store", store_root.string());
  write_file(spec_ / "agents", agents.root().string());
  write_file(spec_ / "clock", clock_file.string());
  write_file(spec_ / "operation", operation_id);
  write_file(spec_ / "items", items);
  // Started after the spec files are complete, because the child reads them right away. The extra
  // flag is needed for gtest to run a test whose name begins with DISABLED_.
  child_ = std::make_unique<corvane::test_support::HelperChild>(
      k_owner_variable, spec_.string(),
      std::vector<std::string>{"--gtest_also_run_disabled_tests",
                               std::string("--gtest_filter=") + k_owner_test});
  if (!child_->started()) return;
  const fs::path ready = spec_ / "ready";
  // Returning here leaves pid_ at -1, so started() is false.
  if (!eventually([&] { return fs::exists(ready); }, std::chrono::seconds(60))) return;
  std::istringstream lines(read_file(ready));
  int pid = -1;
  std::string outcome;
  // "4711 started" gives pid 4711; after any other word, the error code is reported and pid_ stays
  // at -1.
  lines >> pid >> outcome;
  if (outcome == "started")
    pid_ = pid;
  else
    ADD_FAILURE() << "the owner process could not start the operation: " << outcome;
}

OwnerProcess::~OwnerProcess() { kill(); }

void OwnerProcess::kill() {
  // Makes a second call harmless, such as the destructor's after kill() or release(). It also
  // keeps -1 away from ::kill, where it would address every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  child_->wait_exit(std::chrono::seconds(10));
  pid_ = -1;
}

int OwnerProcess::release() {
  child_->release();
  const int status = child_->wait_exit(std::chrono::seconds(60));
  // The process has been waited for, so its id may be given to another one; forgetting it keeps
  // the destructor from signalling that.
  pid_ = -1;
  return status;
}

namespace {

// The owner's side of OwnerProcess: skipped in the ordinary run of the tests.
TEST(DescriptionOwnerProcess, DISABLED_OwnsOneOperation) {
  const char* spec_text = std::getenv(k_owner_variable);
  if (spec_text == nullptr) GTEST_SKIP() << "runs only as the owner process of another test";
  const fs::path spec(spec_text);
  std::vector<std::string> item_ids;
  std::istringstream lines(read_file(spec / "items"));
  for (std::string line; std::getline(lines, line);) item_ids.push_back(line);

  auto store =
      persistence::StateStore::open(read_file(spec / "store"), platform::create_process_host());
  ASSERT_TRUE(store.has_value()) << store.error();
  auto repository = std::make_shared<persistence::StateStoreDiscoveryRepository>(*store);
  // Attaches to the folder the parent has set up, so both processes use the same script, answers
  // and holds.
  AgentWorld agents(read_file(spec / "agents"), false);
  ASSERT_TRUE(agents.loaded());
  FileClock clock(read_file(spec / "clock"));
  DescriptionJobTiming timing;
  timing.wake_interval = std::chrono::milliseconds(5);
  // No event sink is passed, so the parent's recorder sees nothing of what this process does.
  auto translations = DescriptionTranslations::create(
      repository, repository, std::make_shared<persistence::StateStoreTranslationStore>(*store),
      agents.runner(), nullptr, clock, timing);
  ASSERT_TRUE(translations.has_value());
  auto started = translations->start_description_translation(read_file(spec / "operation"),
                                                             item_ids, "zh-CN", "claude-code", {});
  // Written after the start was answered: once the parent sees this file, the start has been
  // decided. An assertion failing earlier leaves it unwritten, and the parent then reports
  // started() as false.
  write_file(spec / "ready",
             std::to_string(::getpid()) + " " +
                 (started ? std::string("started")
                          : std::string(description_job_error_code(started.error()))));
  // Keeps `translations` alive, and with it the work on the operation, until the parent lets go or
  // a minute has passed.
  corvane::test_support::wait_for_release(std::chrono::seconds(60));
}

}  // namespace
}  // namespace corvane::discovery::testing
