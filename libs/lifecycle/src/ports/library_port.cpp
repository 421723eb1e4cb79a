// What a port that does not serve an operation answers.
#include "corvane/lifecycle/ports/library_port.hpp"

namespace corvane::lifecycle {

using content_contracts::ContentBundle;
using persistence::CenterSnapshot;
using persistence::LibraryError;
using persistence::LibraryResult;

namespace {

// Builds the repository error, for example "ingest is not served by this library port". The
// returned type carries only the error, so the one helper fits methods of differing value types.
std::unexpected<LibraryError> not_served(std::string_view operation) {
  return std::unexpected(
      LibraryError::repository(std::string(operation) + " is not served by this library port"));
}

}  // namespace

LibraryResult<ContentBundle> LibraryPort::read_center_content(const CenterSnapshot&) {
  return not_served("read_center_content");
}
LibraryResult<std::optional<CenterSnapshot>> LibraryPort::find_item_center(std::string_view) {
  return not_served("find_item_center");
}
LibraryResult<void> LibraryPort::check_ingest(const ContentBundle&) {
  return not_served("check_ingest");
}
LibraryResult<std::optional<CenterSnapshot>> LibraryPort::find_center_by_name(std::string_view) {
  return not_served("find_center_by_name");
}
LibraryResult<content_contracts::ContentHash> LibraryPort::measure_center_content(
    std::string_view) {
  return not_served("measure_center_content");
}
LibraryResult<CenterSnapshot> LibraryPort::ingest(const ContentBundle&) {
  return not_served("ingest");
}
// Calls ingest for one bundle after another, in the given order, so a port that overrides only
// ingest still answers a batch. The first failure ends the run and the centers already ingested
// stay in the result, without being undone. With three bundles of which the second fails, the
// result holds one center and the failure, and the third bundle is not tried. An empty batch gives
// neither.
IngestBatchResult LibraryPort::ingest_batch(const std::vector<ContentBundle>& bundles) {
  IngestBatchResult result;
  for (const ContentBundle& bundle : bundles) {
    auto center = ingest(bundle);
    if (!center) {
      result.failure = std::move(center).error();
      break;
    }
    result.ingested.push_back(std::move(*center));
  }
  return result;
}
LibraryResult<CenterSnapshot> LibraryPort::adopt_item(std::string_view, std::string_view) {
  return not_served("adopt_item");
}
LibraryResult<void> LibraryPort::replace_center_content(std::string_view, const ContentBundle&) {
  return not_served("replace_center_content");
}
LibraryResult<std::uint64_t> LibraryPort::count_center_origins(std::string_view) {
  return not_served("count_center_origins");
}
LibraryResult<void> LibraryPort::remove_managed_item(std::string_view,
                                                     persistence::UnmanagedDecision) {
  return not_served("remove_managed_item");
}
// Refuses the batch as a whole and does not fall back on remove_managed_item. An empty batch
// succeeds, which also keeps front() below from being called on an empty list.
std::expected<void, RemovalBatchFailure> LibraryPort::remove_managed_items(
    const std::vector<RemovalRequest>& requests) {
  if (requests.empty()) return {};
  RemovalBatchFailure failure{
      not_served("remove_managed_items").error(), requests.front().item_id, {}, {}};
  // Starts at 1 because the first request is already named as the failed one: for items A, B and C
  // the failure names A and leaves B and C pending.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    failure.pending_item_ids.push_back(requests[i].item_id);
  }
  return std::unexpected(std::move(failure));
}

}  // namespace corvane::lifecycle
