/*
 * Sets up candidates, decides on them through the service and reads the outcome back for
 * assertions. A test usually starts with add_skills, turns the source id into candidate ids with
 * item or items, and passes those to decide and to the reading helpers. The readers query the
 * repository, the tables or the journal anew on each call, so they show what was stored and not
 * what the service reported. A failed read is recorded as a non-fatal test failure and gives an
 * empty value, so the test runs on.
 */
#include "decision_fixture.hpp"

#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/journal/journal_listings.hpp"

namespace corvane::discovery::testing {

std::string DecisionTest::add_skills(const std::string& folder,
                                     const std::vector<std::string>& names) {
  // The skill folders are written before the source is added, so that they are there when the
  // provider first reads it.
  for (const std::string& name : names) work_.skill(folder + "/" + name, name);
  return add_folder(work_.path() / folder);
}

// The path must equal the candidate's stored relative path exactly; no normalising is done.
std::string DecisionTest::item(const std::string& source_id, const std::string& path) {
  for (const auto& source : present_sources()) {
    if (source.id != source_id) continue;
    for (const auto& candidate : source.items) {
      if (candidate.relative_path == path) return candidate.id;
    }
  }
  ADD_FAILURE() << "no candidate " << path;
  return {};
}

std::vector<std::string> DecisionTest::items(const std::string& source_id) {
  std::vector<std::string> ids;
  for (const auto& source : present_sources()) {
    if (source.id != source_id) continue;
    for (const auto& candidate : source.items) ids.push_back(candidate.id);
  }
  return ids;
}

persistence::StoredItem DecisionTest::stored(const std::string& item_id) {
  auto item = parts_->repository->load_candidate_item(item_id);
  // Covers two cases, a read that failed and a read that found no row; both end in a default item.
  EXPECT_TRUE(item && *item) << item_id;
  return item && *item ? **item : persistence::StoredItem{};
}

ContentBundle DecisionTest::bundle_of(const std::string& item_id) {
  // The service owns the lifecycle, so this pointer has a deleter that does nothing. The reader
  // and the pointer must not outlive this call.
  const std::shared_ptr<const SourceLifecycle> lifecycle(&service().lifecycle(),
                                                         [](const SourceLifecycle*) {});
  ProviderCandidateContentReader reader(lifecycle);
  auto bundle = reader.read_candidate_content(stored(item_id));
  EXPECT_TRUE(bundle.has_value()) << (bundle ? "" : bundle.error().message);
  return bundle.value_or(ContentBundle{});
}

std::string DecisionTest::decision(const std::string& item_id) {
  return text("SELECT decision FROM decisions WHERE item_id = '" + item_id + "'");
}

std::optional<CenterSnapshot> DecisionTest::center_of(const std::string& item_id) {
  auto center = parts_->library_repository->center_of_item(item_id);
  EXPECT_TRUE(center.has_value());
  // The outer layer is a failed read, the inner one a candidate without a library skill; both come
  // back as empty, but the failed read also fails the test.
  return center.value_or(std::nullopt);
}

// Composes the path without looking at the disk, so it can also be used to check that an artifact
// is gone.
std::filesystem::path DecisionTest::artifact(const std::string& hash) const {
  return parts_->store.content_root() / "sha256" / hash;
}

std::vector<std::string> DecisionTest::journal() {
  auto guard = parts_->store.lock_connection();
  EXPECT_TRUE(guard.has_value());
  auto rows = guard->connection().query_all("SELECT id || ':' || state FROM mutations ORDER BY id",
                                            persistence::read_first_column<std::string>);
  EXPECT_TRUE(rows.has_value());
  return rows.value_or(std::vector<std::string>{});
}

std::vector<persistence::UnfinishedMutation> DecisionTest::unfinished() {
  auto listed = persistence::list_unfinished_mutations(
      parts_->store, lifecycle::recovery::default_cleanup_checks(parts_->store));
  EXPECT_TRUE(listed.has_value());
  return listed.value_or(std::vector<persistence::UnfinishedMutation>{});
}

std::optional<std::string> DecisionTest::version_ref(const std::string& center_id) {
  const auto ledger = persistence::version_ledger_of(parts_->store, parts_->store.process_owner());
  auto ref = persistence::read_version_ref(ledger, git_program(), center_id);
  EXPECT_TRUE(ref.has_value());
  return ref.value_or(std::nullopt);
}

// The assertion leaves this helper only: after a failed decision the calling test carries on
// unless it checks for fatal failures.
void DecisionTest::decide(const std::vector<DecisionChange>& changes,
                          const std::optional<std::string>& confirmation) {
  auto done = service().set_discovery_decisions(changes, confirmation);
  ASSERT_TRUE(done.has_value()) << done.error().code() << ": " << done.error().message();
}

}  // namespace corvane::discovery::testing
