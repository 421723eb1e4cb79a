// Synchronizations of a library with the account's cloud over loopback HTTPS (the account test
// service, which serves the cloud's repository through `git http-backend`), against plain Git
// doing the same transfer of the same tree.
//
//   bench_sync [skills=1000] [repetitions=3] [fresh|kept] [list]
//
// The library has `skills` skills of 10 content files (1-4 KiB). Timed: the first
// synchronization into an empty cloud against `git add -A && git commit && git push` of the
// same files from a fresh work tree, and a synchronization after one file of one skill changed
// against a one-file `git commit -a && git push`. Counted, in a separate untimed run at a tenth
// and the whole of the size: the Git processes each synchronization starts (through a wrapper
// that records every start; Git's own helpers and the server's are not counted). Each
// synchronization opens its own repository handle, as the runtime's account-sync operations do
// ("fresh", timed with it), or one handle serves them all ("kept"). With "list", the Git
// commands of each counted synchronization are printed, one a line, in the order they started.
#include <fmt/format.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "account_test_service.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/host_services/account/sync_service_client.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/host_services/snapshot_git/network_remote.hpp"
#include "corvane/host_services/snapshot_git/snapshot_format_checks.hpp"
#include "corvane/host_services/snapshot_git/text_merge.hpp"
#include "corvane/membership_sync/services/sync_baseline_store.hpp"
#include "corvane/membership_sync/services/sync_services.hpp"
#include "corvane/membership_sync/sync/synchronization_pass.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using snapshot_format::SnapshotFile;
using snapshot_format::SnapshotFiles;

namespace {

constexpr int k_files_per_skill = 10;
constexpr std::uint64_t k_generation = 7;
const fs::path k_git = "/usr/bin/git";

std::string text_of(int skill, int file) {
  std::string text;
  const int lines = 20 + (skill * 7 + file * 13) % 60;
  for (int line = 0; line < lines; ++line) {
    text += fmt::format("skill {} file {} line {}: some representative text.\n", skill, file, line);
  }
  return text;
}

SnapshotFiles make_library(int skills, int changed_skill = -1) {
  snapshot_format::PortableSnapshot library;
  for (int s = 0; s < skills; ++s) {
    snapshot_format::PortableSkill skill;
    skill.object.name = fmt::format("Skill {:05}", s);
    skill.content.emplace("SKILL.md", SnapshotFile{fmt::format("# Skill {}\n", s), false});
    for (int f = 1; f < k_files_per_skill; ++f) {
      std::string text = text_of(s, f);
      if (s == changed_skill && f == 1) text += "one more line, changed on this device.\n";
      skill.content.emplace(fmt::format("docs/file-{:02}.md", f), SnapshotFile{text, false});
    }
    library.skills.emplace(content_contracts::name_key(skill.object.name), std::move(skill));
  }
  return snapshot_format::encode_snapshot(library).value();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "{}\n", what);
  std::exit(1);
}

void run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("failed: " + command);
}

std::string quoted(const fs::path& path) { return "'" + path.native() + "'"; }

// One cloud (a bare repository the service serves) and one device synchronizing with it.
class World {
 public:
  World(host_services::testing::AccountTestService& service, const platform::ProcessOwner& owner,
        const fs::path& git)
      : service_(service), owner_(owner) {
    auto made = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-bench-");
    if (!made) fail("no temporary folder");
    root_ = *made;
    service_.serve_git(root_ / "cloud");
    token_ = host_services::testing::random_token();
    service_.update([this](auto& state) {
      state.access_token = token_;
      state.generation = k_generation;
    });
    account_ = service_.state().account_id;
    const std::string path = "/m-" + account_.substr(0, 32) + "/center-library.git";
    binding_ = {account_, service_.origin(), service_.origin() + path, k_generation};
    run_shell("git init --quiet --bare --initial-branch=main " +
              quoted(root_ / "cloud" / path.substr(1)));
    auto client = host_services::new_sync_service_client(
        service_.origin(), service_.origin(), service_.certificate_pem(),
        host_services::HttpTimeouts{std::chrono::seconds(30), std::chrono::seconds(120)});
    if (!client) fail("no sync client");
    client_ = *client;
    git_ = git;
    fs::create_directories(root_ / "device");
    auto store = persistence::StateStore::open(root_ / "device" / "store", owner_);
    if (!store) fail("no store");
    services_.baseline_store =
        std::make_shared<membership_sync::StateStoreSyncBaselines>(std::move(*store));
    services_.text_merger = std::make_shared<host_services::GitTextMerger>(git, owner_);
    services_ = membership_sync::with_history_remote(std::move(services_), client_);
    open_repository();
    credential_ = {account_, std::string(32, 'd'), platform::SecretText(std::string(token_))};
  }

  // The device's snapshot repository handle and its network remote, opened again as the
  // runtime opens them for every account-sync operation (the old handle is let go first: it
  // holds the binding's lock).
  void open_repository() {
    services_.remote_probe.reset();
    services_.transport.reset();
    services_.git_store.reset();
    auto repository = host_services::open_account_sync_repository(
        git_, owner_, root_ / "device", binding_, host_services::snapshot_format_checks());
    if (!repository) fail("no repository: " + repository.error().text());
    auto remote = host_services::open_network_remote(*repository, service_.origin(), account_,
                                                     service_.certificate_pem());
    if (!remote) fail("no remote");
    services_.git_store = *repository;
    services_.transport = *remote;
    services_.remote_probe = std::make_shared<host_services::NetworkRemoteProbe>(*remote, client_);
  }
  ~World() {
    services_ = {};
    (void)platform::remove_tree(root_);
  }

  // One synchronization; with `fresh_handle`, on a repository handle opened for it (timed).
  double synchronize(const SnapshotFiles& files, bool fresh_handle) {
    const auto start = std::chrono::steady_clock::now();
    if (fresh_handle) open_repository();
    auto outcome =
        membership_sync::run_synchronization(services_, binding_, credential_, files, ++now_);
    const double seconds = seconds_since(start);
    if (!outcome) fail("synchronization failed: " + outcome.error().code());
    if (!std::holds_alternative<membership_sync::SyncOutcome::Confirmed>(outcome->outcome)) {
      fail("the synchronization was not confirmed");
    }
    return seconds;
  }

  // Plain Git's first push of the same files, then its one-file commit and push.
  std::pair<double, double> plain_git(const SnapshotFiles& files, const SnapshotFiles& changed) {
    const std::string name = "m-" + account_.substr(0, 32) + "/plain.git";
    run_shell("git init --quiet --bare --initial-branch=main " + quoted(root_ / "cloud" / name));
    const fs::path work = root_ / "work";
    for (const auto& [path, file] : files) {
      fs::create_directories((work / path).parent_path());
      std::ofstream(work / path, std::ios::binary) << file.bytes.str();
    }
    {
      std::ofstream pem(root_ / "ca.pem");
      pem << service_.certificate_pem();
    }
    const std::string git = fmt::format(
        "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_SSL_CAINFO={} git -C {} "
        "-c user.name=Bench -c user.email=bench@example.invalid "
        "-c 'http.extraHeader=Authorization: Bearer {}'",
        quoted(root_ / "ca.pem"), quoted(work), token_);
    run_shell(git + " init --quiet --initial-branch=main");
    const std::string url = service_.origin() + "/" + name;
    auto start = std::chrono::steady_clock::now();
    run_shell(git + " add -A && " + git + " commit --quiet -m first && " + git + " push --quiet " +
              url + " main");
    const double first = seconds_since(start);
    for (const auto& [path, file] : changed) {
      if (files.at(path) != file) std::ofstream(work / path, std::ios::binary) << file.bytes.str();
    }
    start = std::chrono::steady_clock::now();
    run_shell(git + " commit --quiet -a -m change && " + git + " push --quiet " + url + " main");
    return {first, seconds_since(start)};
  }

  const fs::path& root() const { return root_; }

 private:
  host_services::testing::AccountTestService& service_;
  platform::ProcessOwner owner_;
  fs::path root_;
  std::shared_ptr<host_services::SyncServiceClient> client_;
  fs::path git_;
  std::string token_;
  std::string account_;
  host_services::SnapshotSyncBinding binding_;
  membership_sync::SnapshotSyncServices services_;
  host_services::SyncCredential credential_;
  std::int64_t now_ = 1'700'000'000;
};

// A Git program that writes a line for every start (its arguments), then runs Git.
fs::path counting_git(const fs::path& folder) {
  const fs::path script = folder / "git";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " << quoted(folder / "starts")
                        << "\nexec " << k_git.native() << " \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// The commands started since the last call.
std::vector<std::string> starts(const fs::path& folder) {
  std::ifstream in(folder / "starts");
  std::vector<std::string> commands;
  for (std::string line; std::getline(in, line);) commands.push_back(line);
  std::error_code ignored;
  fs::remove(folder / "starts", ignored);
  return commands;
}

// A command without the isolation settings every command of the repository carries: from its
// subcommand on.
std::string subcommand_of(const std::string& line) {
  std::size_t at = 0;
  bool value_next = false;
  while (at < line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    const std::string_view word = std::string_view(line).substr(at, end - at);
    if (!value_next && !word.starts_with("-")) return line.substr(at);
    value_next = !value_next && word == "-c";
    at = end + 1;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const int skills = argc > 1 ? std::atoi(argv[1]) : 1'000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  // "fresh": every synchronization on a repository handle opened for it, as the runtime runs
  // each account-sync operation; "kept": one handle for the world's whole life.
  const bool fresh = argc > 3 ? std::string_view(argv[3]) != "kept" : true;
  const bool list = argc > 4 && std::string_view(argv[4]) == "list";
  const platform::ProcessOwner owner = platform::create_process_host();
  host_services::testing::AccountTestService service;
  if (!service.running()) fail("the test service did not start");

  fmt::print("Git processes a synchronization starts\n{:>8} {:>12} {:>18}\n", "skills",
             "first sync", "one skill changed");
  auto counter = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-git-");
  if (!counter) fail("no temporary folder");
  const fs::path git = counting_git(*counter);
  for (int size : {std::max(1, skills / 10), skills}) {
    World world(service, owner, git);
    const SnapshotFiles files = make_library(size);
    (void)starts(*counter);
    world.synchronize(files, fresh);
    const std::vector<std::string> first = starts(*counter);
    world.synchronize(make_library(size, size / 2), fresh);
    const std::vector<std::string> change = starts(*counter);
    fmt::print("{:>8} {:>12} {:>18}\n", size, first.size(), change.size());
    if (list) {
      for (const auto& [name, commands] : {std::pair{"first sync", &first}, {"change", &change}}) {
        fmt::print("  {}:\n", name);
        for (const std::string& command : *commands) {
          fmt::print("    {}\n", subcommand_of(command).substr(0, 120));
        }
      }
    }
  }
  (void)platform::remove_tree(*counter);
  if (repetitions < 1) return 0;

  const SnapshotFiles files = make_library(skills);
  const SnapshotFiles changed = make_library(skills, skills / 2);
  std::vector<double> first, change, plain_first, plain_change;
  for (int run = 0; run < repetitions; ++run) {
    World world(service, owner, k_git);
    first.push_back(world.synchronize(files, fresh));
    change.push_back(world.synchronize(changed, fresh));
    auto [a, b] = world.plain_git(files, changed);
    plain_first.push_back(a);
    plain_change.push_back(b);
  }
  fmt::print("\n{} skills, {} files; medians of {}; {} handle\n", skills, files.size(), repetitions,
             fresh ? "a fresh" : "one kept");
  fmt::print("{:<22} {:>10} {:>12} {:>8}\n", "step", "ours (s)", "plain Git (s)", "ratio");
  fmt::print("{:<22} {:>10.3f} {:>12.3f} {:>8.2f}\n", "first sync", median(first),
             median(plain_first), median(first) / median(plain_first));
  fmt::print("{:<22} {:>10.3f} {:>12.3f} {:>8.2f}\n", "one skill changed", median(change),
             median(plain_change), median(change) / median(plain_change));
  return 0;
}
