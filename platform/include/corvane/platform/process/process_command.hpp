// The description of one child process: an argument vector (never a shell line), its
// environment changes, working folder, standard input, time-out, output limit and containment.
//
// A command is a plain value; it is built and read on one thread at a time. Secret environment
// values are wiped from memory whenever they leave the command and when the command goes away.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/platform/process/process_file.hpp"

namespace corvane::platform {

// A text whose bytes are overwritten with zeros before its memory is given back.
class SecretText {
 public:
  SecretText() = default;
  // The value is moved in; the source's bytes are wiped as well.
  explicit SecretText(std::string&& value);
  SecretText(const SecretText& other) : value_(other.value_) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { wipe(); }

  std::string_view view() const { return value_; }
  bool empty() const { return value_.empty(); }
  // Zeros the whole allocation and leaves the text empty.
  void wipe();

 private:
  std::string value_;
};

// Wipes a buffer so the compiler cannot drop the stores.
void wipe_bytes(void* data, std::size_t size);

// True when both keys have the same byte length and match byte for byte after folding A-Z to
// a-z (nothing else is folded; invalid UTF-8 compares as the replacement character).
bool env_key_eq_ignore_ascii_case(std::string_view a, std::string_view b);

class ProcessCommand {
 public:
  static constexpr std::chrono::nanoseconds k_default_timeout = std::chrono::seconds(300);
  static constexpr std::size_t k_default_output_limit = 16 * 1024 * 1024;

  explicit ProcessCommand(std::filesystem::path program) : program_(std::move(program)) {}

  ProcessCommand& arg(std::string value);
  ProcessCommand& args(const std::vector<std::string>& values);
  ProcessCommand& args(std::initializer_list<std::string_view> values);
  ProcessCommand& env(std::string_view key, std::string value);
  ProcessCommand& env_secret(std::string_view key, std::string&& value);
  ProcessCommand& env_remove(std::string_view key);
  ProcessCommand& forget_env_key(std::string_view key);
  ProcessCommand& current_dir(std::filesystem::path dir);
  // Replaces the standard-input bytes (empty bytes still give the child an empty file) and
  // drops a standard-input file.
  ProcessCommand& stdin(std::string bytes);
  // The child reads this file as its standard input; wins over `stdin` bytes.
  ProcessCommand& stdin_file(std::shared_ptr<const ProcessFile> file);
  ProcessCommand& timeout(std::chrono::nanoseconds value);
  ProcessCommand& output_limit(std::size_t bytes);
  // Off: the child is started in a session of its own and outlives the run (openers).
  ProcessCommand& job_object(bool contained);

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arg_list() const { return args_; }
  const std::vector<std::pair<std::string, std::string>>& envs() const { return envs_; }
  const std::vector<std::pair<std::string, SecretText>>& secret_envs() const {
    return secret_envs_;
  }
  const std::vector<std::string>& removed_envs() const { return removed_envs_; }
  const std::optional<std::filesystem::path>& current_dir() const { return current_dir_; }
  const std::optional<std::string>& stdin() const { return stdin_; }
  const std::shared_ptr<const ProcessFile>& stdin_file() const { return stdin_file_; }
  std::chrono::nanoseconds timeout() const { return timeout_; }
  std::size_t output_limit() const { return output_limit_; }
  bool job_object() const { return job_object_; }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> envs_;
  std::vector<std::pair<std::string, SecretText>> secret_envs_;
  std::vector<std::string> removed_envs_;
  std::optional<std::filesystem::path> current_dir_;
  std::optional<std::string> stdin_;
  std::shared_ptr<const ProcessFile> stdin_file_;
  std::chrono::nanoseconds timeout_ = k_default_timeout;
  std::size_t output_limit_ = k_default_output_limit;
  bool job_object_ = true;
};

// What a finished child left: both streams, each at most the command's output limit, and the
// exit status (a child ended by a signal reports 128 + the signal number, as shells do).
struct ProcessOutput {
  std::string stdout;
  std::string stderr;
  std::int32_t exit_code = 0;
};

}  // namespace corvane::platform
