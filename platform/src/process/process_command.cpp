/*
 * Collects how a child process is to be started, through setters that return the command so calls
 * can be chained. An environment key sits in at most one of three lists (plain, secret, removed),
 * because each setter first drops earlier entries for it, so the last call wins. Secret values
 * live in SecretText, which zeroes its buffer before taking a new value and after being moved
 * from.
 */
#include "corvane/platform/process/process_command.hpp"

#include <string.h>

#include <algorithm>

#include "corvane/base/utf8.hpp"

namespace corvane::platform {

void wipe_bytes(void* data, std::size_t size) {
  // Unlike a plain memset, explicit_bzero is not optimized away when the buffer is never read
  // again.
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

SecretText::SecretText(std::string&& value) : value_(std::move(value)) {
  // A short text lives inside the string object itself, so moving copied its bytes.
  wipe_bytes(value.data(), value.capacity());
  value.clear();
}

SecretText::SecretText(SecretText&& other) noexcept : value_(std::move(other.value_)) {
  other.wipe();
}

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    // The old secret is wiped before the assignment, which could free its buffer or overwrite only
    // part of it. The self-check above keeps this from erasing the very value to be copied.
    wipe();
    value_ = other.value_;
  }
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    value_ = std::move(other.value_);
    other.wipe();
  }
  return *this;
}

void SecretText::wipe() {
  // Covers the capacity, not just the size, as bytes of a longer earlier value may remain past the
  // current end.
  wipe_bytes(value_.data(), value_.capacity());
  value_.clear();
}

namespace {

// Invalid sequences count as U+FFFD, whose UTF-8 form is three bytes.
std::string lossy_utf8(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  std::size_t i = 0;
  while (i < key.size()) {
    std::size_t start = i;
    if (base::decode_utf8_at(key, i)) {
      // A successful decode has moved i past the sequence, so start to i is exactly its original
      // bytes.
      out.append(key.substr(start, i - start));
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Only ASCII letters are folded: "Path" equals "PATH", while other letters must match exactly.
// Invalid bytes are replaced before comparing, so a lone 0xFF and a lone 0xFE count as the same
// key.
bool env_key_eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  std::string left = lossy_utf8(a);
  std::string right = lossy_utf8(b);
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (fold(left[i]) != fold(right[i])) return false;
  }
  return true;
}

ProcessCommand& ProcessCommand::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

ProcessCommand& ProcessCommand::args(const std::vector<std::string>& values) {
  args_.insert(args_.end(), values.begin(), values.end());
  return *this;
}

ProcessCommand& ProcessCommand::args(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) args_.emplace_back(value);
  return *this;
}

ProcessCommand& ProcessCommand::env(std::string_view key, std::string value) {
  // The key is matched without ASCII case, so setting "Path" and then "PATH" leaves one entry,
  // spelled "PATH".
  forget_env_key(key);
  envs_.emplace_back(std::string(key), std::move(value));
  return *this;
}

ProcessCommand& ProcessCommand::env_secret(std::string_view key, std::string&& value) {
  forget_env_key(key);
  secret_envs_.emplace_back(std::string(key), SecretText(std::move(value)));
  return *this;
}

ProcessCommand& ProcessCommand::env_remove(std::string_view key) {
  forget_env_key(key);
  removed_envs_.emplace_back(key);
  return *this;
}

ProcessCommand& ProcessCommand::forget_env_key(std::string_view key) {
  auto same = [key](std::string_view other) { return env_key_eq_ignore_ascii_case(key, other); };
  std::erase_if(envs_, [&](const auto& entry) { return same(entry.first); });
  // Erasing moves later entries down; SecretText's move wipes what it leaves behind, and the
  // destructor wipes the removed ones.
  std::erase_if(secret_envs_, [&](const auto& entry) { return same(entry.first); });
  std::erase_if(removed_envs_, [&](const auto& entry) { return same(entry); });
  return *this;
}

ProcessCommand& ProcessCommand::current_dir(std::filesystem::path dir) {
  current_dir_ = std::move(dir);
  return *this;
}

ProcessCommand& ProcessCommand::stdin(std::string bytes) {
  stdin_ = std::move(bytes);
  // A file chosen earlier is let go, so the bytes replace it as input.
  stdin_file_.reset();
  return *this;
}

ProcessCommand& ProcessCommand::stdin_file(std::shared_ptr<const ProcessFile> file) {
  stdin_file_ = std::move(file);
  return *this;
}

ProcessCommand& ProcessCommand::timeout(std::chrono::nanoseconds value) {
  // A negative duration becomes zero: -5 ms is stored as 0.
  timeout_ = std::max(value, std::chrono::nanoseconds::zero());
  return *this;
}

ProcessCommand& ProcessCommand::output_limit(std::size_t bytes) {
  output_limit_ = bytes;
  return *this;
}

ProcessCommand& ProcessCommand::job_object(bool contained) {
  job_object_ = contained;
  return *this;
}

}  // namespace corvane::platform
