/*
 * Records in startup.json which start-up stages the process has reached, and lets another process
 * end it through a quit file. StartupEvidence::start checks the environment, writes the first
 * stage and launches a watcher thread. From then on stages can be recorded while the watcher
 * polls; the mutex guards the stages and the file. The destructor sets the stopping flag and joins
 * the watcher.
 */
#include "corvane/shell/startup_evidence.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "corvane/base/utf8.hpp"
#include "corvane/shell/json_text.hpp"

namespace corvane::shell {
namespace {

constexpr std::string_view k_invalid_configuration =
    "invalid acceptance startup evidence configuration";

// Takes exactly 64 digits in either case; 63 digits, or 64 characters with a g among them, fail.
bool is_hex_token(std::string_view token) {
  return token.size() == 64 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A null pointer is a success and means that no evidence is kept; an error stands for a bad
// configuration or a system failure. Any acceptance value but "1", for example "true", counts as
// off.
base::Result<std::unique_ptr<StartupEvidence>> StartupEvidence::start(
    const EnvironmentLookup& environment, std::string version, std::function<void()> request_exit) {
  auto acceptance = environment("CORVANE_DESKTOP_ACCEPTANCE");
  if (!acceptance || *acceptance != "1") return nullptr;
  auto folder = environment("CORVANE_DESKTOP_SMOKE_DIR");
  auto token = environment("CORVANE_DESKTOP_SMOKE_TOKEN");
  // A folder or token that is not text is as good as none: acceptance without smoke evidence.
  if (!folder || !token || !base::is_valid_utf8(*folder) || !base::is_valid_utf8(*token)) {
    return nullptr;
  }

  std::filesystem::path folder_path(*folder);
  std::error_code error;
  if (!folder_path.is_absolute() || !std::filesystem::is_directory(folder_path, error) ||
      !is_hex_token(*token)) {
    return base::make_error("invalid_configuration", std::string(k_invalid_configuration));
  }
  auto executable = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return base::make_error("io", error.message());

  std::unique_ptr<StartupEvidence> evidence(
      new StartupEvidence(folder_path, *token, std::move(version), executable.native()));
  // Written before the thread starts, so a reader can find the first stage even if the thread
  // cannot be created.
  evidence->record_stage(k_stage_native_ready);
  try {
    // The raw pointer stays valid because the destructor joins the thread before the members are
    // destroyed. request_exit runs on the watcher thread, not on the thread that called start.
    evidence->watcher_ =
        std::thread([raw = evidence.get(), request_exit = std::move(request_exit)]() mutable {
          raw->watch_quit_file(std::move(request_exit));
        });
  } catch (const std::system_error& e) {
    return base::make_error("io", e.what());
  }
  return evidence;
}

StartupEvidence::StartupEvidence(std::filesystem::path folder, std::string token,
                                 std::string version, std::string executable)
    : folder_(std::move(folder)),
      token_(std::move(token)),
      version_(std::move(version)),
      executable_(std::move(executable)) {}

// The watcher looks at the flag between sleeps of 50 ms, so the join can take about that long.
StartupEvidence::~StartupEvidence() {
  stopping_ = true;
  if (watcher_.joinable()) watcher_.join();
}

// Reads stages_ and failed_ without locking; record_stage holds mutex_ while it calls this.
std::string StartupEvidence::document_json() const {
  return JsonObject()
      .string("executable", executable_)
      .boolean("failed", failed_)
      .u64("pid", static_cast<std::uint64_t>(::getpid()))
      .u64("schema_version", 1)
      .string_list("stages", stages_)
      .string("token", token_)
      .string("version", version_)
      .finish(KeyOrder::sorted);
}

// The failed stage sets a flag and is not listed, and a repeated stage is not added again, but the
// file is rewritten on each call. Stages keep the order of their first arrival: a, b, a gives [a,
// b].
void StartupEvidence::record_stage(std::string_view stage) {
  std::lock_guard lock(mutex_);
  if (stage == k_stage_failed) {
    failed_ = true;
  } else if (std::find(stages_.begin(), stages_.end(), stage) == stages_.end()) {
    stages_.emplace_back(stage);
  }
  const std::string bytes = document_json();
  const auto temporary = folder_ / "startup.tmp";
  std::error_code error;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error shows in the stream state before the
    // rename is tried.
    out.close();
    if (!out) error = std::make_error_code(std::errc::io_error);
  }
  // The rename makes a reader see either the previous or the new complete document.
  if (!error) std::filesystem::rename(temporary, folder_ / "startup.json", error);
  if (error) std::fprintf(stderr, "Cannot write startup evidence: %s\n", error.message().c_str());
}

void StartupEvidence::watch_quit_file(std::function<void()> request_exit) {
  const auto quit_file = folder_ / "quit";
  while (!stopping_) {
    auto content = read_whole_file(quit_file);
    // The content must equal the token byte for byte. A file with a trailing newline or one still
    // half written does not match and is read again in the next round.
    if (content && *content == token_) {
      request_exit();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace corvane::shell
