// A text written as a quoted literal for messages that show a value as the program saw it.
// Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::base {

// `text` in double quotes: the quote and the backslash escaped with a backslash, newline,
// carriage return, tab and NUL as \n \r \t \0, other control bytes and DEL as \u{hex};
// every other byte as it is.
std::string quoted_literal(std::string_view text);

}  // namespace corvane::base
