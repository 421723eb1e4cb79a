/*
 * Checks how the bundle of sync services is built up and how a sync outcome is cut down to a
 * report. The registration functions take the bundle by move and hand it back, so each test
 * assigns the result to the same variable before looking at it. The stores used here answer with
 * an error and serve only as distinct pointers. The report test converts one outcome of each
 * listed state and compares the whole result.
 */
#include "corvane/membership_sync/services/sync_services.hpp"

#include <gtest/gtest.h>

#include "../merge/git_snapshot_fixture.hpp"
#include "corvane/membership_sync/services/sync_outcome.hpp"

namespace corvane::membership_sync::testing {
namespace sync_services_test {

// A store that is never asked anything: only which one is registered matters here.
class UnusedStore final : public SnapshotGitStore {
 public:
  using Pending =
      host_services::SnapshotGitResult<std::optional<sync_contracts::SnapshotPendingSync>>;
  // Works for any result type, void included, because the unexpected value carries only the error
  // and converts to whichever result the caller returns.
  template <typename T>
  static host_services::SnapshotGitResult<T> none() {
    return std::unexpected(
        sync_contracts::SnapshotGitError(sync_contracts::SnapshotGitError::Kind::Unavailable));
  }
  Pending read_pending_sync() override { return none<Pending::value_type>(); }
  host_services::SnapshotGitResult<void> pin_pending_sync(
      const std::optional<sync_contracts::SnapshotPendingSync>&,
      const sync_contracts::SnapshotPendingSync&) override {
    return none<void>();
  }
  host_services::SnapshotGitResult<void> clear_pending_sync(
      const sync_contracts::SnapshotPendingSync&) override {
    return none<void>();
  }
  host_services::SnapshotGitResult<std::optional<std::string>> read_account_head() override {
    return none<std::optional<std::string>>();
  }
  host_services::SnapshotGitResult<SnapshotFiles> read_snapshot_tree(const std::string&) override {
    return none<SnapshotFiles>();
  }
  host_services::SnapshotGitResult<std::string> write_snapshot_commit(
      const SnapshotFiles&, std::span<const std::string>,
      const host_services::SnapshotCommitRequest&) override {
    return none<std::string>();
  }
  host_services::SnapshotGitResult<void> advance_account_head(const std::optional<std::string>&,
                                                              const std::string&) override {
    return none<void>();
  }
  host_services::SnapshotGitResult<std::optional<std::string>> merge_base(
      const std::string&, const std::string&) override {
    return none<std::optional<std::string>>();
  }
};

TEST(SyncServices, StoresAreKeptOnePerBindingNewestGenerationFirst) {
  SnapshotSyncServices services;
  std::vector<std::shared_ptr<SnapshotGitStore>> stores;
  // Keeps a second reference to each store in order of registration, so an index into `stores`
  // tells which call supplied it: 0 to 2 come from the loop below, 3 and 4 from the two later
  // registrations.
  auto store = [&] {
    stores.push_back(std::make_shared<UnusedStore>());
    return stores.back();
  };
  for (std::uint64_t generation : {3u, 7u, 5u}) {
    // The bundle is moved in, so the returned one has to be assigned back before the next round
    // uses it. Registering 3, 7, 5 must give 7, 5, 3: the 5 has to land between two existing
    // entries, not just at either end.
    services = register_git_store(std::move(services), repository_binding(generation), store());
  }
  auto generations = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& entry : services.stores) out.push_back(entry.binding.generation);
    return out;
  };
  EXPECT_EQ(generations(), (std::vector<std::uint64_t>{7, 5, 3}));

  // The same binding again replaces its entry; another binding of one generation keeps its
  // place after the earlier one.
  services = register_git_store(std::move(services), repository_binding(5), store());
  services = register_git_store(std::move(services), repository_binding(5, 'b'), store());
  EXPECT_EQ(generations(), (std::vector<std::uint64_t>{7, 5, 5, 3}));
  EXPECT_EQ(services.stores[1].binding, repository_binding(5));
  // Index 3 is the store of the repeated registration. The entry first held stores[2], so this
  // tells a replacement from a second registration that was ignored.
  EXPECT_EQ(services.stores[1].store, stores[3]);
  EXPECT_EQ(services.stores[2].binding, repository_binding(5, 'b'));
}

TEST(SyncServices, TheHistoryRemoteIsAbsentUntilSet) {
  SnapshotSyncServices services;
  EXPECT_EQ(services.history_remote, nullptr);
  auto client = host_services::new_sync_service_client("https://account.example.test",
                                                       "https://git.example.test", std::nullopt);
  ASSERT_TRUE(client);
  services = with_history_remote(std::move(services), *client);
  // Compares raw pointers: the bundle must hold the very client it was given.
  EXPECT_EQ(services.history_remote.get(), client->get());
  // A null client is accepted and takes the remote away again.
  services = with_history_remote(std::move(services), nullptr);
  EXPECT_EQ(services.history_remote, nullptr);
}

TEST(SyncReport, KeepsOnlyWhatTheReportCarries) {
  // Revisions are 40 characters and digests 64, each filled with its own character, so a value
  // copied into the wrong field makes the comparison fail.
  const SnapshotAcceptance accepted{std::string(40, '1'), std::string(64, 'd')};
  const SnapshotSyncBaseline baseline{repository_binding(), accepted, std::string(64, 'p')};
  const SnapshotConflict conflict{"settings/preferences.json", "/theme",
                                  SnapshotConflictKind::field};
  using Report = SnapshotSyncReport;
  // Each pair is an outcome and the report it must turn into. Confirmed keeps the acceptance but
  // loses the binding and the third baseline value. ApplyRequired keeps its identifier and an
  // acceptance, while the baselines around it and the files to be applied are left out. The other
  // states carry the same values on both sides.
  const std::vector<std::pair<SyncOutcome, Report>> cases = {
      {{SyncOutcome::Confirmed{baseline}}, {Report::Confirmed{accepted}}},
      {{SyncOutcome::InitializationRequired{std::string(40, '2'), accepted}},
       {Report::InitializationRequired{std::string(40, '2'), accepted}}},
      {{SyncOutcome::Conflicts{std::string(40, '2'), accepted, {conflict}}},
       {Report::Conflicts{std::string(40, '2'), accepted, {conflict}}}},
      {{SyncOutcome::ApplyRequired{
           std::string(64, 'e'), baseline, baseline, {{"repository.json", {"{}", false}}}}},
       {Report::ApplyRequired{std::string(64, 'e'), accepted}}},
      {{SyncOutcome::ConfirmationPending{std::string(40, '3')}},
       {Report::ConfirmationPending{std::string(40, '3')}}},
  };
  for (const auto& [outcome, report] : cases) {
    EXPECT_EQ(sync_report_from_outcome(outcome), report) << report.state_name();
  }
}

}  // namespace sync_services_test
}  // namespace corvane::membership_sync::testing
