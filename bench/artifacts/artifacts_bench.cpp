// Publishing skills into the artifact store and recording each in the version ledger, against
// the same work done with `cp -r` and `git add && git commit` per skill.
//
//   bench_artifacts [skills=1000] [files-per-skill=20]
//
// Both sides start from the same generated skill folders, and both make one commit per skill.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// The content depends only on the two arguments, so runs with the same arguments publish the same
// bundles.
persistence::ContentBundle make_skill(int index, int files) {
  persistence::ContentBundle bundle;
  bundle.origin = "bench";
  bundle.name = fmt::format("skill-{}", index);
  bundle.directories = {"scripts", "docs", "docs/reference"};
  for (int f = 0; f < files; ++f) {
    persistence::ContentFile file;
    // File 0 is SKILL.md and the rest rotate by remainder. With 20 files that gives 6 executable
    // scripts, 7 pages and 6 reference texts beside it.
    if (f == 0) {
      file.path = "SKILL.md";
    } else if (f % 3 == 0) {
      file.path = fmt::format("scripts/tool-{}.sh", f);
      file.executable = true;
    } else if (f % 3 == 1) {
      file.path = fmt::format("docs/page-{}.md", f);
    } else {
      file.path = fmt::format("docs/reference/ref-{}.txt", f);
    }
    // 1 to 4 KiB of text that differs per skill, so no two artifacts share a hash.
    std::size_t size = 1024 + static_cast<std::size_t>((index * 131 + f * 977) % 3072);
    // Whole lines are appended until the size is reached, so a file can end slightly above it. For
    // index 2 and file 5 the size is 1024 + 5147 % 3072 = 3099; the line has 45 bytes, so 69 lines
    // make 3105 bytes.
    std::string line = fmt::format("skill {} file {} — some representative text.\n", index, f);
    while (file.bytes.size() < size) file.bytes += line;
    bundle.files.push_back(std::move(file));
  }
  return bundle;
}

void write_tree(const fs::path& folder, const persistence::ContentBundle& bundle) {
  // Folders come first because opening an output stream doesn't create missing parents. This also
  // creates the skill's own folder.
  for (const auto& directory : bundle.directories) fs::create_directories(folder / directory);
  for (const auto& file : bundle.files) {
    std::ofstream(folder / file.path, std::ios::binary) << file.bytes;
    if (file.executable) {
      // The stream above is already closed, and the add option keeps the other permission bits as
      // they are.
      fs::permissions(folder / file.path, fs::perms::owner_exec, fs::perm_options::add);
    }
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int skills = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int files = argc > 2 ? std::atoi(argv[2]) : 20;
  auto work = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-bench-");
  if (!work) {
    fmt::print(stderr, "cannot create a work folder: {}\n", work.error().message);
    return 1;
  }
  const fs::path source = *work / "source";
  std::vector<persistence::ContentBundle> bundles;
  for (int i = 0; i < skills; ++i) {
    // The bundles stay in memory for the staging loop, while the copy written to disk is what cp
    // -r reads.
    bundles.push_back(make_skill(i, files));
    write_tree(source / fmt::format("skill-{}", i), bundles.back());
  }

  // The store and the ledger.
  persistence::VersionLedger ledger{platform::create_process_host(), *work / "store/versions.git",
                                    *work / "store/content"};
  // The ledger gets this fixed path, whereas the shell commands below look git up through PATH.
  const fs::path git = "/usr/bin/git";
  double publish_seconds = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < skills; ++i) {
    // This second timer covers only staging and publishing. The ledger's share is later found by
    // subtracting their sum from the total.
    auto step = std::chrono::steady_clock::now();
    std::string op = fmt::format("op-{}", i);
    // Staging must come first: its result is what gets published, and its artifact hash is what
    // the ledger records. Each skill has its own operation id.
    auto staged = persistence::stage_artifact(ledger.content_root, op, bundles[i]);
    if (!staged) return fmt::print(stderr, "{}\n", staged.error().message()), 1;
    if (auto published = persistence::publish_staged_artifact(ledger.content_root, *staged);
        !published) {
      return fmt::print(stderr, "{}\n", published.error().message()), 1;
    }
    publish_seconds += seconds_since(step);
    auto recorded = persistence::record_content_version(
        ledger, git, fmt::format("center-{}", i), staged->artifact_hash, "baseline", true, {});
    if (!recorded) return fmt::print(stderr, "{}\n", recorded.error()), 1;
  }
  // Taken before the plain side is set up, since start is reused for the second measurement.
  const double store_seconds = seconds_since(start);

  // The plain way: copy each skill into a work tree, add it and commit it.
  const fs::path plain = *work / "plain";
  fs::create_directories(plain);
  // A commit needs an author identity; setting it inside this new repository leaves the user's
  // global settings alone. None of this setup is timed.
  std::string setup = fmt::format(
      "cd '{}' && git init -q . && git config user.name bench && git config user.email b@b",
      plain.native());
  if (std::system(setup.c_str()) != 0) return 1;
  // With 1000 skills seq runs from 0 to 999, matching the names of the source folders. Every skill
  // gets its own commit, as on the ledger side.
  std::string loop = fmt::format(
      "cd '{}' && for i in $(seq 0 {}); do cp -r '{}'/skill-$i skill-$i && git add skill-$i && "
      "git commit -q -m skill-$i; done",
      plain.native(), skills - 1, source.native());
  start = std::chrono::steady_clock::now();
  if (std::system(loop.c_str()) != 0) return 1;
  const double plain_seconds = seconds_since(start);

  fmt::print("skills: {}, files per skill: {}\n", skills, files);
  fmt::print("store + ledger: {:8.3f} s total, {:7.2f} ms per skill\n", store_seconds,
             1000.0 * store_seconds / skills);
  // For example, 10 s in total with 4 s of publishing over 1000 skills prints 4 ms for stage and
  // publish and 6 ms for the ledger.
  fmt::print("  of which stage and publish: {:7.2f} ms per skill, ledger: {:7.2f} ms per skill\n",
             1000.0 * publish_seconds / skills,
             1000.0 * (store_seconds - publish_seconds) / skills);
  fmt::print("cp -r + git:    {:8.3f} s total, {:7.2f} ms per skill\n", plain_seconds,
             1000.0 * plain_seconds / skills);
  // Above 1 the store and ledger took longer than the copy and commit loop.
  fmt::print("ratio:          {:8.2f}\n", store_seconds / plain_seconds);
  // The report is pushed out before the work tree is removed, so it doesn't wait for that
  // deletion.
  std::fflush(stdout);
  (void)platform::remove_tree(*work);
  return 0;
}
