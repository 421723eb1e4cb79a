/*
 * Works out how large a window may be: one function finds the usable area of a monitor through
 * GDK, the other limits a wanted size to such an area. The first returns nullopt when no usable
 * area is found; the second is plain arithmetic and leaves a side as wanted when its area is zero
 * or negative.
 */
#include "corvane/platform/window/work_area.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace corvane::platform::window {

Size fit_to_work_area(Size wanted, Size minimum, Size work_area) {
  auto fit = [](int want, int least, int area, int frame) {
    if (area <= 0) return want;
    const int fitted = std::min(want, area - frame);
    // The minimum outranks the room for the frame, but not the area: with least 640, an area of
    // 500 gives 500.
    return fitted >= least ? fitted : std::min(least, area);
  };
  return {fit(wanted.width, minimum.width, work_area.width, k_frame_allowance.width),
          fit(wanted.height, minimum.height, work_area.height, k_frame_allowance.height)};
}

std::optional<Size> current_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return Size{area.width, area.height};
}

}  // namespace corvane::platform::window
