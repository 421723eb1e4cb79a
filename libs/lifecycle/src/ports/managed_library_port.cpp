/*
 * Serves the library operations from a state store by handing each to the library repository, the
 * artifact store or the content functions, all working on that same store. Bundles go through a
 * check for edited stored content before they are taken in, and a single bundle takes the same
 * path as a batch. Batch removal calls back into the port through a small resolver, so its lookups
 * and single releases run through the port's own methods. Git is looked up anew for the operations
 * that pass it on.
 */
#include "corvane/lifecycle/ports/managed_library_port.hpp"

#include <algorithm>

#include "corvane/base/try.hpp"
#include "corvane/lifecycle/content/center_content_replacement.hpp"
#include "corvane/lifecycle/content/skill_content_changes.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"

namespace corvane::lifecycle {
namespace {

// The port itself as the batch release sees the library: the store's lookups and its one-item
// release.
class PortResolver final : public LibraryResolver {
 public:
  // Borrows the port, so it must not outlive it. The calls below go through the LibraryPort
  // interface and reach whatever the concrete port overrides.
  explicit PortResolver(LibraryPort& port) : port_(port) {}

  persistence::LibraryResult<std::optional<persistence::CenterSnapshot>> center_by_origin_item(
      std::string_view item_id) override {
    return port_.find_item_center(item_id);
  }
  persistence::LibraryResult<std::uint64_t> origin_count(std::string_view center_id) override {
    return port_.count_center_origins(center_id);
  }
  persistence::LibraryResult<void> remove_shared_origin(
      std::string_view item_id, persistence::UnmanagedDecision decision) override {
    return port_.remove_managed_item(item_id, decision);
  }

 private:
  LibraryPort& port_;
};

}  // namespace

// The store is copied into each argument and not moved, because several arguments of the same call
// need it and their evaluation order is not fixed.
ManagedLibraryPort::ManagedLibraryPort(persistence::StateStore store, GitLocator git,
                                       const base::Clock& clock)
    : ManagedLibraryPort(store, std::make_shared<persistence::StateStoreLibraryRepository>(store),
                         persistence::state_store_artifact_store(store), std::move(git), clock) {}

// Takes the repository and the artifact store from outside. Of the clock only the address is kept,
// so the clock must live at least as long as the port.
ManagedLibraryPort::ManagedLibraryPort(persistence::StateStore store,
                                       std::shared_ptr<persistence::LibraryRepository> library,
                                       std::shared_ptr<persistence::ArtifactStore> artifacts,
                                       GitLocator git, const base::Clock& clock)
    : store_(std::move(store)),
      library_(std::move(library)),
      artifacts_(std::move(artifacts)),
      git_(std::move(git)),
      clock_(&clock) {}

std::optional<std::filesystem::path> ManagedLibraryPort::current_git() const {
  // An empty locator counts as no git, as does a locator that finds none; both give nullopt.
  return git_ ? git_() : std::nullopt;
}

LibraryPort::LibraryResult<LibraryPort::ContentBundle> ManagedLibraryPort::read_center_content(
    const CenterSnapshot& center) {
  return content::read_center_content(store_, center);
}

LibraryPort::LibraryResult<std::optional<LibraryPort::CenterSnapshot>>
ManagedLibraryPort::find_item_center(std::string_view item_id) {
  return library_->center_of_item(item_id);
}

LibraryPort::LibraryResult<void> ManagedLibraryPort::check_ingest(const ContentBundle& bundle) {
  // Its two lookups (the item's skill, the skill of its name) read the database once together.
  LibraryResult<void> checked;
  store_.database().read_together([&] { checked = check_library_ingest(*library_, bundle); });
  return checked;
}

LibraryPort::LibraryResult<std::optional<LibraryPort::CenterSnapshot>>
ManagedLibraryPort::find_center_by_name(std::string_view name) {
  return library_->center_by_name(name);
}

LibraryPort::LibraryResult<content_contracts::ContentHash>
ManagedLibraryPort::measure_center_content(std::string_view artifact_hash) {
  return content::measure_center_content(store_, artifact_hash);
}

LibraryPort::LibraryResult<LibraryPort::CenterSnapshot> ManagedLibraryPort::ingest(
    const ContentBundle& bundle) {
  // Goes through the batch so that the check for edited stored content applies here too. The
  // front() below relies on a batch without a failure holding the center of its one bundle.
  IngestBatchResult result = ingest_batch({bundle});
  if (result.failure) return std::unexpected(std::move(*result.failure));
  return std::move(result.ingested.front());
}

IngestBatchResult ManagedLibraryPort::ingest_batch(const std::vector<ContentBundle>& bundles) {
  // Nothing to take in, so git is not looked up and the library is not touched.
  if (bundles.empty()) return {};
  // A skill of the same content may live on its folder with edits made through its links: the
  // new skill would take them as the source's content, and its first version would hold them.
  // The refusal names that skill, whose edits are to be kept first (none where no library
  // skill lives there).
  const StoredContentCheck check_stored = [this](const ContentBundle& bundle,
                                                 std::string_view hash) -> LibraryResult<void> {
    if (auto cleared = content::clear_edited_artifact(store_, bundle.name, bundle.origin, hash);
        !cleared) {
      // A failed lookup and a lookup that finds no skill both end in an empty name; the reason
      // given is the error from the clearing in either case.
      auto holder = content::skill_on_artifact(store_, hash);
      return std::unexpected(LibraryError::content_conflict(
          holder && *holder ? std::move(**holder) : std::string(), cleared.error()));
    }
    return {};
  };
  return ingest_library_bundles(*library_, *artifacts_, current_git(), *clock_, bundles,
                                check_stored);
}

LibraryPort::LibraryResult<LibraryPort::CenterSnapshot> ManagedLibraryPort::adopt_item(
    std::string_view center_id, std::string_view item_id) {
  return library_->adopt_item(center_id, item_id);
}

LibraryPort::LibraryResult<void> ManagedLibraryPort::replace_center_content(
    std::string_view center_id, const ContentBundle& content) {
  CORVANE_TRY(content::replace_center_content(store_, center_id, content, current_git(),
                                              recovery::default_entry_scope_builder()));
  return {};
}

LibraryPort::LibraryResult<std::uint64_t> ManagedLibraryPort::count_center_origins(
    std::string_view center_id) {
  return library_->count_origins(center_id);
}

LibraryPort::LibraryResult<void> ManagedLibraryPort::remove_managed_item(
    std::string_view item_id, persistence::UnmanagedDecision decision) {
  return release_managed_item(*library_, *artifacts_, *clock_, item_id, decision);
}

std::expected<void, RemovalBatchFailure> ManagedLibraryPort::remove_managed_items(
    const std::vector<RemovalRequest>& requests) {
  // Lives on the stack for this call only, which is as long as the removal needs it.
  PortResolver resolver(*this);
  // The namespace is spelled out because the plain name would find this member function first.
  return lifecycle::remove_managed_items(store_, resolver, current_git(),
                                         recovery::default_entry_scope_builder(), requests);
}

LibraryPort::LibraryResult<persistence::SourceRemovalPlan> ManagedLibraryPort::list_item_origins(
    std::string_view item_id) {
  // The repository answers for a list of items, so the single id is wrapped in one.
  auto origins = CORVANE_TRY(library_->origins_of_items({std::string(item_id)}));
  persistence::SourceRemovalPlan plan;
  plan.reserve(origins.size());
  for (auto& origin : origins)
    plan.emplace_back(std::move(origin.center_id), std::move(origin.item_id));
  // Sorting has to come first, since unique drops only equal neighbours. The pairs (a, 1), (b, 2),
  // (a, 1) become (a, 1), (a, 1), (b, 2), and two remain.
  std::ranges::sort(plan);
  plan.erase(std::unique(plan.begin(), plan.end()), plan.end());
  return plan;
}

base::MessageResult<ContentRemovalImpact> StoreManagedSkillQuery::load_managed_skill(
    std::string_view center_id) const {
  return query_managed_skill(store_, center_id);
}

}  // namespace corvane::lifecycle
