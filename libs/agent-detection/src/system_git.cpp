/*
 * Finds a usable Git by gathering candidate paths from PATH and a fixed list, running them in
 * order with "--version" and keeping the first whose answer has an accepted form. Constructing
 * DiscoveredSystemGit does one full search; current() then serves the stored result and searches
 * again just when no Git was found, and recheck() searches on every call. mutex_ guards result_
 * and last_look_ and is not held while programs run after construction, so a slow candidate does
 * not block readers of the stored result.
 */
#include "corvane/agent_detection/system_git.hpp"

#include <algorithm>
#include <chrono>

#include "corvane/agent_detection/agent_probe.hpp"
#include "corvane/agent_detection/program_search.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/process/run_owned_process.hpp"
#include "text_util.hpp"

namespace corvane::agent_detection {
namespace {

constexpr std::string_view k_not_found_message = "Git was not found on this system";

// Empty text is not a number here, which is what rejects versions with a missing part such as
// "2..1". The comparison is plain ASCII and does not depend on the locale.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty parts are kept: "2.39." gives "2", "39" and "", and empty text gives one empty part. The
// parts are views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  for (;;) {
    std::size_t end = text.find(separator, i);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(i));
      return parts;
    }
    parts.push_back(text.substr(i, end - i));
    i = end + 1;
  }
}

bool names_existing_file(const std::string& path) {
  if (!path.starts_with('/')) return false;
  auto status = platform::resolve_entry(path);
  return status && status->is_regular_file();
}

}  // namespace

// Takes one already trimmed line. For "git version 2.39.3 (Apple Git-146)" the version is "2.39.3"
// and the suffix "(Apple Git-146)"; both must match a known form completely, so unknown trailing
// text rejects the line.
bool is_valid_git_version_line(std::string_view line) {
  if (line.size() > 256) return false;
  for (char c : line) {
    // Plain char may be signed, so without the cast bytes above 0x7F could compare as negative and
    // pass. This test also rejects the U+FFFD that lossy_trimmed puts in place of invalid bytes.
    auto byte = static_cast<unsigned char>(c);
    if (byte > 0x7F || c == '\t' || c == '\n' || c == '\r') return false;
  }
  constexpr std::string_view prefix = "git version ";
  if (!line.starts_with(prefix)) return false;
  std::string_view rest = line.substr(prefix.size());
  std::string_view version = rest;
  std::string_view suffix;
  if (auto space = rest.find(' '); space != std::string_view::npos) {
    version = rest.substr(0, space);
    suffix = rest.substr(space + 1);
  }
  auto parts = split(version, '.');
  if (parts.size() < 3) return false;
  for (int i = 0; i < 3; ++i) {
    if (!all_digits(parts[i])) return false;
  }
  // Parts after the three numbers: "2.45.0.rc1" and "2.45.0.GIT" leave one, "2.45.1.windows.1"
  // leaves two.
  std::size_t extra = parts.size() - 3;
  bool extra_ok = extra == 0 ||
                  (extra == 1 && parts[3].starts_with("rc") && all_digits(parts[3].substr(2))) ||
                  (extra == 2 && parts[3] == "windows" && all_digits(parts[4])) ||
                  (extra == 1 && parts[3] == "GIT");
  if (!extra_ok) return false;
  if (suffix.empty()) return true;
  constexpr std::string_view apple = "(Apple Git-";
  if (!suffix.starts_with(apple) || !suffix.ends_with(')')) return false;
  // The two checks above guarantee at least 12 characters, so the subtraction cannot wrap. "(Apple
  // Git-146)" has 15: 15 - 11 - 1 leaves the 3 of "146". With nothing between the dash and the
  // bracket, split gives one empty group, which is refused.
  std::string_view numbers = suffix.substr(apple.size(), suffix.size() - apple.size() - 1);
  for (std::string_view group : split(numbers, '.')) {
    if (!all_digits(group)) return false;
  }
  return true;
}

// Keeps the first of equal paths, so the order of preference survives. Equality is that of
// search_paths_equal, not of the raw strings, hence the pairwise comparison instead of a set.
std::vector<std::string> dedupe_git_candidates(std::vector<std::string> candidates) {
  std::vector<std::string> kept;
  for (auto& candidate : candidates) {
    bool seen = std::any_of(kept.begin(), kept.end(), [&](const std::string& other) {
      return search_paths_equal(candidate, other);
    });
    if (!seen) kept.push_back(std::move(candidate));
  }
  return kept;
}

// PATH entries come before the fixed ones, so a Git on the user's PATH wins over a fixed location.
std::vector<std::string> git_executable_candidates(const EnvironmentView& environment,
                                                   const std::vector<std::string>& fixed) {
  std::vector<std::string> candidates;
  if (auto path = environment.get("PATH")) {
    for (const auto& entry : split_search_path(*path)) {
      candidates.push_back(candidate_program_paths(entry, "git").front());
    }
  }
  for (const auto& candidate : fixed) {
    // Relative fixed entries are dropped, since they would depend on the current directory.
    if (candidate.starts_with('/')) candidates.push_back(candidate);
  }
  return dedupe_git_candidates(std::move(candidates));
}

GitResult probe_git_candidates(const platform::ProcessOwner& owner,
                               const std::vector<std::string>& candidates) {
  std::string first_message;
  // Keeps the first non-empty message for the final error. A candidate that fails with empty
  // standard error leaves the slot open for the next one.
  auto note = [&](std::string message) {
    if (first_message.empty()) first_message = std::move(message);
  };
  for (const auto& candidate : candidates) {
    if (!names_existing_file(candidate)) continue;
    // The resolved path is the one that runs and is stored in the result; the candidate itself is
    // used when it cannot be resolved.
    std::string executable = canonical_program_path(candidate).value_or(candidate);
    std::vector<std::string> args{"--version"};
    auto output = platform::run_probe(owner, executable, args, std::chrono::seconds(3));
    if (!output) {
      note(output.error().code);
      continue;
    }
    if (output->exit_code != 0) {
      // The text is made valid UTF-8 before it is cut, because first_code_points stops at the
      // first byte it cannot decode.
      note(first_code_points(lossy_trimmed(output->stderr), 512));
      continue;
    }
    std::string line = lossy_trimmed(output->stdout);
    if (is_valid_git_version_line(line)) return SystemGit{executable, line};
    note("Git returned an invalid version");
  }
  return base::make_error("git_unavailable",
                          first_message.empty() ? std::string(k_not_found_message) : first_message);
}

// Blocks while candidates are probed. The initializers read earlier members (candidates need
// environment_ and fixed_, the result needs owner_ and the candidates), so the declaration order
// in the class must match. The waiting period starts after the probe has ended.
DiscoveredSystemGit::DiscoveredSystemGit(platform::ProcessOwner owner, EnvironmentView environment,
                                         std::vector<std::string> fixed,
                                         std::chrono::milliseconds look_again_after)
    : owner_(std::move(owner)),
      environment_(std::move(environment)),
      fixed_(std::move(fixed)),
      discovered_candidates_(git_executable_candidates(environment_, fixed_)),
      result_(probe_git_candidates(owner_, discovered_candidates_)),
      last_look_(std::chrono::steady_clock::now()),
      look_again_after_(look_again_after) {}

GitResult DiscoveredSystemGit::current() {
  {
    std::lock_guard lock(mutex_);
    if (result_) {
      // The error is returned without being stored, so the same Git is served again if its file
      // comes back.
      if (!names_existing_file(result_->path)) {
        return base::make_error("git_unavailable",
                                "The detected Git executable is no longer available");
      }
      return result_;
    }
    // No Git when last looked. One installed since is found at the next need, without the user
    // asking to look again: only when a file now stands where Git is searched for, and at most
    // every few seconds for one that does not answer as Git.
    const auto now = std::chrono::steady_clock::now();
    if (last_look_ && now - *last_look_ < look_again_after_) return result_;
    // Set before the search and under the lock, so callers arriving meanwhile get the stored
    // result instead of starting searches of their own.
    last_look_ = now;
  }
  const std::vector<std::string> candidates = git_executable_candidates(environment_, fixed_);
  if (std::ranges::none_of(candidates, names_existing_file)) {
    // The result is read again under the lock because another thread may have stored a new one
    // through recheck() since the first look.
    std::lock_guard lock(mutex_);
    return result_;
  }
  return recheck();
}

GitResult DiscoveredSystemGit::recheck() {
  std::vector<std::string> candidates = git_executable_candidates(environment_, fixed_);
  // Paths known from construction are tried last, so a Git found then stays reachable even if the
  // environment now yields other paths.
  candidates.insert(candidates.end(), discovered_candidates_.begin(), discovered_candidates_.end());
  GitResult fresh = probe_git_candidates(owner_, dedupe_git_candidates(std::move(candidates)));
  std::lock_guard lock(mutex_);
  // Overlapping calls each probe on their own, and the last one to store decides what current()
  // serves.
  result_ = fresh;
  return fresh;
}

std::shared_ptr<SystemGitLocator> discover_system_git(const platform::ProcessOwner& root,
                                                      EnvironmentView environment,
                                                      std::vector<std::string> fixed) {
  return std::make_shared<DiscoveredSystemGit>(root, std::move(environment), std::move(fixed));
}

}  // namespace corvane::agent_detection
