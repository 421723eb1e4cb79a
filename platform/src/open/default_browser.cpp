/*
 * Hands an address to the desktop's default handler through GIO and turns a GError into the
 * platform's own error.
 */
#include "corvane/platform/open/default_browser.hpp"

#include <gio/gio.h>

#include <string>

namespace corvane::platform {

base::Result<void> launch_default_browser(std::string_view address) {
  const std::string text(address);
  // c_str() would end at the NUL, and GIO would see only the part before it.
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(
        base::Error{std::string(k_default_browser_unavailable), "the address holds a NUL byte"});
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    // Copied into a string first, since g_error_free also frees the message.
    std::string message = error != nullptr && error->message != nullptr
                              ? error->message
                              : "no browser could be started";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(base::Error{std::string(k_default_browser_unavailable), message});
  }
  return {};
}

}  // namespace corvane::platform
