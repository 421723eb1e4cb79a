// The event sinks the shell hands to the runtime: source operations become
// "discovery://progress" (a running operation), "discovery://completed" then
// "discovery://invalidated" (a finished one) and "discovery://preview"; a stale translation or
// description becomes "discovery://description-translation-invalidated" {operationId, itemId}
// then "discovery://invalidated".
//
// Thread-safety: called from the runtime's worker threads at any time; emitting never waits for
// the page, and a payload that cannot be written is dropped. The shell must outlive the sinks.
#pragma once

#include <string_view>

#include "corvane/discovery/operations/discovery_event_sink.hpp"
#include "corvane/discovery/text_jobs/description_event_sink.hpp"
#include "corvane/shell/desktop_shell.hpp"

namespace corvane::shell {

void emit_discovery_progress(DesktopShell& shell, const persistence::SourceOperationRecord& record);
void emit_discovery_preview(DesktopShell& shell, const discovery::PreviewEvent& event);

class ShellDiscoveryEvents final : public discovery::DiscoveryEventSink {
 public:
  explicit ShellDiscoveryEvents(DesktopShell& shell) : shell_(shell) {}
  void publish_status(const persistence::SourceOperationRecord& record) override;
  void publish_preview(const discovery::PreviewEvent& event) override;

 private:
  DesktopShell& shell_;
};

class ShellTranslationEvents final : public discovery::DescriptionEventSink {
 public:
  explicit ShellTranslationEvents(DesktopShell& shell) : shell_(shell) {}
  void emit_description_translation_invalidated(std::string_view operation_id,
                                                std::string_view item_id) override;

 private:
  DesktopShell& shell_;
};

}  // namespace corvane::shell
