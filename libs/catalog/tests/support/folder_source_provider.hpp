// A source provider over real folders, as a local-directory source is: a saved source's locator
// is a folder and each member a skill folder below it. The check hashes the member's files as
// they are now, the read returns them. A test sets the revision the provider reports, makes the
// next checks fail or answer without a hash, or has the reads serve other bytes than the check
// saw; it can also run a hook inside the check (to cancel, or to change the store meanwhile).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "corvane/catalog/sources/discovery_source_access.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/skill_folder_reader.hpp"
#include "corvane/source_providers/source_provider.hpp"
#include "fake_source_provider.hpp"

namespace corvane::catalog::testing {

// Joins a source's locator with a member's relative path and answers check and read from what is
// on disk at that moment. Nothing is carried over from a check to a read, so files edited in
// between show up in the read. Test settings steer the answers: the descriptor, revision, failure,
// bundle name and hook are guarded by mutex_, while the two flags and the counters are atomics.
// The remaining source operations answer with the unsupported error.
class FolderSourceProvider final : public source_providers::SourceProvider {
 public:
  explicit FolderSourceProvider(std::string id) { descriptor_.id = std::move(id); }

  // Changes only what later checks report, not the files. After set_revision("r2") a check gives
  // "r2" in both the source record and the read token, while unchanged files keep their content
  // hash.
  void set_revision(std::string revision) {
    std::lock_guard lock(mutex_);
    revision_ = std::move(revision);
  }
  // Stays in force for every later check until pass_checks clears it. Reads are not affected.
  void fail_checks(std::string code, std::string message) {
    std::lock_guard lock(mutex_);
    check_failure_ = source_providers::SourceProviderError::make(code, message, false);
  }
  void pass_checks() {
    std::lock_guard lock(mutex_);
    check_failure_.reset();
  }
  // The candidate is still reported as present with its name, path and token; only content_hash is
  // left at its default.
  void answer_without_hash(bool without) { without_hash_ = without; }
  void serve_other_bytes(bool other) { other_bytes_ = other; }
  // The name the reads give the bundle instead of the member's.
  void rename_read_bundles(std::string name) {
    // An empty name also replaces the member's, because value_or asks only whether a name was set.
    // No method here unsets it again.
    std::lock_guard lock(mutex_);
    bundle_name_ = std::move(name);
  }
  // The hook receives the flag of the check in progress. Passing an empty function removes the
  // hook, since check tests it before calling.
  void on_check(std::function<void(const source_providers::CancellationFlag&)> hook) {
    std::lock_guard lock(mutex_);
    on_check_ = std::move(hook);
  }
  void set_unavailable(std::string code, std::string message) {
    std::lock_guard lock(mutex_);
    descriptor_.availability = {false, std::move(code), std::move(message)};
  }

  int checks() const { return checks_; }
  int reads() const { return reads_; }

  source_providers::SourceProviderDescriptor descriptor() const override {
    std::lock_guard lock(mutex_);
    return descriptor_;
  }

  source_providers::ProviderResult<source_providers::CandidateCheckOutcome> check(
      const source_providers::CandidateCheckRequest& request,
      const source_providers::CancellationFlag& cancellation) const override {
    // Counted before anything can return, so failed, cancelled and absent checks count too.
    ++checks_;
    // The hook is copied under the lock but called after its release. It may therefore call
    // set_revision or another setter, which would otherwise lock the same non-recursive mutex
    // twice on one thread.
    std::function<void(const source_providers::CancellationFlag&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = on_check_;
      // A set failure wins over the hook: the check returns here and the hook does not run.
      if (check_failure_) return std::unexpected(*check_failure_);
    }
    if (hook) hook(cancellation);
    // Tested after the hook, so a cancellation made inside it ends this same check before any file
    // is read.
    if (cancellation.is_cancelled()) {
      return std::unexpected(content_contracts::cancelled_provider_error());
    }
    source_providers::ProviderSourceRecord source;
    source.provider_key = request.source.provider_key;
    source.name = request.source.name;
    source.locator = request.source.locator;
    {
      // Locked a second time so that a revision set by the hook is already the one this check
      // reports.
      std::lock_guard lock(mutex_);
      source.revision = revision_;
    }
    // For locator "/src" and relative path "a" this is "/src/a". An absolute relative path would
    // replace the locator, as path joining does.
    const std::filesystem::path folder =
        std::filesystem::path(request.source.locator) / request.relative_path;
    std::error_code error;
    // With the error code overload a missing folder gives false instead of throwing, and a plain
    // file gives false as well. Both become Absent, which still carries the source with its
    // current revision.
    if (!std::filesystem::is_directory(folder, error)) {
      return source_providers::CandidateCheckOutcome{
          source_providers::CandidateCheckOutcome::Absent{std::move(source), {}}};
    }
    auto bundle = content_contracts::read_skill_content(request.source.locator,
                                                        request.relative_path, "test", "member");
    // The folder exists but its content could not be read. That is an error and not Absent, so a
    // caller does not take the member for removed.
    if (!bundle) {
      return std::unexpected(
          source_providers::SourceProviderError::make("source_io", "member unreadable", true));
    }
    source_providers::ProviderCandidate candidate;
    candidate.name = "member";
    candidate.relative_path = request.relative_path;
    if (!without_hash_) candidate.content_hash = content_contracts::content_hash(*bundle);
    // Built before the return below moves source away, because it copies the revision out of it.
    // The read in this class does not look at the token; it goes by the reference's locator and
    // path.
    json::Object token;
    token.insert_or_assign("path", json::Value(request.relative_path));
    token.insert_or_assign("revision", json::Value(source.revision));
    candidate.read_token = json::Value(std::move(token));
    return source_providers::CandidateCheckOutcome{source_providers::CandidateCheckOutcome::Present{
        std::move(source), std::move(candidate), {}}};
  }

  // Ignores the cancellation flag, the check failure and the hook, so a test can make checks fail
  // while reads go on working.
  source_providers::ProviderResult<source_providers::ContentBundle> read(
      const source_providers::CandidateReference& reference,
      const source_providers::CancellationFlag&) const override {
    ++reads_;
    std::string name;
    {
      std::lock_guard lock(mutex_);
      name = bundle_name_.value_or(reference.name);
    }
    auto bundle = content_contracts::read_skill_content(reference.source.locator,
                                                        reference.relative_path, "test", name);
    if (!bundle) {
      return std::unexpected(
          source_providers::SourceProviderError::make("source_io", "member unreadable", true));
    }
    // Added to the bundle in memory only. For a folder holding just SKILL.md the read returns
    // SKILL.md and EXTRA.md, while a check before or after it still hashes SKILL.md alone.
    if (other_bytes_) bundle->files.push_back({"EXTRA.md", "served after the check", false});
    return std::move(*bundle);
  }

  template <typename T>
  static source_providers::ProviderResult<T> unsupported() {
    // Reuses the other provider's helper so that both give the same code and message.
    return DescriptorOnlySourceProvider::unsupported<T>();
  }
  source_providers::ProviderResult<source_providers::RestoredSourceConfiguration>
  restore_configuration(const source_providers::SourceObject&,
                        const std::optional<std::string>&) const override {
    return unsupported<source_providers::RestoredSourceConfiguration>();
  }
  source_providers::ProviderResult<source_providers::SourceObject> export_configuration(
      const source_providers::SavedSourceRecord&) const override {
    return unsupported<source_providers::SourceObject>();
  }
  source_providers::ProviderResult<source_providers::ProviderSourceRecord> add_with_progress(
      const source_providers::SourceInput&,
      source_providers::SourceOperationContext&) const override {
    return unsupported<source_providers::ProviderSourceRecord>();
  }
  source_providers::ProviderResult<source_providers::AddManyOutcome> add_many(
      const std::vector<source_providers::SourceInput>&,
      source_providers::SourceOperationContext&) const override {
    return unsupported<source_providers::AddManyOutcome>();
  }
  source_providers::ProviderResult<source_providers::RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>&, const std::vector<source_providers::SavedSourceRecord>&,
      source_providers::SourceOperationContext&) const override {
    return unsupported<source_providers::RefreshOutcome>();
  }

 private:
  mutable std::mutex mutex_;
  source_providers::SourceProviderDescriptor descriptor_;
  std::string revision_ = "r1";
  std::optional<source_providers::SourceProviderError> check_failure_;
  std::optional<std::string> bundle_name_;
  std::function<void(const source_providers::CancellationFlag&)> on_check_;
  // Atomic because check and read look at these flags without taking mutex_.
  std::atomic<bool> without_hash_{false};
  std::atomic<bool> other_bytes_{false};
  mutable std::atomic<int> checks_{0};
  mutable std::atomic<int> reads_{0};
};

// The discovery service's access as the skill actions see it: it hands every call to the
// provider and counts them.
class CountingSourceAccess final : public DiscoverySourceAccess {
 public:
  explicit CountingSourceAccess(std::shared_ptr<const source_providers::SourceProvider> provider)
      : provider_(std::move(provider)) {}

  // The origin is dropped and only the request reaches the provider. Counting comes first, so
  // calls that end in an error are included.
  source_providers::ProviderResult<source_providers::CandidateCheckOutcome> check(
      const CenterOrigin&, const source_providers::CandidateCheckRequest& request,
      const source_providers::CancellationFlag& cancellation) const override {
    ++checks;
    return provider_->check(request, cancellation);
  }
  source_providers::ProviderResult<source_providers::ContentBundle> read(
      const CenterOrigin&, const source_providers::CandidateReference& reference,
      const source_providers::CancellationFlag& cancellation) const override {
    ++reads;
    return provider_->read(reference, cancellation);
  }

  // These count calls made through this access, while the provider's own counters also include
  // calls made to it directly.
  mutable std::atomic<int> checks{0};
  mutable std::atomic<int> reads{0};

 private:
  // Const only from this side: a test that keeps its own non-const pointer can still change the
  // provider's settings between calls.
  std::shared_ptr<const source_providers::SourceProvider> provider_;
};

}  // namespace corvane::catalog::testing
