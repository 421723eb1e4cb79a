// Internal text helpers shared by the agent and Git parts.
#pragma once

#include <string>
#include <string_view>

namespace corvane::agent_detection {

// Bytes as UTF-8, every invalid sequence replaced with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// lossy_utf8, then leading and trailing White_Space removed.
std::string lossy_trimmed(std::string_view bytes);
// At most `count` code points of valid UTF-8 text.
std::string first_code_points(std::string_view text, std::size_t count);
// Empty after removing White_Space (invalid UTF-8 is not blank).
bool is_blank(std::string_view text);

}  // namespace corvane::agent_detection
