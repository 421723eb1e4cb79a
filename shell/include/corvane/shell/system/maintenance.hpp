// Product information and the feedback mail of the about-and-feedback area: what product and
// version this is with its feedback link, and a new mail in the user's mail program, addressed
// to the support address and pre-filled (in the interface language) with the product name, the
// version and the platform.
//
// The mail goes only to the support address the build accepts: a feedback link that differs
// from it in any byte counts as not configured. Thread-safety: plain functions; `open_maintenance`
// runs on the blocking pool and opens the mail on the window thread (bounded wait).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/settings/desktop/main_thread_step.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/desktop_shell.hpp"
#include "corvane/shell/wire/settings_results.hpp"

namespace corvane::shell {

inline constexpr std::string_view k_maintenance_unavailable = "maintenance_unavailable";
inline constexpr std::string_view k_maintenance_open_failed = "maintenance_open_failed";

// What the build says of the product.
struct ProductConfiguration {
  // Empty when the configuration names none.
  std::string name;
  std::string version;
  std::optional<std::string> feedback_link;
  // The one support mail link a feedback mail may go to.
  std::string expected_support_link;
};

// The configuration compiled into this program; "maintenance_unavailable" when it cannot be
// read.
std::expected<ProductConfiguration, ApiError> read_product_configuration();

// Always the platform "linux" and an available update check.
wire::ProductInformation product_information(const ProductConfiguration& configuration);

// The feedback link followed by "?subject=" and "&body=", each percent-encoded byte by byte
// (every byte but an ASCII letter or digit as "%" and two upper-case hexadecimal digits); none
// when `link` is not exactly `expected_support_link`.
std::optional<std::string> build_feedback_mail_link(std::string_view link,
                                                    std::string_view expected_support_link,
                                                    bool english, std::string_view name,
                                                    std::string_view version,
                                                    std::string_view platform);

// Whether `query` (what follows the support address) is one the feedback mail builds: nothing,
// or "?subject=" and "&body=" in that order, each value made only of ASCII letters, digits and
// "%" with two upper-case hexadecimal digits. Any other parameter (an attachment, a copy to
// someone else, a second body) is not the feedback's.
bool is_feedback_mail_query(std::string_view query);

// Opens the feedback mail with the user's default program, in the interface language.
// "maintenance_unavailable" without an accepted feedback link, "maintenance_open_failed" when
// the desktop cannot open it, "internal" when the interface language cannot be read.
std::expected<void, ApiError> open_maintenance(
    DesktopShell& shell, const ProductConfiguration& configuration,
    std::chrono::milliseconds timeout = settings::k_main_thread_answer_timeout);

}  // namespace corvane::shell
