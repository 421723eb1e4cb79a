// One application batch that enables many library skills for four agents, against creating the
// same links with `ln -s` in a shell loop.
//
//   bench_application_batch [skills=1000] [agents=4]
//
// The batch runs the whole journaled change: replay checks, the overlap check, validation of
// every target against the store and the disk, the journal row, staged creation and publication
// of every link, the commit of all rows and the finish.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvane/base/clock.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/lifecycle/batches/application_batch_recovery.hpp"
#include "corvane/lifecycle/batches/application_batches.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::persistence;
using namespace corvane::lifecycle;

namespace {

// The steady clock never steps backwards, so a change of the system time during a run can't
// distort the result. The duration is in fractional seconds.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The hash comes from the index text, not from the bytes written to the skill's folder. Because it
// is repeatable, the center row, the content folder, the snapshot and the link target all get the
// same value by calling this with the same index.
std::string hash_of(int index) { return "v2-" + base::sha256_hex(fmt::format("skill {}", index)); }

ApplicationBatchContext bench_context() {
  ApplicationBatchContext context;
  context.planners = lifecycle_batch_target_planners();
  // The callback has three outcomes: an empty optional for a kind it doesn't handle, an error when
  // the payload yields no scope, and otherwise the scope. Keep the first two apart, since an empty
  // optional is a success.
  context.pending_scope =
      [](std::string_view kind,
         std::string_view payload) -> base::MessageResult<std::optional<MutationScope>> {
    if (kind != "set_skill_applications") return std::optional<MutationScope>();
    auto scope = pending_set_skill_applications_scope(payload);
    if (!scope) return std::unexpected(scope.error());
    return std::optional(std::move(*scope));
  };
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  const int skills = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int agents = argc > 2 ? std::atoi(argv[2]) : 4;
  auto work = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-bench-");
  if (!work) {
    fmt::print(stderr, "cannot create a work folder: {}\n", work.error().message);
    return 1;
  }
  auto opened = StateStore::open(*work / "store", platform::create_process_host());
  // The comma expression prints first and then yields 1 as the exit code; the later failure
  // returns use the same form.
  if (!opened) return fmt::print(stderr, "{}\n", store_error_message(opened.error())), 1;
  const StateStore store = std::move(*opened);
  const fs::path home = *work / "home";
  // These folders have to match the root_path values built further down, which use the same agent
  // names under the same home.
  for (int a = 0; a < agents; ++a) fs::create_directories(home / fmt::format("agent-{}", a));

  {
    // The guard lives only in this block, so the store's connection is given back before the batch
    // below asks the store for its own work.
    auto guard = store.lock_connection();
    if (!guard) return 1;
    Connection& connection = guard->connection();
    // One transaction covers all the inserts, so the setup pays for a single commit instead of one
    // per skill.
    if (!connection.execute("BEGIN")) return 1;
    for (int i = 0; i < skills; ++i) {
      const std::string name = fmt::format("skill-{}", i);
      // Parameter ?2 is used twice, so name and normalized_name hold the same text.
      if (!connection.execute("INSERT INTO centers (id, kind, name, normalized_name, "
                              "artifact_hash) VALUES (?1, 'skill', ?2, ?2, ?3)",
                              fmt::format("c{}", i), name, hash_of(i))) {
        return 1;
      }
    }
    if (!connection.execute("COMMIT")) return 1;
  }
  for (int i = 0; i < skills; ++i) {
    // The folder is found with the same call that later fills target_path, so each planned link
    // points at a folder that exists.
    const fs::path folder = artifact_path(store.content_root(), hash_of(i));
    fs::create_directories(folder);
    // The unnamed stream is flushed and closed at the end of the statement, so the file is
    // complete before the next skill starts.
    std::ofstream(folder / "SKILL.md")
        << fmt::format("---\nname: skill-{}\ndescription: Skill {}.\n---\n# Skill\n", i, i);
  }

  // One id is shared by the request and every application in it.
  const std::string request_id = base::Uuid::new_v7(base::SystemClock::instance()).to_string();
  ApplicationBatchRequest request{request_id, "bench", {}};
  for (int i = 0; i < skills; ++i) {
    CenterApplication application;
    // The id, name and hash repeat what was inserted into centers for this index. Change the
    // insert and this snapshot together, because the batch checks its targets against the store.
    application.center = CenterSnapshot{fmt::format("c{}", i), ContentKind::skill,
                                        fmt::format("skill-{}", i), hash_of(i), std::nullopt};
    application.request_id = request_id;
    application.fingerprint = "bench";
    for (int a = 0; a < agents; ++a) {
      PlannedTarget target;
      // For skill 3 and agent 0 the entry becomes home/agent-0/skill-3, pointing at the artifact
      // folder of skill 3.
      target.entry.agent_id = fmt::format("agent-{}", a);
      target.entry.home_path = home;
      target.entry.root_path = home / target.entry.agent_id;
      target.entry.entry_path = target.entry.root_path / application.center.name;
      target.entry.target_path = artifact_path(store.content_root(), hash_of(i));
      target.plan = ApplicationPlan{ApplicationPlanKind::enable, false};
      application.targets.push_back(std::move(target));
    }
    request.applications.push_back(std::move(application));
  }

  // The request is already built here, so the measured span holds the batch call and the small
  // cost of making its context.
  auto start = std::chrono::steady_clock::now();
  auto done = store_set_skill_applications(store, bench_context(), request);
  const double batch_seconds = seconds_since(start);
  if (!done) return fmt::print(stderr, "batch failed: {}\n", done.error()), 1;

  const fs::path plain = *work / "plain";
  for (int a = 0; a < agents; ++a) fs::create_directories(plain / fmt::format("agent-{}", a));
  // The artifact names are listed once before the clock starts, so the loop times `ln -s` only.
  const fs::path names = *work / "names";
  // The listing is sorted by folder name, so the loop's skill-$i numbers follow hash order and not
  // the index used above. The number of links is the same, which is what the comparison needs.
  if (std::system(
          fmt::format("ls '{}' > '{}'", (store.content_root() / "sha256").native(), names.native())
              .c_str()) != 0) {
    return 1;
  }
  // The loop reads one folder name per line and links it once per agent: with 4 agents, seq runs
  // from 0 to 3. Each ln is a process of its own, and that cost is part of the reference time.
  const std::string timed_loop = fmt::format(
      "cd '{}' && i=0; while read h; do for a in $(seq 0 {}); do ln -s '{}'/$h agent-$a/skill-$i; "
      "done; i=$((i + 1)); done < '{}'",
      plain.native(), agents - 1, (store.content_root() / "sha256").native(), names.native());
  start = std::chrono::steady_clock::now();
  if (std::system(timed_loop.c_str()) != 0) return 1;
  const double plain_seconds = seconds_since(start);

  // With the defaults this is 1000 * 4 = 4000 links, the count behind both rates.
  const int entries = skills * agents;
  fmt::print("skills: {}, agents: {}, entries: {}\n", skills, agents, entries);
  fmt::print("batch:     {:8.3f} s, {:9.0f} entries/s\n", batch_seconds, entries / batch_seconds);
  fmt::print("ln -s:     {:8.3f} s, {:9.0f} entries/s\n", plain_seconds, entries / plain_seconds);
  // Below 1 the batch was faster than the shell loop; 0.50 means it took half the time.
  fmt::print("ratio:     {:8.2f} of the loop's time\n", batch_seconds / plain_seconds);
  std::fflush(stdout);
  (void)platform::remove_tree(*work);
  return 0;
}
