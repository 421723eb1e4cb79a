/*
 * Parses http and https URLs, alone or relative to a base, into a normalized form and writes them
 * back as text. UrlParser cleans the input, then moves from one part to the next: run handles the
 * scheme and passes on to relative or authority, which lead to path, query and fragment. Each step
 * fills the same url_ and returns the result of the step after it, and an empty optional means
 * refusal. Hosts go through parse_host, which reduces IPv4 and IPv6 spellings to one form. Because
 * parts are stored already encoded, Url::serialize just joins them.
 */
#include "corvane/host_services/account/url.hpp"

#include <array>
#include <cstddef>

#include "corvane/base/utf8.hpp"

namespace corvane::host_services {
namespace {

// Names the part of a URL being written, since a character that is plain in one part can be a
// delimiter in another.
enum class EncodeSet { fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Control characters and non-ASCII bytes are escaped in each set, so UTF-8 text is escaped byte
  // by byte: C3 A9 becomes %C3%A9. The percent sign is in none of the sets, which leaves existing
  // escapes such as %41 untouched instead of escaping them twice.
  if (c < 0x20 || c > 0x7E) return true;
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  switch (set) {
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return query;
    case EncodeSet::special_query:
      return query || c == '\'';
    case EncodeSet::path:
      return query || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      // The range from '[' to '^' covers the bracket, the backslash, the closing bracket and the
      // caret.
      return query || c == '?' || c == '`' || c == '{' || c == '}' || c == '/' || c == ':' ||
             c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void append_hex_byte(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 0xF]);
}

void percent_encode(std::string& out, char c, EncodeSet set) {
  // The cast matters where char is signed: a byte above 0x7F would otherwise be negative and break
  // the comparisons and the shift.
  const auto byte = static_cast<unsigned char>(c);
  if (in_set(byte, set)) {
    append_hex_byte(out, byte);
  } else {
    out.push_back(c);
  }
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller must have checked the character with is_ascii_hex. 'F' is lowered to 'f' and gives 5
// + 10 = 15.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return to_lower(c) - 'a' + 10;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// Dot segments count in their escaped spellings too, so a path with %2E%2e climbs just as one with
// two plain dots does.
bool is_single_dot(std::string_view segment) {
  return segment == "." || equals_ignore_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignore_case(segment, ".%2e") ||
         equals_ignore_case(segment, "%2e.") || equals_ignore_case(segment, "%2e%2e");
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

// An incomplete or malformed escape is copied as it stands. Decoding is done once, so %2541
// becomes %41 and not A.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

// ---- IPv4 ----

// One part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    // What follows the prefix may be empty, so "0x" alone is 0. With the octal prefix "010" is 8,
    // and "08" is refused because 8 is not an octal digit.
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Anything past 32 bits fails later; growth stops well before the value could wrap.
    if (value <= (std::uint64_t{1} << 40)) {
      value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    }
  }
  return value;
}

// The result holds at least one part, even for empty input, so callers may use back() without a
// check. A trailing dot adds an empty last part.
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be an IPv4 address, going by its last part with one trailing dot
// ignored. "a.09" counts because its last part is all digits, although 09 is not valid octal;
// parse_ipv4 then refuses the host instead of letting it pass as a name.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the bytes that the earlier ones leave. "127.1" has two numbers, so the
  // limit is 2 to the power of 24, and 1 plus 127 shifted by 24 bits is written as 127.0.0.1. The
  // cap of four parts above keeps the shift valid.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  auto at = [&](std::size_t index) -> char { return index < input.size() ? input[index] : '\0'; };
  if (at(i) == ':') {
    // A single leading colon is an error; only "::" may open an address.
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    compress = ++piece;
  }
  while (i < input.size()) {
    if (piece == 8) return std::nullopt;
    if (at(i) == ':') {
      // A second "::" would leave the number of omitted zeros open.
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(i))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal belong to a decimal number, so the position goes back
      // to read them again. The address needs two free pieces, hence the limit of 6.
      i -= length;
      if (piece > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (i < input.size()) {
        std::optional<std::uint32_t> number;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(i))) return std::nullopt;
        while (is_ascii_digit(at(i))) {
          const auto digit = static_cast<std::uint32_t>(at(i) - '0');
          if (!number) {
            number = digit;
          } else if (*number == 0) {
            // Another digit after a leading zero is refused here, so 0 is accepted but 01 is not.
            return std::nullopt;
          } else {
            number = *number * 10 + digit;
          }
          if (*number > 255) return std::nullopt;
          ++i;
        }
        // Two numbers share one piece, the first in the high byte: 192 and 168 give 0xC0A8. The
        // piece index moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A single colon at the very end has no piece after it. For "1::" the second colon is still
      // to come, and the loop then handles it as a compression.
      if (i >= input.size()) return std::nullopt;
    } else if (i < input.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // For "::1" compress is 1 and piece is 2, so one swap moves the 1 from index 1 to index 7 and
    // leaves zeros before it. Working from the back keeps the moved pieces in order.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
  // lets the first of two equal runs win.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece its colon is already written, so one more completes the "::". At
      // index 0 there is none yet, and both are added.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t value = address[i];
    do {
      piece.insert(piece.begin(), hex[value & 0xF]);
      value = static_cast<std::uint16_t>(value >> 4);
    } while (value != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- Hosts ----

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Bracketed text is an IPv6 address; the rest is decoded, lowered and then tested for IPv4.
// Decoding comes first so that an escaped delimiter is caught: %2F turns into a slash, which is
// forbidden. A percent sign that survives decoding is refused in the same way.
std::optional<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  std::string domain = percent_decode(input);
  if (domain.empty() || !base::is_valid_utf8(domain)) return std::nullopt;
  for (char& c : domain) {
    // Internationalized names would need the IDNA mapping, which this parser does not carry.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    c = to_lower(c);
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // A host that ends in a number gets no second chance as a name when parse_ipv4 refuses it.
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Parses one input. It keeps only a pointer to the base, which must outlive run, and holds its own
// cleaned copy of the input; the positions passed between its methods are indexes into that copy.
class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base) : base_(base) {
    // Leading and trailing C0 controls and spaces go, and so does every tab and line break.
    std::size_t start = 0;
    std::size_t end = input.size();
    while (start < end && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    for (char c : input.substr(start, end - start)) {
      if (c != '\t' && c != '\n' && c != '\r') input_.push_back(c);
    }
  }

  std::optional<Url> run() {
    std::size_t i = 0;
    if (!input_.empty() && is_ascii_alpha(input_[0])) {
      std::size_t end = 1;
      while (end < input_.size() &&
             (is_ascii_alpha(input_[end]) || is_ascii_digit(input_[end]) || input_[end] == '+' ||
              input_[end] == '-' || input_[end] == '.')) {
        ++end;
      }
      if (end < input_.size() && input_[end] == ':') {
        for (std::size_t k = 0; k < end; ++k) url_.scheme_.push_back(to_lower(input_[k]));
        // A colon after a scheme-like start settles it even when there is a base, so a relative
        // "foo:80/x" is read as scheme "foo" and refused.
        if (url_.scheme_ != "http" && url_.scheme_ != "https") return std::nullopt;
        i = end + 1;
        // With a base of the same scheme, "https:x" is a relative reference. Without such a base
        // the same text names the host x, as the slashes before a host may be missing or repeated.
        if (base_ != nullptr && base_->scheme_ == url_.scheme_ &&
            !(at(i) == '/' && at(i + 1) == '/')) {
          return relative(i);
        }
        return authority(skip_slashes(i));
      }
    }
    if (base_ == nullptr) return std::nullopt;
    url_.scheme_ = base_->scheme_;
    return relative(0);
  }

 private:
  // The zero returned past the end could also be a real byte of the input, so code that must tell
  // them apart asks at_end.
  char at(std::size_t i) const { return i < input_.size() ? input_[i] : '\0'; }
  bool at_end(std::size_t i) const { return i >= input_.size(); }

  std::size_t skip_slashes(std::size_t i) const {
    while (!at_end(i) && is_slash(input_[i])) ++i;
    return i;
  }

  // Needs a base, which run makes sure of. Two leading slashes replace the host, one keeps the
  // host and starts a new path, and other text works from the base's own path.
  std::optional<Url> relative(std::size_t i) {
    url_.scheme_ = base_->scheme_;
    if (!at_end(i) && is_slash(input_[i])) {
      if (!at_end(i + 1) && is_slash(input_[i + 1])) return authority(skip_slashes(i));
      copy_authority();
      return path(i + 1);
    }
    copy_authority();
    // Path and query are taken over first, so an empty reference yields the base without its
    // fragment, "?" replaces only the query, and "#" keeps both.
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (at_end(i)) return url_;
    if (input_[i] == '?') return query(i + 1);
    if (input_[i] == '#') return fragment(i + 1);
    // A relative path drops the base's query and last segment: "status" against
    // /sync/repository/provision gives /sync/repository/status.
    url_.query_.reset();
    if (!url_.path_.empty()) url_.path_.pop_back();
    return path(i);
  }

  void copy_authority() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::optional<Url> authority(std::size_t i) {
    std::size_t end = i;
    while (!at_end(end) && !is_slash(input_[end]) && input_[end] != '?' && input_[end] != '#') {
      ++end;
    }
    std::string_view part(input_.data() + i, end - i);
    // The last at sign ends the user information. In "a@b@host" the first one belongs to the user
    // name and is stored as %40.
    const std::size_t at_sign = part.rfind('@');
    if (at_sign != std::string_view::npos) {
      std::string_view userinfo = part.substr(0, at_sign);
      const std::size_t colon = userinfo.find(':');
      for (char c : userinfo.substr(0, colon))
        percent_encode(url_.username_, c, EncodeSet::userinfo);
      if (colon != std::string_view::npos) {
        std::string password;
        for (char c : userinfo.substr(colon + 1)) percent_encode(password, c, EncodeSet::userinfo);
        // An empty password is left unset, so "user:@host" is written back as "user@host".
        if (!password.empty()) url_.password_ = std::move(password);
      }
      part.remove_prefix(at_sign + 1);
      if (part.empty()) return std::nullopt;
    }
    // The port follows the last colon outside brackets.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t k = 0; k < part.size(); ++k) {
      if (part[k] == '[') in_brackets = true;
      if (part[k] == ']') in_brackets = false;
      if (part[k] == ':' && !in_brackets) {
        colon = k;
        break;
      }
    }
    std::string_view host_text = part.substr(0, colon);
    if (host_text.empty()) return std::nullopt;
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    url_.host_ = std::move(*host);
    if (colon != std::string_view::npos) {
      std::string_view port_text = part.substr(colon + 1);
      // A colon with nothing after it is accepted and means the same as no port.
      if (!port_text.empty()) {
        std::uint32_t port = 0;
        for (char c : port_text) {
          if (!is_ascii_digit(c)) return std::nullopt;
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          // Testing after each digit keeps the number small enough not to overflow, however many
          // digits follow.
          if (port > 65535) return std::nullopt;
        }
        if (default_port(url_.scheme_) != port) url_.port_ = static_cast<std::uint16_t>(port);
      }
    }
    return path(end < input_.size() && is_slash(input_[end]) ? end + 1 : end);
  }

  // Adds segments to whatever path_ already holds, which for a relative reference is the base's
  // folder. The input "a/../b" leaves just b.
  std::optional<Url> path(std::size_t i) {
    std::string segment;
    for (;; ++i) {
      const bool end = at_end(i);
      const char c = at(i);
      if (end || is_slash(c) || c == '?' || c == '#') {
        const bool slash = !end && is_slash(c);
        if (is_double_dot(segment)) {
          // At the root there is nothing to remove, and the extra step up is ignored. A dot
          // segment at the end adds an empty one, so "a/.." keeps its closing slash.
          if (!url_.path_.empty()) url_.path_.pop_back();
          if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot(segment)) {
          if (!slash) url_.path_.emplace_back();
        } else {
          url_.path_.push_back(std::move(segment));
        }
        // Needed in each branch: dot segments still hold their text, and a moved-from string has
        // no promised content.
        segment.clear();
        if (end) return url_;
        if (c == '?') return query(i + 1);
        if (c == '#') return fragment(i + 1);
        continue;
      }
      percent_encode(segment, c, EncodeSet::path);
    }
  }

  std::optional<Url> query(std::size_t i) {
    std::string text;
    for (; !at_end(i) && input_[i] != '#'; ++i) {
      percent_encode(text, input_[i], EncodeSet::special_query);
    }
    // Set even when the text is empty, so a bare "?" survives serialization. Fragments behave the
    // same way.
    url_.query_ = std::move(text);
    if (at_end(i)) return url_;
    return fragment(i + 1);
  }

  std::optional<Url> fragment(std::size_t i) {
    std::string text;
    for (; !at_end(i); ++i) percent_encode(text, input_[i], EncodeSet::fragment);
    url_.fragment_ = std::move(text);
    return url_;
  }

  std::string input_;
  const Url* base_;
  Url url_;
};

std::optional<Url> Url::parse(std::string_view input) { return UrlParser(input, nullptr).run(); }

std::optional<Url> Url::parse(std::string_view input, const Url& base) {
  return UrlParser(input, &base).run();
}

// Puts a slash before each segment, so a single empty segment gives "/".
std::string Url::path() const {
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme_ + "://";
  // A password without a user name still needs this block, and is written as a colon, the password
  // and the at sign.
  if (!username_.empty() || password_) {
    out += username_;
    if (password_) out += ":" + *password_;
    out.push_back('@');
  }
  out += host_;
  if (port_) out += ":" + std::to_string(*port_);
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

namespace {

// Form encoding is stricter than the query set used in parsing: '&', '=', '+' and '%' are escaped,
// so a name or value cannot be taken for a separator or an existing escape.
void form_encode(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '*' || c == '-' || c == '.' ||
               c == '_') {
      out.push_back(c);
    } else {
      append_hex_byte(out, static_cast<unsigned char>(c));
    }
  }
}

}  // namespace

// Adding "b c" with the value "d&e" to the query "a=1" gives "a=1&b+c=d%26e". An absent or empty
// query gets no leading ampersand.
void Url::append_query_pair(std::string_view name, std::string_view value) {
  // The current text is copied into a temporary before emplace destroys the old value, and the
  // reference then points at the new one.
  std::string& query = query_.emplace(query_.value_or(std::string()));
  if (!query.empty()) query.push_back('&');
  form_encode(query, name);
  query.push_back('=');
  form_encode(query, value);
}

}  // namespace corvane::host_services
