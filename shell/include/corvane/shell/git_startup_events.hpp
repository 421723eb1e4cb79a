// Forwarding the Git start-up prerequisite's events to the front end.
//
// The forwarder owns the receiving end of the prerequisite's event channel and runs on its
// own thread until the channel closes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::shell {

class DesktopShell;

struct GitStartupEvent {
  enum class Kind { completed, progress, invalidated };
  std::uint64_t revision = 0;
  Kind kind = Kind::progress;
  bool git_changed = false;
};

// The receiving end of the channel: blocks for the next event, nullopt once it is closed.
class GitStartupEventReceiver {
 public:
  virtual ~GitStartupEventReceiver() = default;
  virtual std::optional<GitStartupEvent> receive() = 0;
};

// {"revision":…,"kind":"completed"|"progress"|"invalidated","gitChanged":…}
std::string git_startup_event_json(const GitStartupEvent& event);

// Emits "startup://git" for every event, followed by the discovery and skills invalidations
// when Git itself changed; returns when the channel closes.
void git_startup_event_forwarder(DesktopShell& shell, GitStartupEventReceiver& receiver);

}  // namespace corvane::shell
