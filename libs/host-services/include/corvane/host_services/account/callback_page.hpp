// The page the browser shows after the sign-in callback: a complete HTTP/1.1 response with a
// small self-contained HTML page in English or Chinese, a content security policy that allows
// only its own inline script (which drops the code and state from the address bar) and style,
// no caching, no referrer, and "Connection: close". Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/host_services/account/callback_request.hpp"

namespace corvane::host_services {

enum class CallbackPageLanguage { english, chinese };

// Chinese exactly for "zh-CN", English otherwise.
CallbackPageLanguage callback_page_language(std::string_view language);

// The inline script and style of every page; the policy carries their SHA-256 in Base64.
std::string_view callback_page_script();
std::string_view callback_page_style();

// "200 OK" for a code or a denial, "400 Bad Request" for anything else (`outcome` none or not
// recognized), with the texts of that case.
std::string render_callback_page(std::optional<CallbackOutcome::Kind> outcome,
                                 CallbackPageLanguage language);

}  // namespace corvane::host_services
