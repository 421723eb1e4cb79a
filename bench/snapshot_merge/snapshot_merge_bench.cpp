// The three-way merge of two account libraries, against `git merge-tree --write-tree` of the
// same three trees kept as commits in a repository.
//
//   bench_snapshot_merge [files=10000] [repetitions=3]
//
// The libraries are valid snapshots of Skills with 20 content files each. From the common base,
// the local side edits 2% of the files, the remote side another 2% and the preferences, and
// both sides edit 10 files on different lines, which only Git's file merge can combine (one
// `git merge-file` each, as in the product). The run is repeated at a quarter, half and the
// whole of `files` to show how the time grows with the size of the libraries.
#include <fmt/format.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/content_contracts/names.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/host_services/snapshot_git/text_merge.hpp"
#include "corvane/membership_sync/merge/snapshot_merge.hpp"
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

// Git's file merge, timed, so that the merge's own work can be told apart from the processes.
class TimedMerger final : public host_services::SnapshotTextMerger {
 public:
  TimedMerger(fs::path git, platform::ProcessOwner owner)
      : git_(std::move(git), std::move(owner)) {}
  std::expected<host_services::TextMergeOutcome, snapshot_format::SnapshotFormatError> merge_text(
      std::string_view base, std::string_view local, std::string_view remote) const override {
    auto start = std::chrono::steady_clock::now();
    auto merged = git_.merge_text(base, local, remote);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return merged;
  }
  mutable double seconds = 0;

 private:
  host_services::GitTextMerger git_;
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
  double merge_tree = 0;
  std::size_t merged_files = 0;
};

Figures measure(int files, int repetitions, const platform::ProcessOwner& owner) {
  const fs::path git = "/usr/bin/git";
  const Libraries libraries = make_libraries(files);
  const TimedMerger merger(git, owner);
  std::vector<double> ours, text_merges, theirs;
  std::size_t merged_files = 0;
  for (int run = 0; run < repetitions; ++run) {
    merger.seconds = 0;
    auto start = std::chrono::steady_clock::now();
    auto outcome =
        membership_sync::merge_snapshots(libraries.base, libraries.local, libraries.remote, merger);
    ours.push_back(seconds_since(start));
    text_merges.push_back(merger.seconds);
    if (!outcome) {
      fmt::print(stderr, "merge failed: {}\n", outcome.error().text());
      std::exit(1);
    }
    const auto* merged =
        std::get_if<membership_sync::SnapshotMergeOutcome::Merged>(&outcome->outcome);
    if (merged == nullptr) {
      fmt::print(stderr, "the merge left conflicts\n");
      std::exit(1);
    }
    merged_files = merged->files.size();
  }

  // The same three trees as commits of one repository, for Git's own merge.
  auto work = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-bench-");
  if (!work) std::exit(1);
  std::string account(64, 'a');
  host_services::SnapshotSyncBinding binding{
      account, "https://sync.example.test",
      "https://git.example.test/m-" + account.substr(0, 32) + "/center-library.git", 1};
  auto repository = host_services::open_account_sync_repository(
      git, owner, *work, binding, host_services::snapshot_format_checks());
  if (!repository) std::exit(1);
  const std::string base =
      (*repository)->write_snapshot_commit(libraries.base, {}, {"base", 1}).value();
  const std::string parents[] = {base};
  const std::string local =
      (*repository)->write_snapshot_commit(libraries.local, parents, {"local", 2}).value();
  const std::string remote =
      (*repository)->write_snapshot_commit(libraries.remote, parents, {"remote", 3}).value();
  const std::string command =
      fmt::format("git --git-dir='{}' merge-tree --write-tree {} {} >/dev/null",
                  (*repository)->repository_directory().native(), local, remote);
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
  return {median(ours), median(text_merges), median(theirs), merged_files};
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  const platform::ProcessOwner owner = platform::create_process_host();
  fmt::print("{} text merges through git merge-file per run; medians of {}\n", k_both_sides,
             repetitions);
  fmt::print("{:>8} {:>10} {:>14} {:>16} {:>8} {:>18}\n", "files", "ours (s)", "of which Git",
             "merge-tree (s)", "ratio", "ours without Git");
  for (int size : {files / 4, files / 2, files}) {
    const Figures f = measure(size, repetitions, owner);
    const double own = f.ours - f.text_merges;
    fmt::print("{:>8} {:>10.3f} {:>14.3f} {:>16.3f} {:>8.2f} {:>10.1f} us/file\n", f.merged_files,
               f.ours, f.text_merges, f.merge_tree, f.ours / f.merge_tree,
               1e6 * own / static_cast<double>(f.merged_files));
  }
  return 0;
}
