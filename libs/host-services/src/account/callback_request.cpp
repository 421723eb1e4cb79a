/*
 * Decides whether a raw HTTP request is the expected sign-in redirect and extracts the code from
 * it. parse_callback_request checks in order the request line, the single Host header, the
 * resolved address, the query pairs and finally the state; the first failure gives not_recognized,
 * with no hint which check it was. Header and form parsing are separate functions that it calls.
 * Copies of the query are wiped once used, and the code is copied out only after the state has
 * matched.
 */
#include "corvane/host_services/account/callback_request.hpp"

#include <map>

#include "corvane/base/utf8.hpp"
#include "corvane/host_services/account/base64url.hpp"
#include "corvane/host_services/account/url.hpp"

namespace corvane::host_services {
namespace {

constexpr std::string_view k_line_end = "\r\n";
constexpr std::string_view k_target_prefix = "/callback?";
constexpr std::size_t k_scheme_length = 7;    // "http://"
constexpr std::size_t k_callback_length = 9;  // "/callback"

// The second argument must already be lower case, since only the first is folded.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Room for the whole result up front, so no reallocation leaves a copy behind.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Escapes can produce bytes that aren't UTF-8, so validity is checked after decoding, not
  // before.
  if (base::is_valid_utf8(out)) return out;
  std::string replaced;
  // In the worst case each byte is replaced by the three bytes of U+FFFD, hence three times the
  // size.
  replaced.reserve(out.size() * 3);
  for (std::size_t position = 0; position < out.size();) {
    const std::size_t start = position;
    if (auto code_point = base::decode_utf8_at(out, position)) {
      replaced.append(out, start, position - start);
    } else {
      replaced += "\xEF\xBF\xBD";
      // Resumes one byte after the bad start, wherever the decoder left the position, so valid
      // text behind it is kept and the loop always advances.
      position = start + 1;
    }
  }
  platform::wipe_string(out);
  return replaced;
}

// Every byte is compared, whatever differences come first.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // Lengths are compared first, which also keeps b[i] in range below; the constant time applies to
  // texts of equal length.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// Owns the decoded pairs and wipes them on leaving the scope, which covers the many early returns
// of the parser.
struct WipedPairs {
  std::vector<std::pair<std::string, std::string>> pairs;
  ~WipedPairs() {
    for (auto& [name, value] : pairs) {
      platform::wipe_string(name);
      platform::wipe_string(value);
    }
  }
};

}  // namespace

// Collects the values of all Host lines instead of stopping at the first, so the caller can refuse
// duplicates. A blank line doesn't end the scan, so a host line after it counts too.
std::vector<std::string> callback_host_values(std::string_view request) {
  std::vector<std::string> values;
  std::size_t start = 0;
  while (start <= request.size()) {
    std::size_t end = request.find(k_line_end, start);
    if (end == std::string_view::npos) end = request.size();
    const std::string_view line = request.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        equals_ignoring_ascii_case(line.substr(0, colon), "host")) {
      std::string_view value = line.substr(colon + 1);
      value = base::is_valid_utf8(value) ? base::trim_unicode_white_space(value) : value;
      values.emplace_back(value);
    }
    if (end == request.size()) break;
    start = end + k_line_end.size();
  }
  return values;
}

// Splits at "&" and decodes each piece. Empty pieces are skipped, a piece without "=" gets an
// empty value, and "a=b=c" gives the name "a" with the value "b=c". Repeated names are kept in
// order, and it is left to the caller to judge them.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      // Splitting comes before decoding, so an escaped "&" or "=" stays part of its name or value.
      pairs.emplace_back(
          form_decode(piece.substr(0, equals)),
          equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1)));
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return pairs;
}

CallbackOutcome parse_callback_request(std::string_view request, std::string_view redirect_uri,
                                       std::string_view expected_state) {
  if (!base::is_valid_utf8(request)) return CallbackOutcome::not_recognized();
  const std::size_t line_end = request.find(k_line_end);
  const std::string_view request_line = request.substr(0, line_end);
  const std::size_t first = request_line.find(' ');
  // The request line must hold exactly two spaces, which cut it into method, target and version; a
  // missing or third one is refused.
  const std::size_t second =
      first == std::string_view::npos ? first : request_line.find(' ', first + 1);
  if (second == std::string_view::npos ||
      request_line.find(' ', second + 1) != std::string_view::npos) {
    return CallbackOutcome::not_recognized();
  }
  const std::string_view method = request_line.substr(0, first);
  const std::string_view target = request_line.substr(first + 1, second - first - 1);
  const std::string_view version = request_line.substr(second + 1);
  if (method != "GET" || version != "HTTP/1.1" || target.size() < 10 ||
      !target.starts_with(k_target_prefix)) {
    return CallbackOutcome::not_recognized();
  }

  // Without a line end, the line_end + 2 below would wrap around, and the length test keeps the
  // subtraction for the authority from going below zero.
  if (line_end == std::string_view::npos ||
      redirect_uri.size() < k_scheme_length + k_callback_length) {
    return CallbackOutcome::not_recognized();
  }
  const std::vector<std::string> hosts = callback_host_values(request.substr(line_end + 2));
  const std::string_view authority = redirect_uri.substr(
      k_scheme_length, redirect_uri.size() - k_scheme_length - k_callback_length);
  if (hosts.size() != 1 || hosts[0] != authority) return CallbackOutcome::not_recognized();

  // A target that begins with "/callback?" resolves against the redirect address to the same
  // origin and the path "/callback" whatever follows; what is left to read is the fragment and
  // the query, which carry the secrets and are read here rather than by the URL parser.
  auto base = Url::parse(redirect_uri);
  // Drops the "?" from the prefix, so only "/callback" is resolved and the query never enters the
  // URL parser.
  auto resolved =
      base ? Url::parse(target.substr(0, k_target_prefix.size() - 1), *base) : std::nullopt;
  if (!resolved || resolved->path() != "/callback" || resolved->scheme() != base->scheme() ||
      resolved->host() != base->host() || resolved->port() != base->port()) {
    return CallbackOutcome::not_recognized();
  }
  std::string_view query = target.substr(k_target_prefix.size());
  if (query.find('#') != std::string_view::npos) return CallbackOutcome::not_recognized();
  // The URL Standard drops tabs and line breaks anywhere in the address.
  std::string cleaned;
  // Reserved in full, so the copy doesn't move while growing and the one wipe below reaches it.
  cleaned.reserve(query.size());
  for (char c : query) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  WipedPairs read{parse_form_pairs(cleaned)};
  platform::wipe_string(cleaned);

  // The map holds views into read.pairs, so read must stay alive and unchanged as long as names,
  // state or value are used.
  std::map<std::string_view, std::string_view> names;
  for (const auto& [name, value] : read.pairs) {
    // emplace fails on a name already present, so a repeated parameter rejects the request instead
    // of one value winning silently.
    if (!names.emplace(name, value).second) return CallbackOutcome::not_recognized();
  }
  auto state = names.find("state");
  if (names.size() != 2 || state == names.end()) return CallbackOutcome::not_recognized();
  // With exactly two names, one of them state, this picks the other. The map is sorted, so "code"
  // and "error" come before "state", but another name may sort after it.
  const auto& [name, value] = *(state == names.begin() ? std::next(names.begin()) : names.begin());

  CallbackOutcome outcome;
  if (name == "code" && is_canonical_token(value)) {
    outcome.kind = CallbackOutcome::Kind::code;
  } else if (name == "error" && value == "access_denied") {
    outcome.kind = CallbackOutcome::Kind::denied;
  } else {
    return CallbackOutcome::not_recognized();
  }
  // The state is required for a denial as well as for a code, so a request with a wrong state
  // can't end the sign-in either way.
  if (!equal_in_constant_time(state->second, expected_state)) {
    return CallbackOutcome::not_recognized();
  }
  if (outcome.kind == CallbackOutcome::Kind::code) {
    // The value is only a view into pairs that are wiped on return, so the code needs its own
    // copy, sized up front and then moved into the SecretText.
    std::string code;
    code.reserve(value.size());
    code.append(value);
    outcome.code = platform::SecretText(std::move(code));
  }
  return outcome;
}

}  // namespace corvane::host_services
