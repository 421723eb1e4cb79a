// The built-in skills source: the one source of the provider "bundled-skills" (key "bundle"),
// which the application alone manages. Its provider, sources, operations and events stay out
// of the sources and discovery pages; its skills appear only as the skills view's built-ins.
//
// Here: its identity and expected revision, the refusal every source operation on it answers
// (the guard on its candidates is the discovery service's), the filter that keeps its events
// from the page (and makes every other event's messages public), and the start-up step that
// brings it up to date.
//
// Thread-safety: pure functions, except the filter (any thread; it only reads the event and
// calls the shell's sink) and the start-up step (the building thread).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/bootstrap/service_error.hpp"
#include "corvane/discovery/operations/discovery_event_sink.hpp"
#include "corvane/discovery/service/builtin_candidates.hpp"
#include "corvane/discovery/service/discovery_service.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::bootstrap {

using discovery::k_bundled_skills_provider;
inline constexpr std::string_view k_bundled_source_key = "bundle";

// The source id of the built-in source.
std::string bundled_source_identity();
// The revision a current built-in source has: the SHA-256 of no bytes, in hexadecimal.
std::string bundled_source_revision();
// The discovery service's "operation_not_supported" / "Built-in Skills are managed in Skills",
// for a source operation on the built-in source.
ServiceError builtin_skills_managed_error();

// Between the discovery service and the shell's sink. Without a sink every event is dropped.
class BuiltinSourceEventFilter final : public discovery::DiscoveryEventSink {
 public:
  explicit BuiltinSourceEventFilter(std::shared_ptr<discovery::DiscoveryEventSink> shell)
      : shell_(std::move(shell)) {}

  void publish_status(const discovery::SourceOperationRecord& record) override;
  void publish_preview(const discovery::PreviewEvent& event) override;

 private:
  std::shared_ptr<discovery::DiscoveryEventSink> shell_;
};

// Refreshes the built-in provider when its source is missing or has another revision. Until
// the built-in provider is registered there is nothing to bring up to date.
std::expected<void, ServiceError> ensure_builtin_source_current(
    const discovery::DiscoveryService& discovery, const persistence::StateStore& store);

}  // namespace corvane::bootstrap
