/*
 * Turns discovery records and previews into shell events with JSON payloads, and passes
 * translation invalidations on to the shell. The two event classes only forward; the choice of
 * event is made in `emit_discovery_progress`.
 */
#include "corvane/shell/system/runtime_events.hpp"

#include "corvane/shell/wire/source_operation_results.hpp"

namespace corvane::shell {

void emit_discovery_progress(DesktopShell& shell,
                             const persistence::SourceOperationRecord& record) {
  // A running record sends progress alone. Any other state counts as the end and goes on to the
  // completed and invalidated events.
  if (record.state == persistence::SourceOperationState::running) {
    if (auto payload = wire::discovery_progress_to_json_payload(record)) {
      shell.emit("discovery://progress", std::move(*payload));
    }
    return;
  }
  if (auto payload = wire::operation_progress_to_json_payload(record)) {
    shell.emit("discovery://completed", std::move(*payload));
  }
  // Sent after the completed event, and also when its payload could not be written, so listeners
  // still learn that their snapshot is stale.
  shell.emit("discovery://invalidated", invalidation_notice("discovery_snapshot"));
}

void emit_discovery_preview(DesktopShell& shell, const discovery::PreviewEvent& event) {
  if (auto payload = wire::source_preview_event_to_json_payload(event)) {
    shell.emit("discovery://preview", std::move(*payload));
  }
}

void ShellDiscoveryEvents::publish_status(const persistence::SourceOperationRecord& record) {
  emit_discovery_progress(shell_, record);
}

void ShellDiscoveryEvents::publish_preview(const discovery::PreviewEvent& event) {
  emit_discovery_preview(shell_, event);
}

void ShellTranslationEvents::emit_description_translation_invalidated(std::string_view operation_id,
                                                                      std::string_view item_id) {
  shell_.emit_description_translation_invalidated(operation_id, item_id);
}

}  // namespace corvane::shell
