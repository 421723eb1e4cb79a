// The loopback account service of the journeys in the real window: the account client's test
// service (HTTPS on 127.0.0.1 with a certificate made at start) run as a program of its own, as
// the account service, its web site with the sign-in page, and the account's Git server.
//
//   loopback_account_service --state <folder>
//
// Once it listens it prints one line of JSON, {"serviceOrigin", "websiteOrigin", "syncOrigin",
// "trustCertificate"} (the last a PEM file in the state folder), and then serves until it gets
// SIGTERM or SIGINT, or its standard input ends. Each further line of standard input is one
// JSON object that changes what the service answers, as the service's own operators or another
// device would; each is answered with one line, {"ok":true} or {"ok":false,"error":…}:
//   {"syncAccess":"device_limit"}            this device's sync access from now on, with the
//                                            seats that go with it
//   {"displayName":"…"}                      the account's display name
//   {"approval":"deny"}                      what the sign-in page answers ("approve" or "deny")
//   {"script":"/device-auth/logout","status":503,"body":""}
//                                            a path answered so from now on
//   {"clear":"/device-auth/logout"}          the path answered by the service again
//   {"damageSignIn":"<data folder>"}         the sign-in the application keeps for that data
//                                            folder is overwritten with an unreadable record
// The account's history is what its Git repository went through, as the real service keeps
// it: each revision the main branch comes to point at, and each protection of a device's
// library pushed with one, is a version, accepted when the service first saw it, with the
// snapshot digest of its tree and the tag a device fetches it by.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/bootstrap/configuration.hpp"
#include "corvane/host_services/account/session_store.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/value.hpp"
#include "corvane/platform/credentials/secret_store.hpp"
#include "corvane/platform/process/run_owned_process.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "support/account_test_service.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::host_services::testing::AccountTestService;

std::uint64_t now_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The membership of the journeys' account: a professional plan for three computers, some
// storage in use, active for most of a year.
std::string membership_members() {
  constexpr std::uint64_t day = 24ull * 60 * 60 * 1000;
  const std::uint64_t now = now_millis();
  std::string plan;
  (void)corvane::json::ObjectWriter(plan)
      .field("tier", "professional")
      .field("deviceLimit", 3)
      .field("capacityBytes", 10ull * 1024 * 1024 * 1024)
      .field("versionRetentionMonths", 12)
      .finish();
  std::string usage;
  (void)corvane::json::ObjectWriter(usage)
      .field("usedBytes", 3ull * 1024 * 1024 + 400 * 1024)
      .field("checkedAtUnixMillis", now - 60 * 1000)
      .finish();
  std::string membership;
  corvane::json::ObjectWriter writer(membership);
  writer.key("plan") += plan;
  writer.key("cloudUsage") += usage;
  (void)writer.field("verifiedAtUnixMillis", now - 60 * 1000)
      .field("expiresAtUnixMillis", now + 300 * day)
      .field("cloudDeletionAtUnixMillis", now + 390 * day)
      .finish();
  return "\"membership\":" + membership;
}

std::string answer_line(const std::string& error) {
  std::string out;
  corvane::json::ObjectWriter writer(out);
  if (error.empty()) {
    writer.field("ok", true);
  } else {
    writer.field("ok", false).field("error", error);
  }
  (void)writer.finish();
  return out;
}

// Overwrites the sign-in kept for `data_folder` with a record no version of the application
// reads, as a damaged keyring entry would be.
std::string damage_sign_in(const AccountTestService& service, const std::string& data_folder) {
  auto identity = corvane::bootstrap::read_product_identity();
  if (!identity) return "the product identity cannot be read";
  auto store = corvane::host_services::build_session_store(data_folder, service.origin(),
                                                           identity->bundle_identifier);
  if (!store) return "no sign-in store for that data folder";
  auto written = corvane::platform::write_generic_credential(
      {store->target_name(), store->user_name(), "journey"}, R"({"version":2})");
  return written ? "" : "the keyring refused the record";
}

// Carries out one line of standard input; the error text, or empty.
std::string carry_out(AccountTestService& service, const std::string& line) {
  auto parsed = corvane::json::parse_value(line);
  if (!parsed || !parsed->is_object()) return "not a JSON object";
  const corvane::json::Value& command = *parsed;
  const auto text = [&command](std::string_view key) -> const std::string* {
    const corvane::json::Value* value = command.find(key);
    return value ? value->if_string() : nullptr;
  };
  if (const std::string* state = text("syncAccess")) {
    // A computer that finds every seat taken counts the seats of the others; one that takes
    // part holds one of its own.
    service.update([&](auto& s) {
      s.sync_access_state = *state;
      s.occupied_seats = *state == "device_limit" ? 3 : *state == "ready" ? 2 : 1;
      s.sync_access_verified_at = now_millis();
    });
  } else if (const std::string* name = text("displayName")) {
    service.update([&](auto& s) { s.display_name = *name; });
  } else if (const std::string* approval = text("approval")) {
    if (*approval != "approve" && *approval != "deny") return "approval is approve or deny";
    service.update([&](auto& s) { s.approval = *approval; });
  } else if (const std::string* path = text("script")) {
    const corvane::json::Value* status = command.find("status");
    if (status == nullptr || !status->is_unsigned()) return "a script needs its status";
    const std::string* body = text("body");
    service.script(*path, corvane::host_services::testing::reply(
                              static_cast<int>(status->as_unsigned()), body ? *body : ""));
  } else if (const std::string* cleared = text("clear")) {
    service.clear_script(*cleared);
  } else if (const std::string* data = text("damageSignIn")) {
    return damage_sign_in(service, *data);
  } else {
    return "unknown command";
  }
  return "";
}

// The account's snapshot repository, empty, where the sync endpoints say it is.
bool make_repository(const fs::path& git_root, const std::string& account_id) {
  const fs::path repository = git_root / ("m-" + account_id.substr(0, 32)) / "center-library.git";
  std::error_code ignored;
  fs::create_directories(repository.parent_path(), ignored);
  corvane::platform::ProcessCommand command("/usr/bin/git");
  command.arg("init").arg("--quiet").arg("--bare").arg("--initial-branch=main");
  command.arg(repository.native()).timeout(std::chrono::seconds(30));
  const corvane::platform::ProcessOwner owner = corvane::platform::create_process_host();
  auto output = corvane::platform::run_owned_process(owner, command);
  return output && output->exit_code == 0;
}

// Runs Git on the bare repository; its standard output, or nothing when it failed.
std::optional<std::string> git_output(const fs::path& repository, std::vector<std::string> args,
                                      std::string input = {}) {
  corvane::platform::ProcessCommand command("/usr/bin/git");
  command.arg("--git-dir=" + repository.native()).args(args).timeout(std::chrono::seconds(60));
  if (!input.empty()) command.stdin(std::move(input));
  command.output_limit(512ull * 1024 * 1024);
  static const corvane::platform::ProcessOwner owner = corvane::platform::create_process_host();
  auto output = corvane::platform::run_owned_process(owner, command);
  if (!output || output->exit_code != 0) return std::nullopt;
  return std::move(output->stdout);
}

// The revision the main branch points at, read from the repository's files; empty while it
// has none.
std::string main_revision(const fs::path& repository) {
  std::ifstream loose(repository / "refs" / "heads" / "main");
  std::string line;
  if (loose && std::getline(loose, line) && line.size() >= 40) return line.substr(0, 40);
  std::ifstream packed(repository / "packed-refs");
  while (packed && std::getline(packed, line)) {
    if (line.size() > 41 && line.ends_with(" refs/heads/main")) return line.substr(0, 40);
  }
  return "";
}

// The snapshot digest of the tree of `revision`.
std::optional<std::string> tree_digest(const fs::path& repository, const std::string& revision) {
  auto listing = git_output(repository, {"ls-tree", "-r", "-z", "--full-tree", revision});
  if (!listing) return std::nullopt;
  struct Entry {
    std::string path;
    std::string object;
    bool executable;
  };
  std::vector<Entry> entries;
  std::string objects;
  for (std::size_t at = 0; at < listing->size();) {
    const std::size_t end = listing->find('\0', at);
    const std::string line = listing->substr(at, end - at);
    at = end == std::string::npos ? listing->size() : end + 1;
    // "<mode> blob <object>\t<path>"
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 48) return std::nullopt;
    const std::string mode = line.substr(0, line.find(' '));
    const std::string object = line.substr(tab - 40, 40);
    entries.push_back({line.substr(tab + 1), object, mode == "100755"});
    objects += object + "\n";
  }
  corvane::snapshot_format::SnapshotFiles files;
  if (!entries.empty()) {
    auto contents = git_output(repository, {"cat-file", "--batch"}, objects);
    if (!contents) return std::nullopt;
    std::size_t at = 0;
    for (const Entry& entry : entries) {
      // "<object> blob <size>\n<bytes>\n"
      const std::size_t header_end = contents->find('\n', at);
      if (header_end == std::string::npos) return std::nullopt;
      const std::string header = contents->substr(at, header_end - at);
      const std::size_t size = std::stoull(header.substr(header.rfind(' ') + 1));
      files[entry.path] = {contents->substr(header_end + 1, size), entry.executable};
      at = header_end + 1 + size + 1;
    }
  }
  return corvane::snapshot_format::snapshot_digest(files);
}

// An RFC 3339 time with microseconds, in UTC.
std::string rfc3339_micros(std::uint64_t micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06uZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<unsigned>(micros % 1'000'000));
  return text;
}

// The revisions a move of main from `seen` to `head` brings, oldest first: `head`, and before
// it the protections of a device's library that came in the same push (the commits the
// application names "Protect local state before …", which a restore says the user can go back
// to from the history) on head's first-parent line back to `seen`.
std::vector<std::string> revisions_brought(const fs::path& repository, const std::string& seen,
                                           const std::string& head) {
  std::vector<std::string> revisions;
  if (!seen.empty() && git_output(repository, {"merge-base", "--is-ancestor", seen, head})) {
    auto listed = git_output(repository, {"log", "--first-parent", "--reverse", "--max-count=50",
                                          "--format=%H %s", head, "^" + seen});
    for (std::size_t at = 0; listed && at < listed->size();) {
      const std::size_t end = std::min(listed->find('\n', at), listed->size());
      const std::string line = listed->substr(at, end - at);
      at = end + 1;
      if (line.size() > 41 && line.substr(0, 40) != head &&
          line.substr(41).starts_with("Protect local state before "))
        revisions.push_back(line.substr(0, 40));
    }
  }
  revisions.push_back(head);
  return revisions;
}

// Follows the account's main branch: each revision it comes to point at joins the history as
// the current version, after the protections pushed with it, each tagged for the devices that
// fetch it. Runs until `stop` is set.
void keep_history(AccountTestService& service, const fs::path& repository,
                  const std::atomic<bool>& stop) {
  std::string seen;
  std::uint64_t last_micros = 0;
  while (!stop.load()) {
    const std::string head = main_revision(repository);
    if (!head.empty() && head != seen) {
      bool kept = true;
      for (const std::string& revision : revisions_brought(repository, seen, head)) {
        auto digest = tree_digest(repository, revision);
        if (!digest || !git_output(repository, {"update-ref", "refs/tags/product-sync/" + revision,
                                                revision})) {
          kept = false;
          break;
        }
        const std::uint64_t micros = std::max(now_millis() * 1000, last_micros + 1);
        last_micros = micros;
        service.update([&](auto& s) {
          for (auto& version : s.history) version.current = false;
          std::erase_if(s.history,
                        [&](const auto& version) { return version.revision == revision; });
          s.history.insert(s.history.begin(),
                           {revision, *digest, rfc3339_micros(micros), revision == head});
        });
      }
      if (kept) seen = head;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--state") {
    std::cerr << "usage: loopback_account_service --state <folder>\n";
    return 2;
  }
  // The signals that end the service are taken by the main thread alone, so the service's own
  // threads never see them and the service stops in order.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  const fs::path state = fs::absolute(argv[2]);
  std::error_code made;
  fs::create_directories(state / "git", made);
  if (made) {
    std::cerr << "the state folder cannot be made: " << made.message() << "\n";
    return 1;
  }
  auto owned = std::make_unique<AccountTestService>();
  AccountTestService& service = *owned;
  if (!service.running()) {
    std::cerr << "the loopback service did not start\n";
    return 1;
  }
  const std::string origin = service.origin();
  service.update([&](auto& s) {
    s.website_origin = origin;
    s.sync_origin = origin;
    s.profile_json = membership_members();
    s.sync_access_verified_at = now_millis();
  });
  service.serve_git(state / "git");
  if (!make_repository(state / "git", service.state().account_id)) {
    std::cerr << "the account's repository could not be made\n";
    return 1;
  }
  const fs::path certificate = state / "root-ca.pem";
  {
    std::ofstream out(certificate);
    out << service.certificate_pem();
    if (!out) {
      std::cerr << "the certificate cannot be written\n";
      return 1;
    }
  }
  std::string origins;
  (void)corvane::json::ObjectWriter(origins)
      .field("serviceOrigin", origin)
      .field("websiteOrigin", origin)
      .field("syncOrigin", origin)
      .field("trustCertificate", certificate.native())
      .finish();
  std::atomic<bool> stop_history = false;
  std::thread history(
      keep_history, std::ref(service),
      state / "git" / ("m-" + service.state().account_id.substr(0, 32)) / "center-library.git",
      std::cref(stop_history));
  std::cout << origins << std::endl;

  // The end of standard input ends the service as a signal does. The reader may still wait on
  // its input when the service stops, so it is left to the process's end; a command it carries
  // out holds the service until it is answered.
  std::mutex serving;
  std::thread reader([&service, &serving] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line.empty()) continue;
      std::lock_guard lock(serving);
      std::cout << answer_line(carry_out(service, line)) << std::endl;
    }
    kill(getpid(), SIGTERM);
  });
  reader.detach();
  int received = 0;
  sigwait(&ending, &received);
  std::lock_guard lock(serving);
  stop_history = true;
  history.join();
  owned.reset();
  std::cout.flush();
  std::_Exit(0);
}
