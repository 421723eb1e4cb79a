/*
 * Assembles a discovery service over a real store in a temporary folder and lets tests feed it and
 * look behind it. The test's constructor creates the parts; build then joins them with the
 * built-in and extra providers into a service. Building again replaces the service but keeps the
 * parts, so stored sources, recorded events and the runtime carry over. The query helpers read the
 * store directly and work without a service, while add_folder goes through it and needs build
 * first.
 */
#include "discovery_fixture.hpp"

#include <unistd.h>

#include <thread>

#include "corvane/discovery/records/stored_source_record.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/journal/mutation_coordinator.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/source_providers/builtin_providers.hpp"

namespace corvane::discovery::testing {

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable buffer. The result is made
  // canonical because the system's temporary folder may be a link, and paths resolved elsewhere
  // would then not compare equal.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-dy-XXXXXX").string();
  path_ = std::filesystem::canonical(::mkdtemp(pattern.data()));
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code is used because a destructor must not throw; a folder that
  // cannot be removed is left behind.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary, so it is closed at the end of this statement and the bytes can be
  // read once the path is returned.
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

std::filesystem::path TempDir::skill(const std::string& relative, const std::string& name,
                                     const std::string& description) const {
  // Name and description go into the front matter as they are, unquoted, so text with a meaning in
  // YAML changes what is parsed.
  write(relative + "/SKILL.md",
        "---\nname: " + name + "\ndescription: " + description + "\n---\nBody\n");
  write(relative + "/notes.txt", "notes\n");
  return path_ / relative;
}

void RecordingEventSink::publish_status(const SourceOperationRecord& record) {
  std::lock_guard lock(mutex_);
  statuses_.push_back(record);
}

void RecordingEventSink::publish_preview(const PreviewEvent& event) {
  std::function<void(const PreviewEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    previews_.push_back(event);
    // The hook is copied under the lock and called after it is dropped. The mutex is not
    // recursive, so a hook that calls previews() or on_preview() would otherwise block itself.
    hook = hook_;
  }
  if (hook) hook(event);
}

std::vector<SourceOperationRecord> RecordingEventSink::statuses() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so a test can walk through it while other threads go on publishing.
  return statuses_;
}

std::vector<PreviewEvent> RecordingEventSink::previews() const {
  std::lock_guard lock(mutex_);
  return previews_;
}

// Counts for previews published afterwards; a call that has already copied the earlier hook still
// runs that one.
void RecordingEventSink::on_preview(std::function<void(const PreviewEvent&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

base::MessageResult<void> RecordingOpener::open(std::string_view target) {
  // Recorded before the failure is returned, so refused attempts show up in the list too.
  opened.emplace_back(target);
  if (failure_) return std::unexpected(*failure_);
  return {};
}

namespace {

persistence::StateStore open_store(const std::filesystem::path& root) {
  auto store = persistence::StateStore::open(root, platform::create_process_host());
  if (!store) {
    ADD_FAILURE() << store.error();
    // There is no store to return and the caller is a member initialiser, so the run ends here
    // once the error has been reported.
    std::abort();
  }
  return std::move(*store);
}

}  // namespace

std::filesystem::path git_program() {
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    // Walks the entries from left to right. With "/a:/b" the colon is at 2, so "/a/git" is tried
    // first; removing 3 characters leaves "/b", where no colon is found and the whole rest becomes
    // the last entry.
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::filesystem::path candidate =
          std::filesystem::path(std::string(rest.substr(0, colon))) / "git";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      // Needed for the last entry: npos + 1 wraps to 0, so nothing would be removed and the loop
      // would not end.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return "/usr/bin/git";
}

// The store comes first because the other parts are built over it; members are initialised in the
// order the struct declares them. The Git locator has its default by the time the body runs, so
// use_library can pass it on.
DiscoveryParts::DiscoveryParts(const std::filesystem::path& root)
    : store(open_store(root)),
      repository(std::make_shared<persistence::StateStoreDiscoveryRepository>(store)),
      runtime(std::make_shared<FileSourceOperationRuntime>(root)),
      events(std::make_shared<RecordingEventSink>()) {
  use_library(std::make_shared<persistence::StateStoreLibraryRepository>(store),
              persistence::state_store_artifact_store(store));
}

// Replaces the library port as well, so a decorator has to be put into library after this call. A
// service built earlier keeps the port it was given.
void DiscoveryParts::use_library(std::shared_ptr<persistence::LibraryRepository> repository,
                                 std::shared_ptr<persistence::ArtifactStore> artifact_store) {
  library_repository = std::move(repository);
  artifacts = std::move(artifact_store);
  managed_library =
      std::make_shared<lifecycle::ManagedLibraryPort>(store, library_repository, artifacts, git);
  library = managed_library;
}

// Makes a new lifecycle and decision context on each call, around the shared parts. When the
// provider index cannot be built, the failure is recorded and the result is null.
std::unique_ptr<DiscoveryService> DiscoveryParts::build(
    std::vector<ProviderBinding> bindings, std::shared_ptr<OrphanedSourceRelease> orphans) {
  auto index = build_provider_index(std::move(bindings), repository);
  if (!index) {
    ADD_FAILURE() << index.error().message();
    return nullptr;
  }
  auto lifecycle = std::make_shared<SourceLifecycle>();
  lifecycle->repository = repository;
  lifecycle->library = library;
  lifecycle->source_rows = std::make_shared<persistence::StateStoreSourceRemoval>(store);
  lifecycle->providers = std::make_shared<const ProviderIndex>(std::move(*index));
  // The same runtime also goes into the ports below, so provider locks and running operations work
  // on one directory.
  lifecycle->access_guards = runtime;
  lifecycle->orphaned_sources = std::move(orphans);
  auto decisions = std::make_shared<DecisionContext>();
  decisions->candidates = repository;
  decisions->library = library;
  // The reader shares this lifecycle with the service and therefore sees the same providers and
  // repository.
  decisions->content = std::make_shared<ProviderCandidateContentReader>(lifecycle);
  decisions->managed_skills =
      managed_skills ? managed_skills : std::make_shared<lifecycle::StoreManagedSkillQuery>(store);
  DiscoveryServicePorts ports{lifecycle,
                              decisions,
                              std::make_shared<persistence::StateStoreSourceOperationLog>(store),
                              std::make_shared<persistence::StateStoreCoordinator>(
                                  store, lifecycle::recovery::default_entry_scope_builder()),
                              runtime,
                              events};
  return std::make_unique<DiscoveryService>(std::move(ports));
}

std::vector<ProviderBinding> builtin_bindings(const std::filesystem::path& home) {
  std::vector<ProviderBinding> bindings;
  for (auto& builtin : source_providers::build_builtin_source_providers(
           home, std::make_shared<const source_providers::AgentHistoryProviders>(), {}, {}, {})) {
    // The provider is swapped while its component id is kept, so the index finds the addable one
    // under the usual key.
    if (builtin.component_id == source_providers::k_local_directory_component_id) {
      builtin.provider = std::make_shared<const AddableLocalDirectory>(home);
    }
    bindings.push_back({builtin.component_id, builtin.provider});
  }
  return bindings;
}

ProviderBinding bind(std::shared_ptr<const SourceProvider> provider) {
  // Relies on braces evaluating from left to right: the id is read from the provider before the
  // pointer is moved away.
  return {std::string(k_provider_binding_prefix) + provider->descriptor().id, std::move(provider)};
}

// The root folder is declared before the parts and thus exists when the store opens in it. On
// teardown the order is reversed, so service and store are gone before the folders are deleted.
DiscoveryTest::DiscoveryTest() : parts_(std::make_unique<DiscoveryParts>(root_.path())) {}

void DiscoveryTest::build(std::vector<std::shared_ptr<const SourceProvider>> extra,
                          std::shared_ptr<OrphanedSourceRelease> orphans) {
  auto bindings = builtin_bindings(home_.path());
  for (auto& provider : extra) bindings.push_back(bind(std::move(provider)));
  // The previous service, if there is one, lives until the new one is complete and is destroyed by
  // this assignment.
  service_ = parts_->build(std::move(bindings), std::move(orphans));
  ASSERT_NE(service_, nullptr);
}

std::vector<persistence::StoredSource> DiscoveryTest::present_sources() {
  auto sources = parts_->repository->list_present_sources();
  EXPECT_TRUE(sources.has_value()) << (sources ? "" : sources.error());
  return sources.value_or(std::vector<persistence::StoredSource>{});
}

std::optional<persistence::StoredSource> DiscoveryTest::present_source(const std::string& id) {
  for (auto& source : present_sources()) {
    if (source.id == id) return source;
  }
  return std::nullopt;
}

std::vector<persistence::SourceOperationRecord> DiscoveryTest::operations() {
  // A log object of its own over the same store, so it sees what the service's log has written.
  persistence::StateStoreSourceOperationLog log(parts_->store);
  auto records = log.list_source_operations();
  EXPECT_TRUE(records.has_value());
  return records.value_or(std::vector<persistence::SourceOperationRecord>{});
}

void DiscoveryTest::exec(const std::string& sql) {
  auto guard = parts_->store.lock_connection();
  ASSERT_TRUE(guard.has_value());
  auto done = guard->connection().execute(sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
}

std::int64_t DiscoveryTest::count(const std::string& sql) {
  auto guard = parts_->store.lock_connection();
  EXPECT_TRUE(guard.has_value());
  auto value = guard->connection().query_row(sql, persistence::read_first_column<std::int64_t>);
  EXPECT_TRUE(value.has_value()) << sql;
  // -1 marks a failed query, so it cannot be mistaken for a count of zero.
  return value.value_or(-1);
}

std::string DiscoveryTest::text(const std::string& sql) {
  auto guard = parts_->store.lock_connection();
  EXPECT_TRUE(guard.has_value());
  auto value = guard->connection().query_optional(sql, persistence::read_first_column<std::string>);
  EXPECT_TRUE(value.has_value()) << sql;
  return value && *value ? **value : std::string("<none>");
}

std::string DiscoveryTest::add_folder(const std::filesystem::path& folder) {
  auto added = service().add_source("local-directory", {{"path", folder.string()}}, token_, 2);
  EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().error.message());
  // A failed add has been recorded above and gives an empty id.
  return added.value_or(std::string());
}

// Bypasses the service, so it works before build and for provider ids that no provider is bound
// to. The scripted descriptor serves to validate the record, and that step also yields the id.
std::string DiscoveryTest::seed_source(const std::string& provider_id,
                                       const ProviderSourceRecord& record) {
  auto stored = validate_provider_record(scripted_descriptor(provider_id), record);
  EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error().message());
  if (!stored) return {};
  auto saved = parts_->repository->save_source_refresh({*stored}, {});
  EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error());
  return stored->id;
}

// The predicate is checked before the clock, so it runs at least once even with a limit of zero.
// Its own running time is not limited.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace corvane::discovery::testing
