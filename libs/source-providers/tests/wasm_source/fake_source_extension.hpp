// A scripted source extension: each export answers what the test chose (a JSON text, a
// failure text, or a function of the request), and every call is recorded. Also the provider
// settings and the Git access the extension-provider tests share: remotes under
// "https://git.test/" are fetched from repositories in the test's folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../git/git_test_support.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/source_providers/wasm_source/wasm_source_provider.hpp"

namespace corvane::content_contracts {
// Readable failures in test output.
inline std::ostream& operator<<(std::ostream& out, const SourceProviderError& error) {
  // Lives in the error type's own namespace because GoogleTest finds the operator by
  // argument-dependent lookup.
  return out << error.code << " / " << error.message
             << (error.field ? " / field " + *error.field : "")
             << (error.retryable ? " (retryable)" : "");
}
}  // namespace corvane::content_contracts

namespace corvane::source_providers::testing {

// Tests script answers by operation name and then inspect the recorded calls. Recording is guarded
// by `mutex_`, but the handler table is read without it, so handlers must be in place before
// another thread makes calls.
class FakeSourceExtension final : public SourceExtension {
 public:
  using Answer = base::MessageResult<std::string>;
  using Handler = std::function<Answer(std::string_view input)>;

  struct Call {
    std::string operation;
    std::string input;
    // False marks a refresh plan asked for without file access. The operation name is the same in
    // both cases, so this is what tells them apart.
    bool file_access = true;
  };

  // Setting an operation again replaces its earlier handler, which lets a test change an answer
  // between two steps.
  void on(std::string operation, Handler handler) {
    handlers_[std::move(operation)] = std::move(handler);
  }
  void answer(std::string operation, std::string text) {
    // The lambda owns the text and builds a new answer from it at every call, so one scripted
    // answer serves repeated calls.
    on(std::move(operation), [text = std::move(text)](std::string_view) { return Answer(text); });
  }
  void fail(std::string operation, std::string text) {
    on(std::move(operation),
       [text = std::move(text)](std::string_view) { return Answer(std::unexpected(text)); });
  }

  // Returns a copy taken under the lock, so the result stays valid while further calls are
  // recorded.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Call& call : calls_) n += call.operation == operation ? 1 : 0;
    return n;
  }

  Answer call(std::string_view operation, std::string_view input) const override {
    return run(operation, input, true);
  }
  Answer call_plan_refresh_without_files(std::string_view input) const override {
    // Goes to the same "plan-refresh" handler as an ordinary call; a handler cannot see the
    // difference, the recorded flag can.
    return run("plan-refresh", input, false);
  }
  // With the grant on but `roots` empty, every path is still refused.
  bool allows_path(const std::filesystem::path& path) const override {
    if (!file_grant) return false;
    for (const auto& root : roots) {
      if (platform::path_starts_with(path, root)) return true;
    }
    return false;
  }

  bool file_grant = true;
  std::vector<std::filesystem::path> roots;

 private:
  Answer run(std::string_view operation, std::string_view input, bool file_access) const {
    {
      // The lock ends before the handler runs. A handler may therefore call `count()` or `calls()`
      // without deadlocking, and slow handlers do not block each other.
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{std::string(operation), std::string(input), file_access});
    }
    auto handler = handlers_.find(std::string(operation));
    // The call is already recorded at this point, so a test can count operations it never
    // scripted. They fail with this text instead of crashing.
    if (handler == handlers_.end()) return std::unexpected(std::string("operation_not_supported"));
    return handler->second(input);
  }

  // Filled through `on()`, which `answer()` and `fail()` also use. An operation without an entry
  // counts as not supported.
  std::map<std::string, Handler> handlers_;
  mutable std::mutex mutex_;
  // Mutable, like its mutex, because the interface's call methods are const and still have to
  // record.
  mutable std::vector<Call> calls_;
};

// The closing slash matters: repository names are appended directly, and the rewrite in `access()`
// replaces exactly this prefix.
inline constexpr std::string_view k_test_remote_base = "https://git.test/";

// A descriptor like the GitHub extension's: one required "url" field, refresh by provider and
// by source, no discovery.
inline SourceProviderDescriptor test_descriptor(std::string id = "github") {
  SourceProviderDescriptor descriptor;
  descriptor.id = std::move(id);
  descriptor.display_name = "Test";
  descriptor.refresh_scopes = {extension_runtime::SourceRefreshScope::provider,
                               extension_runtime::SourceRefreshScope::source};
  descriptor.supported_kinds = {extension_runtime::ContentKind::skill};
  extension_runtime::SourceInputField url;
  url.key = "url";
  url.required = true;
  descriptor.add_form = extension_runtime::SourceInputForm{{url}};
  return descriptor;
}

// A plan as an extension writes it.
inline std::string plan_text(const std::string& backend, const std::string& key,
                             const std::string& locator, const std::string& extra = "",
                             const std::string& state = R"({"version":1})") {
  // Arguments are pasted in unescaped, so they must already be fit for a JSON string. `extra` has
  // to begin with its own comma, as in `,"subpath":"a"`, and `state` must be a complete JSON
  // value. The name is derived from the key: "k" gives "Source k".
  return R"({"backend":")" + backend + R"(","providerKey":")" + key + R"(","name":"Source )" + key +
         R"(","locator":")" + locator + R"(")" + extra + R"(,"providerState":)" + state +
         R"(,"metadata":{"version":1,"from":"plan"}})";
}
inline std::string git_plan(const std::string& key, const std::string& remote,
                            const std::string& extra = "") {
  // The remote serves as locator too, and further members in `extra` again bring their leading
  // comma.
  return plan_text("git", key, remote, R"(,"remote":")" + remote + R"(")" + extra);
}

// Tests adjust the fields first and then call `provider()`, which reads them at that moment. The
// extension is shared with the provider, so its answers can still be changed afterwards.
struct ProviderFixture {
  GitCacheFixture git;
  std::shared_ptr<FakeSourceExtension> extension = std::make_shared<FakeSourceExtension>();
  SourceProviderDescriptor descriptor = test_descriptor();
  std::vector<extension_runtime::Permission> permissions{
      extension_runtime::Permission::git_sources};
  // Separate from the extension's own `file_grant`, which starts as true: this one goes into the
  // provider's settings, the other decides `allows_path()`.
  bool file_granted = false;
  bool git_granted = true;
  std::filesystem::path git_program = system_git();

  std::filesystem::path remotes() const { return git.dir.path() / "remotes"; }
  // A work repository served as "https://git.test/<name>".
  GitRepo remote(const std::string& name) const { return GitRepo(remotes() / name); }
  std::string remote_url(const std::string& name) const {
    return std::string(k_test_remote_base) + name;
  }

  GitAccessContext access() const {
    GitAccessContext context = git.context(git_program);
    context.remote_settings.rewrites.push_back(
        GitRemoteRewrite{"file://" + remotes().string() + "/", std::string(k_test_remote_base)});
    return context;
  }
  WasmSourceProvider provider() const {
    WasmSourceSettings settings{
        descriptor, permissions, file_granted, git_granted, git.dir.path() / "home", extension};
    return WasmSourceProvider(std::move(settings), access());
  }
};

}  // namespace corvane::source_providers::testing
