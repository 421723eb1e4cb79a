// The interface language of the shell's own texts (the tray menu, the feedback mail): English or
// Simplified Chinese. The language setting decides when it names one; with "system" the shell
// follows the language the page reports it shows, and until the first report the desktop's
// locale.
//
// Thread-safety: `resolve_interface_language` takes the state's locks one after the other;
// `sync_desktop_language` runs on the blocking pool and waits, bounded, for the window thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>

#include "corvane/settings/desktop/main_thread_step.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/desktop_shell.hpp"
#include "corvane/shell/desktop_state.hpp"
#include "corvane/shell/startup_evidence.hpp"

namespace corvane::shell {

inline constexpr std::string_view k_language_zh_cn = "zh-CN";
inline constexpr std::string_view k_language_en = "en";

// The desktop's language from its locale: the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty. A Chinese locale ("zh", "zh_CN.UTF-8", "zh_TW", ...) is "zh-CN"; every other
// one, and none at all (the C locale), is "en".
ResolvedLanguage system_language(const EnvironmentLookup& environment);

// True for English, false for Chinese; "internal" when the state is not there.
std::expected<bool, ApiError> resolve_interface_language(const DesktopState* state);

// The page shows `language`, choosing it from the preferences of `revision`: the tray is
// relabelled on the window thread when that revision is still the current one.
// "settings_system_unavailable" when the window thread cannot do it in time.
std::expected<void, ApiError> sync_desktop_language(
    DesktopShell& shell, ResolvedLanguage language, std::uint64_t revision,
    std::chrono::milliseconds timeout = settings::k_main_thread_answer_timeout);

}  // namespace corvane::shell
