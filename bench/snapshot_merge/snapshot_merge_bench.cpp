// The three-way merge of two account libraries, against `git merge-tree --write-tree` of the
// same three trees kept as commits in a repository.
//
//   bench_snapshot_merge [files=10000] [repetitions=3]
//
// The libraries are valid snapshots of Skills with 20 content files each. From the common base,
// the local side edits 2% of the files and the language, the remote side another 2% and the
// theme, and both sides edit 10 files on different lines, which only Git's file merge can
// combine (one `git merge-file` each, as in the product). The three are committed to one
// repository first, and merged as a synchronization pass merges them: by tree ids, each side's
// directory ids known to the store and each side known to decode. Beside it: the same with the
// local and remote sides not known to decode (checked, skipping the skills they share with the
// base), and the merge of the whole maps (merge_snapshots), whose result must be the same. The
// run is repeated at a quarter, half and the whole of `files` to show how the time grows with
// the size of the libraries.
#include <fmt/format.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane/content_contracts/names.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/host_services/snapshot_git/text_merge.hpp"
#include "corvane/membership_sync/merge/snapshot_merge.hpp"
#include "corvane/membership_sync/state/tree_facts.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using snapshot_format::SnapshotFile;
using snapshot_format::SnapshotFiles;

namespace {

constexpr int k_files_per_skill = 20;
constexpr int k_both_sides = 10;

std::string text_of(int skill, int file) {
  std::string text;
  for (int line = 0; line < 40; ++line) {
    text += fmt::format("skill {} file {} line {}: some representative text.\n", skill, file, line);
  }
  return text;
}

std::string with_line(std::string text, int line, const std::string& replacement) {
  std::size_t at = 0;
  for (int i = 0; i < line; ++i) at = text.find('\n', at) + 1;
  text.replace(at, text.find('\n', at) - at, replacement);
  return text;
}

struct Libraries {
  SnapshotFiles base, local, remote;
};

Libraries make_libraries(int files) {
  snapshot_format::PortableSnapshot base;
  const int skills = std::max(1, files / k_files_per_skill);
  for (int s = 0; s < skills; ++s) {
    snapshot_format::PortableSkill skill;
    skill.object.name = fmt::format("Skill {:05}", s);
    skill.content.emplace("SKILL.md", SnapshotFile{fmt::format("# Skill {}\n", s), false});
    for (int f = 1; f < k_files_per_skill; ++f) {
      skill.content.emplace(fmt::format("docs/file-{:02}.md", f),
                            SnapshotFile{text_of(s, f), false});
    }
    base.skills.emplace(content_contracts::name_key(skill.object.name), std::move(skill));
  }
  snapshot_format::PortableSnapshot local = base, remote = base;
  remote.preferences.theme = snapshot_format::Theme::dark;
  local.preferences.language = snapshot_format::Language::en;
  int index = 0;
  for (auto& [key, skill] : local.skills) {
    auto& theirs = remote.skills.at(key);
    for (auto& [path, file] : skill.content) {
      if (path == "SKILL.md") continue;
      ++index;
      if (index <= k_both_sides) {
        file.bytes = with_line(file.bytes, 2, "changed locally");
        theirs.content.at(path).bytes =
            with_line(theirs.content.at(path).bytes, 30, "changed remotely");
      } else if (index % 50 == 0) {
        file.bytes = with_line(file.bytes, 5, "changed locally");
      } else if (index % 50 == 25) {
        theirs.content.at(path).bytes =
            with_line(theirs.content.at(path).bytes, 5, "changed remotely");
      }
    }
  }
  return {snapshot_format::encode_snapshot(base).value(),
          snapshot_format::encode_snapshot(local).value(),
          snapshot_format::encode_snapshot(remote).value()};
}

// Git's file merge, timed: the span from the first merge's start to the last one's end, which
// may run side by side, so that the merge's own work can be told apart from the processes.
class TimedMerger final : public host_services::SnapshotTextMerger {
 public:
  using Clock = std::chrono::steady_clock;

  TimedMerger(fs::path git, platform::ProcessOwner owner)
      : git_(std::move(git), std::move(owner)) {}
  std::expected<host_services::TextMergeOutcome, snapshot_format::SnapshotFormatError> merge_text(
      std::string_view base, std::string_view local, std::string_view remote) const override {
    const Clock::time_point start = Clock::now();
    auto merged = git_.merge_text(base, local, remote);
    const Clock::time_point end = Clock::now();
    std::lock_guard lock(mutex_);
    if (!first_ || start < *first_) first_ = start;
    if (!last_ || end > *last_) last_ = end;
    return merged;
  }
  // The span of the merges since the last call, in seconds.
  double take_seconds() const {
    std::lock_guard lock(mutex_);
    const double seconds = first_ ? std::chrono::duration<double>(*last_ - *first_).count() : 0.0;
    first_.reset();
    last_.reset();
    return seconds;
  }

 private:
  host_services::GitTextMerger git_;
  mutable std::mutex mutex_;
  mutable std::optional<Clock::time_point> first_, last_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  double ours = 0;
  double text_merges = 0;
  double checked_sides = 0;
  double whole_maps = 0;
  double merge_tree = 0;
  std::size_t merged_files = 0;
};

snapshot_format::FormatResult<membership_sync::SnapshotMergeOutcome> outcome_of_sides(
    snapshot_format::FormatResult<membership_sync::SnapshotSideMerge> merge) {
  if (!merge) return std::unexpected(std::move(merge.error()));
  return std::move(merge->outcome);
}

// One merge, timed, with the seconds its Git merges took; exits on a failure or conflicts.
template <typename Merge>
SnapshotFiles timed_merge(const TimedMerger& merger, Merge&& merge, double& seconds,
                          double& text_merges) {
  (void)merger.take_seconds();
  auto start = std::chrono::steady_clock::now();
  auto outcome = merge();
  seconds = seconds_since(start);
  text_merges = merger.take_seconds();
  if (!outcome) {
    fmt::print(stderr, "merge failed: {}\n", outcome.error().text());
    std::exit(1);
  }
  auto* merged = std::get_if<membership_sync::SnapshotMergeOutcome::Merged>(&outcome->outcome);
  if (merged == nullptr) {
    fmt::print(stderr, "the merge left conflicts\n");
    std::exit(1);
  }
  return std::move(merged->files);
}

Figures measure(int files, int repetitions, const platform::ProcessOwner& owner) {
  const fs::path git = "/usr/bin/git";
  const Libraries libraries = make_libraries(files);
  const TimedMerger merger(git, owner);

  // The three trees as commits of one repository, the base the parent of the other two.
  auto work = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-bench-");
  if (!work) std::exit(1);
  std::string account(64, 'a');
  host_services::SnapshotSyncBinding binding{
      account, "https://sync.example.test",
      "https://git.example.test/m-" + account.substr(0, 32) + "/center-library.git", 1};
  auto repository = host_services::open_account_sync_repository(
      git, owner, *work, binding, host_services::snapshot_format_checks());
  if (!repository) std::exit(1);
  host_services::LocalSnapshotRepository& store = **repository;
  const std::string base = store.write_snapshot_commit(libraries.base, {}, {"base", 1}).value();
  const std::string parents[] = {base};
  const std::string local =
      store.write_snapshot_commit(libraries.local, parents, {"local", 2}).value();
  const std::string remote =
      store.write_snapshot_commit(libraries.remote, parents, {"remote", 3}).value();

  // The sides as a synchronization pass holds them when it merges: each tree and its directory
  // ids known to the store, each known to decode (the pass has worked out every side's
  // projection digest by then: the baseline's, the cloud head's and the local library's).
  auto side = [&](const std::string& revision, const SnapshotFiles& side_files) {
    return membership_sync::merge_side_of(store, revision, side_files);
  };
  (void)membership_sync::tree_projection_digest(store, base, libraries.base);
  (void)membership_sync::tree_projection_digest(store, local, libraries.local);
  (void)membership_sync::tree_projection_digest(store, remote, libraries.remote);
  const membership_sync::SnapshotMergeSide known[] = {
      side(base, libraries.base), side(local, libraries.local), side(remote, libraries.remote)};
  for (const auto& s : known) {
    if (!s.directories || !s.decodes) {
      fmt::print(stderr, "the store does not know the trees\n");
      std::exit(1);
    }
  }
  // The same with only the base known valid: the other two are checked, skipping the skills
  // they share with it.
  membership_sync::SnapshotMergeSide unchecked[] = {known[0], known[1], known[2]};
  unchecked[1].decodes = unchecked[2].decodes = false;

  std::vector<double> ours, text_merges, checked_sides, whole_maps, theirs;
  std::size_t merged_files = 0;
  for (int run = 0; run < repetitions; ++run) {
    double seconds = 0, git_seconds = 0, ignored = 0;
    const SnapshotFiles merged = timed_merge(
        merger,
        [&] {
          return outcome_of_sides(
              membership_sync::merge_snapshot_sides(known[0], known[1], known[2], merger));
        },
        seconds, git_seconds);
    ours.push_back(seconds);
    text_merges.push_back(git_seconds);
    merged_files = merged.size();
    timed_merge(
        merger,
        [&] {
          return outcome_of_sides(membership_sync::merge_snapshot_sides(unchecked[0], unchecked[1],
                                                                        unchecked[2], merger));
        },
        seconds, ignored);
    checked_sides.push_back(seconds);
    const SnapshotFiles whole = timed_merge(
        merger,
        [&] {
          return membership_sync::merge_snapshots(libraries.base, libraries.local, libraries.remote,
                                                  merger);
        },
        seconds, ignored);
    whole_maps.push_back(seconds);
    if (whole != merged) {
      fmt::print(stderr, "the merge by tree ids differs from the merge of the whole maps\n");
      std::exit(1);
    }
  }

  const std::string command =
      fmt::format("git --git-dir='{}' merge-tree --write-tree {} {} >/dev/null",
                  store.repository_directory().native(), local, remote);
  for (int run = 0; run < repetitions; ++run) {
    auto start = std::chrono::steady_clock::now();
    // 1 reports conflicts: Git merges the preferences line by line, where the two sides'
    // new members meet; the work is done all the same.
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      fmt::print(stderr, "git merge-tree failed\n");
      std::exit(1);
    }
    theirs.push_back(seconds_since(start));
  }
  repository->reset();
  (void)platform::remove_tree(*work);
  return {median(ours),       median(text_merges), median(checked_sides),
          median(whole_maps), median(theirs),      merged_files};
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  const platform::ProcessOwner owner = platform::create_process_host();
  fmt::print("{} text merges through git merge-file per run; medians of {}\n", k_both_sides,
             repetitions);
  fmt::print("{:>8} {:>10} {:>14} {:>14} {:>14} {:>16} {:>8} {:>18}\n", "files", "ours (s)",
             "of which Git", "sides checked", "whole maps", "merge-tree (s)", "ratio",
             "ours without Git");
  for (int size : {files / 4, files / 2, files}) {
    const Figures f = measure(size, repetitions, owner);
    const double own = f.ours - f.text_merges;
    fmt::print(
        "{:>8} {:>10.3f} {:>14.3f} {:>14.3f} {:>14.3f} {:>16.3f} {:>8.2f} {:>10.1f} us/file\n",
        f.merged_files, f.ours, f.text_merges, f.checked_sides, f.whole_maps, f.merge_tree,
        f.ours / f.merge_tree, 1e6 * own / static_cast<double>(f.merged_files));
  }
  return 0;
}
