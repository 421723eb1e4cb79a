// The browser's request to the sign-in callback, read strictly: exactly "GET <target> HTTP/1.1"
// with a target "/callback?…", one Host header naming the listener's own address, and a query
// of exactly "state" (equal to the attempt's, compared in constant time) and either a canonical
// "code" or "error=access_denied". Everything else is not recognized.
//
// The request carries the one-time code and the state: every copy made here lives in wiped
// memory, and the code leaves only as a `SecretText`. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/platform/credentials/secret_buffer.hpp"

namespace corvane::host_services {

struct CallbackOutcome {
  enum class Kind { code, denied, not_recognized };

  Kind kind = Kind::not_recognized;
  platform::SecretText code;  // for Kind::code

  static CallbackOutcome not_recognized() { return {}; }
};

// The values of the request's "Host" header lines, in order: lines split at CR LF whose text
// before the first ":" (untrimmed) is "host" in any ASCII letter case, each value trimmed of
// white space.
std::vector<std::string> callback_host_values(std::string_view request);

// `redirect_uri` is the listener's address "http://127.0.0.1:<port>/callback".
CallbackOutcome parse_callback_request(std::string_view request, std::string_view redirect_uri,
                                       std::string_view expected_state);

// The name and value pairs of an application/x-www-form-urlencoded text: split at "&" (empty
// pieces skipped), name and value at the first "=", "+" read as a space, percent escapes
// decoded (a broken one kept as it stands), bytes that are not UTF-8 replaced by U+FFFD. The
// caller wipes the texts (`platform::wipe_string`) when they held secrets.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text);

}  // namespace corvane::host_services
