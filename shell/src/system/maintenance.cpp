/*
 * Composes a feedback mail link from the product configuration and opens it on the window thread.
 * `open_maintenance` settles the language, has `build_feedback_mail_link` add an encoded subject
 * and body, and hands the result to the platform through `run_window_step`.
 * `is_feedback_mail_query` works from the other end: it accepts a query only in the form the link
 * builder and `percent_encode` write, so the writer and the checker have to change together.
 */
#include "corvane/shell/system/maintenance.hpp"

#include <array>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/bootstrap/configuration.hpp"
#include "corvane/shell/system/desktop_language.hpp"
#include "corvane/shell/system/update_check.hpp"
#include "corvane/shell/system/window_step.hpp"

namespace corvane::shell {
namespace {

struct MailTexts {
  std::string_view subject_prefix;
  // Both languages fill the same six slots, because `build_feedback_mail_link` walks the array
  // front to back and ends each entry with a line break.
  std::array<std::string_view, 6> lines;
  std::string_view version_label;
  std::string_view platform_label;
};

constexpr MailTexts k_english_mail{
    "[Feedback] ",
    {"Feedback type: Issue / Suggestion / Other", "Details:", "",
     "Additional context (optional):", "", "---"},
    "App version: ",
    "Operating system: ",
};

constexpr MailTexts k_chinese_mail{
    "【用户反馈】",
    {"反馈类型：问题 / 建议 / 其他", "反馈内容：", "", "补充信息（可选）：", "", "---"},
    "应用版本：",
    "操作系统：",
};

bool is_ascii_alphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Works on bytes, so one non-ASCII character becomes several escapes, and even '-' is escaped:
// "a-b" becomes "a%2Db".
std::string percent_encode(std::string_view text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char raw : text) {
    // Without the cast, a byte from 0x80 up could be negative where char is signed, and the shift
    // below would give a negative index.
    const auto c = static_cast<unsigned char>(raw);
    if (is_ascii_alphanumeric(c)) {
      out.push_back(raw);
    } else {
      out.push_back('%');
      out.push_back(k_hex[c >> 4]);
      out.push_back(k_hex[c & 0x0F]);
    }
  }
  return out;
}

// Lower-case digits are refused because `percent_encode` writes upper-case ones: "%2D" passes,
// "%2d" does not.
bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Takes `name` and one value written by `percent_encode` from the front of `rest`.
bool take_encoded_parameter(std::string_view& rest, std::string_view name) {
  if (!rest.starts_with(name)) return false;
  rest.remove_prefix(name.size());
  // A bare '&' ends the value and stays in `rest` for the next name to match; inside a value it
  // arrives as "%26". An empty value is accepted. After a false return `rest` may be partly
  // consumed.
  while (!rest.empty() && rest.front() != '&') {
    if (is_ascii_alphanumeric(static_cast<unsigned char>(rest.front()))) {
      rest.remove_prefix(1);
    } else if (rest.size() >= 3 && rest[0] == '%' && is_upper_hex(rest[1]) &&
               is_upper_hex(rest[2])) {
      rest.remove_prefix(3);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_feedback_mail_query(std::string_view query) {
  if (query.empty()) return true;
  // Both calls shorten the same view, so the order is fixed and nothing may follow the body.
  // "?subject=A&body=B" ends up empty and passes; "?subject=A&body=B&cc=C" leaves "&cc=C" and
  // fails.
  return take_encoded_parameter(query, "?subject=") && take_encoded_parameter(query, "&body=") &&
         query.empty();
}

std::expected<ProductConfiguration, ApiError> read_product_configuration() {
  auto identity = bootstrap::read_product_identity();
  if (!identity) {
    return std::unexpected(
        ApiError::make(k_maintenance_unavailable, "the product configuration cannot be read"));
  }
  // The feedback link and the expected support link travel separately so that
  // `build_feedback_mail_link` can compare them later.
  return ProductConfiguration{identity->display_name, std::string(package_version()),
                              bootstrap::product_feedback_link(), CORVANE_SUPPORT_MAIL_LINK};
}

wire::ProductInformation product_information(const ProductConfiguration& configuration) {
  return wire::ProductInformation{std::string(bootstrap::k_platform), configuration.name,
                                  configuration.version, true, configuration.feedback_link};
}

std::optional<std::string> build_feedback_mail_link(std::string_view link,
                                                    std::string_view expected_support_link,
                                                    bool english, std::string_view name,
                                                    std::string_view version,
                                                    std::string_view platform) {
  // A link that differs in any character yields no mail, which `open_maintenance` reports just
  // like a missing link.
  if (link != expected_support_link) return std::nullopt;
  const MailTexts& texts = english ? k_english_mail : k_chinese_mail;
  std::string subject = std::string(texts.subject_prefix) + std::string(name);
  std::string body;
  for (std::string_view line : texts.lines) {
    body.append(line);
    body.push_back('\n');
  }
  body.append(texts.version_label).append(version).push_back('\n');
  body.append(texts.platform_label).append(platform);
  // With the English texts and the name "Demo", the subject "[Feedback] Demo" is written as
  // "%5BFeedback%5D%20Demo".
  return std::string(link) + "?subject=" + percent_encode(subject) +
         "&body=" + percent_encode(body);
}

std::expected<void, ApiError> open_maintenance(DesktopShell& shell,
                                               const ProductConfiguration& configuration,
                                               std::chrono::milliseconds timeout) {
  const bool english = CORVANE_TRY(resolve_interface_language(shell.state()));
  if (!configuration.feedback_link) {
    return std::unexpected(ApiError::make(k_maintenance_unavailable, "not configured"));
  }
  auto mail = build_feedback_mail_link(
      *configuration.feedback_link, configuration.expected_support_link, english,
      configuration.name, configuration.version, bootstrap::k_platform);
  if (!mail) {
    return std::unexpected(ApiError::make(k_maintenance_unavailable, "not configured"));
  }
  DesktopPlatform* platform = &shell.platform();
  // The step owns the mail text and holds a plain pointer to the platform, so it needs none of
  // this function's locals, but the platform must still exist when it runs.
  return run_window_step(
      shell.platform(),
      [platform, mail = std::move(*mail)]() -> std::expected<void, ApiError> {
        if (auto opened = platform->open_address(mail); !opened) {
          return std::unexpected(
              ApiError::with_message(k_maintenance_open_failed, std::move(opened.error().message)));
        }
        return {};
      },
      ApiError::make(k_maintenance_open_failed, "the window thread did not answer"), timeout);
}

}  // namespace corvane::shell
