// Sizing a new window to the screen it opens on: the wanted inner size, shrunk to what the
// monitor's work area (the screen less panels and docks) can show with the window's frame.
// Plain functions; the monitor query runs on the window thread.
#pragma once

#include <optional>

namespace corvane::platform::window {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Room kept for the title bar and frame that the desktop adds around the inner size.
inline constexpr Size k_frame_allowance{16, 64};

// The wanted size when it fits `work_area` with the frame; otherwise as large as fits, but
// never below `minimum` unless the work area itself is smaller.
Size fit_to_work_area(Size wanted, Size minimum, Size work_area);

// The work area of the monitor that shows the pointer (else the primary one), or nullopt
// when the display reports none.
std::optional<Size> current_work_area();

}  // namespace corvane::platform::window
