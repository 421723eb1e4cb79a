// Committing a snapshot into an account's snapshot repository, against `git add -A && git
// commit` of the same tree in a work tree.
//
//   bench_snapshot_git [files=10000] [repetitions=3]
//
// Each repetition starts from empty repositories on both sides: one commit of the whole tree,
// then a second commit with one file changed, then (ours only) reading the tree back.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// The repository's Git work only: every tree counts as a valid snapshot.
class AcceptingChecks final : public host_services::SnapshotFormatChecks {
 public:
  std::expected<void, host_services::SnapshotFormatError> validate_safe_relative_path(
      std::string_view) const override {
    return {};
  }
  std::expected<void, host_services::SnapshotFormatError> check_snapshot(
      const host_services::SnapshotFileMap&) const override {
    return {};
  }
  // Returns the same text for every tree, so no hashing enters the timings, but two different
  // trees can't be told apart by this result.
  std::string snapshot_digest(const host_services::SnapshotFileMap&) const override {
    return std::string(64, '0');
  }
};

// The count includes repository.json, so 10,000 gives that file and 9,999 others, in skills 0 to
// 499. With 1 or less, only repository.json remains. The content depends on nothing but the index,
// so each run commits the same tree.
host_services::SnapshotFileMap make_snapshot(int files) {
  host_services::SnapshotFileMap map;
  map.emplace("repository.json", host_services::SnapshotFile{"{\"formatVersion\":1}\n", false});
  for (int i = 0; i < files - 1; ++i) {
    // 500 skills of about 20 files in three folders, 1 to 4 KiB of text each.
    int skill = i / 20;
    // Uses the same i % 3 == 0 test as the executable flag below, so the executable files are
    // exactly those in scripts. File 4 goes to docs and file 5 to docs/reference.
    std::string folder = i % 3 == 0 ? "scripts" : (i % 3 == 1 ? "docs" : "docs/reference");
    std::string path = fmt::format("skills/skill-{}/content/{}/file-{}.txt", skill, folder, i);
    // Spreads the minimum sizes over 1024 to 4095 bytes without a random source. For file 5, 4885
    // % 3072 is 1813, so the minimum is 2837; its line has 42 bytes and is repeated 68 times,
    // giving 2856.
    std::size_t size = 1024 + static_cast<std::size_t>((i * 977) % 3072);
    // The file number in the text makes each file's bytes different, so Git has to store a
    // separate blob for each one.
    std::string line = fmt::format("skill {} file {}: some representative text.\n", skill, i);
    std::string bytes;
    while (bytes.size() < size) bytes += line;
    map.emplace(std::move(path), host_services::SnapshotFile{std::move(bytes), i % 3 == 0});
  }
  return map;
}

// Writes or overwrites every file in the map but deletes nothing, so a second call suits only a
// map that has all the earlier paths.
void write_work_tree(const fs::path& root, const host_services::SnapshotFileMap& files) {
  for (const auto& [path, file] : files) {
    fs::path target = root / path;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << file.bytes.str();
    // The owner's execute bit is the one Git looks at when it records a file as executable.
    if (file.executable) fs::permissions(target, fs::perms::owner_exec, fs::perm_options::add);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's list in run order. An even count gives the upper of
// the two middle values: for 1, 2, 3, 4 the result is 3. The list must not be empty, so at least
// one repetition is needed.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int file_count = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path git = "/usr/bin/git";
  host_services::SnapshotFileMap files = make_snapshot(file_count);
  host_services::SnapshotFileMap changed = files;
  // Changes the last file in the map's order and leaves the set of paths alone. The first map must
  // stay as it was, since each repetition commits it before this one.
  changed.rbegin()->second.bytes.edit() += "one more line\n";
  auto checks = std::make_shared<AcceptingChecks>();

  std::vector<double> ours_first, ours_second, ours_read, plain_first, plain_second;
  for (int run = 0; run < repetitions; ++run) {
    auto work = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-bench-");
    if (!work) return fmt::print(stderr, "no work folder: {}\n", work.error().message), 1;

    std::string account(64, 'a');
    // The remote address uses the first 32 of the account's 64 characters.
    host_services::SnapshotSyncBinding binding{
        account, "https://sync.example.test",
        "https://git.example.test/m-" + account.substr(0, 32) + "/center-library.git", 1};
    auto repository = host_services::open_account_sync_repository(
        git, platform::create_process_host(), *work, binding, checks);
    if (!repository) return fmt::print(stderr, "{}\n", repository.error().text()), 1;
    auto start = std::chrono::steady_clock::now();
    // No parents, so this is a root commit. The times are given explicitly, one second apart for
    // the two commits, and don't depend on the clock.
    auto first = (*repository)->write_snapshot_commit(files, {}, {"Save", 1'700'000'000});
    ours_first.push_back(seconds_since(start));
    if (!first) return fmt::print(stderr, "{}\n", first.error().text()), 1;
    // Makes the second commit a child of the first.
    const std::string parents[] = {*first};
    start = std::chrono::steady_clock::now();
    auto second = (*repository)->write_snapshot_commit(changed, parents, {"Save", 1'700'000'001});
    ours_second.push_back(seconds_since(start));
    if (!second) return fmt::print(stderr, "{}\n", second.error().text()), 1;
    start = std::chrono::steady_clock::now();
    auto read = (*repository)->read_snapshot_tree(*second);
    ours_read.push_back(seconds_since(start));
    // Checked after the time is taken. Comparing with the changed map proves that the second
    // commit holds the edit as well as all the untouched files.
    if (!read || *read != changed) return fmt::print(stderr, "read back differs\n"), 1;
    // Lets go of the repository before the plain side is timed and before its folder is removed.
    repository->reset();

    fs::path plain = *work / "plain";
    // Done before the clock starts: the plain side is timed for adding and committing, not for
    // writing the files.
    write_work_tree(plain, files);
    // The identity is stored in the new repository, so the commits don't depend on the user having
    // one configured.
    std::string setup = fmt::format(
        "cd '{}' && git init -q . && git config user.name bench && git config user.email b@b",
        plain.native());
    if (std::system(setup.c_str()) != 0) return 1;
    std::string add_commit =
        fmt::format("cd '{}' && git add -A && git commit -q -m save", plain.native());
    start = std::chrono::steady_clock::now();
    if (std::system(add_commit.c_str()) != 0) return 1;
    plain_first.push_back(seconds_since(start));
    // Rewrites the whole tree although one file differs. The new timestamps keep Git from trusting
    // its recorded file state, so git add has to read the files again. The one real change is also
    // needed, because git commit fails when there is nothing to commit.
    write_work_tree(plain, changed);
    start = std::chrono::steady_clock::now();
    if (std::system(add_commit.c_str()) != 0) return 1;
    plain_second.push_back(seconds_since(start));
    (void)platform::remove_tree(*work);
  }

  fmt::print("files: {}, repetitions: {} (medians)\n", file_count, repetitions);
  // A ratio below 1 means that the snapshot repository was faster.
  fmt::print("first commit:  ours {:8.3f} s, git add -A && git commit {:8.3f} s, ratio {:5.2f}\n",
             median(ours_first), median(plain_first), median(ours_first) / median(plain_first));
  fmt::print("second commit: ours {:8.3f} s, git add -A && git commit {:8.3f} s, ratio {:5.2f}\n",
             median(ours_second), median(plain_second), median(ours_second) / median(plain_second));
  fmt::print("read back:     ours {:8.3f} s\n", median(ours_read));
  return 0;
}
