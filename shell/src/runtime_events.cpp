#include "corvane/shell/runtime_events.hpp"

#include "corvane/shell/desktop_shell.hpp"
#include "corvane/shell/wire/source_operation_results.hpp"

namespace corvane::shell {

void DesktopDiscoveryEvents::publish_status(const discovery::SourceOperationRecord& record) {
  if (record.state == persistence::SourceOperationState::running) {
    if (auto payload = wire::discovery_progress_to_json_payload(record)) {
      shell_.emit("discovery://progress", std::move(*payload));
    }
    return;
  }
  // Any state other than running counts as completed, and the invalidation below is sent even when
  // no payload could be made.
  if (auto payload = wire::operation_progress_to_json_payload(record)) {
    shell_.emit("discovery://completed", std::move(*payload));
  }
  shell_.emit_discovery_invalidated();
}

void DesktopDiscoveryEvents::publish_preview(const discovery::PreviewEvent& event) {
  if (auto payload = wire::source_preview_event_to_json_payload(event)) {
    shell_.emit("discovery://preview", std::move(*payload));
  }
}

void DesktopDescriptionEvents::emit_description_translation_invalidated(
    std::string_view operation_id, std::string_view item_id) {
  shell_.emit_description_translation_invalidated(operation_id, item_id);
}

RuntimeEventSinks make_runtime_event_sinks(DesktopShell& shell) {
  return {std::make_shared<DesktopDiscoveryEvents>(shell),
          std::make_shared<DesktopDescriptionEvents>(shell)};
}

}  // namespace corvane::shell
