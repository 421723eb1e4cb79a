/*
 * Turns git start-up events into page notices, in the order received, until the receiver returns
 * nothing.
 */
#include "corvane/shell/git_startup_events.hpp"

#include "corvane/shell/desktop_shell.hpp"
#include "corvane/shell/json_text.hpp"

namespace corvane::shell {
namespace {

std::string_view kind_text(GitStartupEvent::Kind kind) {
  switch (kind) {
    case GitStartupEvent::Kind::completed:
      return "completed";
    case GitStartupEvent::Kind::progress:
      return "progress";
    case GitStartupEvent::Kind::invalidated:
      return "invalidated";
  }
  // Reached only for a value outside the enumerators.
  return "progress";
}

}  // namespace

std::string git_startup_event_json(const GitStartupEvent& event) {
  return JsonObject()
      .u64("revision", event.revision)
      .string("kind", kind_text(event.kind))
      .boolean("gitChanged", event.git_changed)
      .finish(KeyOrder::declaration);
}

void git_startup_event_forwarder(DesktopShell& shell, GitStartupEventReceiver& receiver) {
  while (auto event = receiver.receive()) {
    shell.emit("startup://git", git_startup_event_json(*event));
    // A git change can make both snapshots stale, so the page is told about each after the event
    // itself. The event's kind plays no part in this.
    if (event->git_changed) {
      shell.emit("discovery://invalidated", invalidation_notice("discovery_snapshot"));
      shell.emit_skills_invalidated();
    }
  }
}

}  // namespace corvane::shell
