/*
 * Determines the interface language and brings the tray menu in line with it. The system language
 * is read from the environment; the interface follows a fixed setting if there is one and
 * otherwise the language stored for the tray. The menu itself is refreshed in a step on the window
 * thread.
 */
#include "corvane/shell/system/desktop_language.hpp"

#include <mutex>

#include "corvane/shell/system/window_step.hpp"

namespace corvane::shell {

ResolvedLanguage system_language(const EnvironmentLookup& environment) {
  // The first non-empty variable decides, Chinese or not: with LC_ALL=C, a LANG of zh_CN is not
  // looked at. The value must be zh alone or zh plus a separator, so zh_TW.UTF-8 selects
  // k_language_zh_cn and zha selects k_language_en.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = environment(name);
    if (!value || value->empty()) continue;
    const bool chinese = value->size() >= 2 && (*value)[0] == 'z' && (*value)[1] == 'h' &&
                         (value->size() == 2 || (*value)[2] == '_' || (*value)[2] == '-' ||
                          (*value)[2] == '.' || (*value)[2] == '@');
    return ResolvedLanguage(chinese ? k_language_zh_cn : k_language_en);
  }
  return ResolvedLanguage(k_language_en);
}

// True stands for English and false for Chinese.
std::expected<bool, ApiError> resolve_interface_language(const DesktopState* state) {
  if (state == nullptr) return std::unexpected(ApiError::make("internal", "state unavailable"));
  settings::Language setting;
  {
    // Read in a block of its own, so this lock is released before the tray lock is taken and the
    // two are not held together.
    std::lock_guard lock(state->preferences.mutex);
    setting = state->preferences.value.language;
  }
  if (setting == settings::Language::en) return true;
  if (setting == settings::Language::zh_cn) return false;
  std::lock_guard lock(state->tray_language.mutex);
  return state->tray_language.value == k_language_en;
}

std::expected<void, ApiError> sync_desktop_language(DesktopShell& shell, ResolvedLanguage language,
                                                    std::uint64_t revision,
                                                    std::chrono::milliseconds timeout) {
  DesktopShell* target = &shell;
  return run_window_step(
      shell.platform(),
      [target, language = std::move(language), revision] {
        return target->refresh_tray_menu(language, revision);
      },
      ApiError::make("settings_system_unavailable", "dispatch failed"), timeout);
}

}  // namespace corvane::shell
