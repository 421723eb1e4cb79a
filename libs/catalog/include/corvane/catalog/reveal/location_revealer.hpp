// LocationRevealer: shows a place in the system file manager. The desktop's revealer asks the
// file manager to select the item (org.freedesktop.FileManager1.ShowItems) and otherwise opens
// the item's parent folder; the place is handed to the opener as one argument, never through a
// shell. A place that does not exist yet opens its parent.
//
// Blocking: waits for the opener program. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/platform/open/openers.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::catalog {

class LocationRevealer {
 public:
  virtual ~LocationRevealer() = default;
  // Success, or the text of what failed.
  virtual base::MessageResult<void> reveal(const std::filesystem::path& place) const = 0;
};

// Through the platform's openers. The failure text is the opener's code ("reveal_failed",
// "system_root_unavailable" when no opener program is installed), or its code and message for
// a failure of the program run itself.
class DesktopLocationRevealer final : public LocationRevealer {
 public:
  DesktopLocationRevealer(platform::ProcessOwner owner, std::optional<platform::OpenerTools> tools)
      : owner_(std::move(owner)), tools_(std::move(tools)) {}

  base::MessageResult<void> reveal(const std::filesystem::path& place) const override;

 private:
  platform::ProcessOwner owner_;
  std::optional<platform::OpenerTools> tools_;
};

}  // namespace corvane::catalog
