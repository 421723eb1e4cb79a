// The discovery service over real parts: a fresh state store in a temporary folder, the store's
// own discovery repository, operation log, coordinator, source-row removal and library
// repository, the file-backed runtime in the store root, a recording event sink, and the
// built-in providers (the local-directory one addable through a "path" form) plus whatever
// scripted providers a test adds.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/discovery/service/discovery_service.hpp"
#include "corvane/lifecycle/ports/managed_library_port.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"
#include "file_operation_runtime.hpp"
#include "test_providers.hpp"

namespace corvane::discovery::testing {

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path write(const std::string& relative, const std::string& bytes) const;
  // A skill folder: a SKILL.md naming `name` with `description`, and one more file.
  std::filesystem::path skill(const std::string& relative, const std::string& name,
                              const std::string& description = "A skill") const;

 private:
  std::filesystem::path path_;
};

// Records every event; a test may hook the previews (called on the provider's thread, outside
// the service's locks).
class RecordingEventSink final : public DiscoveryEventSink {
 public:
  void publish_status(const SourceOperationRecord& record) override;
  void publish_preview(const PreviewEvent& event) override;

  std::vector<SourceOperationRecord> statuses() const;
  std::vector<PreviewEvent> previews() const;
  void on_preview(std::function<void(const PreviewEvent&)> hook);

 private:
  mutable std::mutex mutex_;
  std::vector<SourceOperationRecord> statuses_;
  std::vector<PreviewEvent> previews_;
  std::function<void(const PreviewEvent&)> hook_;
};

class RecordingOpener final : public OpenerPort {
 public:
  explicit RecordingOpener(std::optional<std::string> failure = std::nullopt)
      : failure_(std::move(failure)) {}
  base::MessageResult<void> open(std::string_view target) override;
  std::vector<std::string> opened;

 private:
  std::optional<std::string> failure_;
};

// The Git program on PATH (else /usr/bin/git).
std::filesystem::path git_program();

// The parts of a discovery service over one store root; a second process builds its own.
struct DiscoveryParts {
  explicit DiscoveryParts(const std::filesystem::path& root);

  persistence::StateStore store;
  std::shared_ptr<persistence::StateStoreDiscoveryRepository> repository;
  std::shared_ptr<FileSourceOperationRuntime> runtime;
  std::shared_ptr<RecordingEventSink> events;
  // The store's library repository and artifact store, the running system's port over them
  // (the lifecycle's ingests, releases, removals and content changes), and the port the service
  // is built with: that one, unless a test decorates it.
  std::shared_ptr<persistence::LibraryRepository> library_repository;
  std::shared_ptr<persistence::ArtifactStore> artifacts;
  std::shared_ptr<lifecycle::ManagedLibraryPort> managed_library;
  std::shared_ptr<LibraryPort> library;
  GitLocator git = [] { return std::optional(git_program()); };
  // The preview's removal impact; the store's unless a test sets its own before build.
  std::shared_ptr<const ManagedSkillQuery> managed_skills;

  // Rebuilds the library port over these (for a test that decorates them or changes the Git
  // program or the active agents); call before build.
  void use_library(std::shared_ptr<persistence::LibraryRepository> repository,
                   std::shared_ptr<persistence::ArtifactStore> artifact_store);

  // The service over these parts and `bindings`; library defaults to the store's.
  std::unique_ptr<DiscoveryService> build(std::vector<ProviderBinding> bindings,
                                          std::shared_ptr<OrphanedSourceRelease> orphans = nullptr);
};

// The three built-in providers under their registry keys, local-directory made addable.
std::vector<ProviderBinding> builtin_bindings(const std::filesystem::path& home);
ProviderBinding bind(std::shared_ptr<const SourceProvider> provider);

class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest();

  // Builds the service over the built-in providers and `extra`.
  void build(std::vector<std::shared_ptr<const SourceProvider>> extra = {},
             std::shared_ptr<OrphanedSourceRelease> orphans = nullptr);
  DiscoveryService& service() { return *service_; }

  std::vector<persistence::StoredSource> present_sources();
  std::optional<persistence::StoredSource> present_source(const std::string& id);
  std::vector<persistence::SourceOperationRecord> operations();
  // Runs `sql` on the store's connection.
  void exec(const std::string& sql);
  std::int64_t count(const std::string& sql);
  std::string text(const std::string& sql);

  // Adds a folder through the local-directory provider; the new source id.
  std::string add_folder(const std::filesystem::path& folder);
  // Stores the record as a present source of the provider, as a refresh would; its id.
  std::string seed_source(const std::string& provider_id, const ProviderSourceRecord& record);

  TempDir root_;
  TempDir home_;
  TempDir work_;
  std::unique_ptr<DiscoveryParts> parts_;
  std::unique_ptr<DiscoveryService> service_;
  CancellationFlag token_;
};

// Whether `predicate` became true within `limit`, checked every few milliseconds.
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace corvane::discovery::testing
