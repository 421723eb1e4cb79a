// The shell's ends of the runtime's event sinks, handed to the runtime when it is built: the
// discovery service's source operations become "discovery://progress" while they run,
// "discovery://completed" and "discovery://invalidated" when they end, and
// "discovery://preview" for every batch they accept; the description jobs' announcements become
// "discovery://description-translation-invalidated" and "discovery://invalidated".
//
// Thread-safe: called from the runtime's worker threads; emitting never waits for the page, and a
// refused emit is dropped. The shell must outlive the runtime that holds them.
#pragma once

#include <memory>
#include <string_view>

#include "corvane/discovery/operations/discovery_event_sink.hpp"
#include "corvane/discovery/text_jobs/description_event_sink.hpp"

namespace corvane::shell {

class DesktopShell;

class DesktopDiscoveryEvents final : public discovery::DiscoveryEventSink {
 public:
  explicit DesktopDiscoveryEvents(DesktopShell& shell) : shell_(shell) {}
  void publish_status(const discovery::SourceOperationRecord& record) override;
  void publish_preview(const discovery::PreviewEvent& event) override;

 private:
  DesktopShell& shell_;
};

class DesktopDescriptionEvents final : public discovery::DescriptionEventSink {
 public:
  explicit DesktopDescriptionEvents(DesktopShell& shell) : shell_(shell) {}
  void emit_description_translation_invalidated(std::string_view operation_id,
                                                std::string_view item_id) override;

 private:
  DesktopShell& shell_;
};

// Both sinks of one shell, as the runtime's build takes them.
struct RuntimeEventSinks {
  std::shared_ptr<discovery::DiscoveryEventSink> discovery;
  std::shared_ptr<discovery::DescriptionEventSink> descriptions;
};
RuntimeEventSinks make_runtime_event_sinks(DesktopShell& shell);

}  // namespace corvane::shell
