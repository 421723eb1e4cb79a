/*
 * Reads JSON text one value at a time, either into a tree of values or through callbacks that take
 * elements and members as they arrive. A single cursor, index_, moves forward over the text; a
 * read usually skips whitespace, picks a branch from the next byte, steps over it and hands the
 * rest to a helper that expects that byte to be consumed. Containers take one level from the depth
 * budget with enter() and give it back with leave(). Strings are decoded through a shared scratch
 * buffer, so a decoded view has to be copied before the next string is read. Errors carry a line
 * and column worked out from the cursor when they are raised.
 */
#include "corvane/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include "corvane/base/utf8.hpp"
#include "corvane/json/describe.hpp"
#include "corvane/json/write.hpp"

namespace corvane::json {

namespace {

// These four bytes are the whole of JSON whitespace. std::isspace would also admit vertical tab
// and form feed and would depend on the locale.
inline bool is_whitespace(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Takes an int so that the -1 that skip_whitespace() gives at the end of input can be passed
// straight in and counts as no digit.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// ORs the text together eight bytes at a time and looks at the top bit of each byte once at the
// end. Empty text counts as ASCII.
bool is_ascii(std::string_view text) {
  const char* data = text.data();
  std::size_t size = text.size();
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    // memcpy because data + i need not be aligned for a 64-bit load.
    std::memcpy(&word, data + i, 8);
    high |= word;
  }
  // The up to seven left-over bytes land in the lowest byte of the word, whose top bit the mask
  // below also covers.
  for (; i < size; ++i) high |= static_cast<unsigned char>(data[i]);
  return (high & 0x8080808080808080ull) == 0;
}

// Gives 0 to 15, or -1 for a byte that is no hex digit, so callers must test the sign before using
// the result as a number.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end a run of plain string characters: the quote, the backslash and control
// characters.
struct StopTable {
  // Indexed by unsigned byte value, hence the casts at the lookups: a plain char may be negative.
  // Bytes from 0x80 up stay false, so multi-byte UTF-8 runs through and is validated once the
  // string is complete.
  bool stop[256] = {};
  constexpr StopTable() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StopTable k_stop;

// Finds duplicate keys in an object under construction: the members from `base` to the end of
// `members`. Small objects are scanned; larger ones get a hash index over member positions
// (positions stay valid when the vector grows).
class KeyIndex {
 public:
  // Number of members up to which a linear scan is used. With 16 members held, find() still scans;
  // with 17 it builds the hash index.
  static constexpr std::size_t scan_limit = 16;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Keeps a reference to the vector, which must outlive the index. Members before base belong to
  // enclosing objects and are not searched.
  KeyIndex(const std::vector<Member>& members, std::size_t base) : members_(members), base_(base) {}
  // Not copyable because the hash and equality functors of set_ hold a pointer to this very
  // object.
  KeyIndex(const KeyIndex&) = delete;
  KeyIndex& operator=(const KeyIndex&) = delete;

  // Position (in `members`) of an existing member with `key`, or npos.
  std::size_t find(std::string_view key) {
    // The size is taken anew on every call, so members pushed since the last call are seen without
    // being registered. Call it when the vector ends with this object's own members, not while a
    // nested object still has members on top.
    std::size_t size = members_.size();
    if (size - base_ <= scan_limit) {
      for (std::size_t i = base_; i < size; ++i) {
        if (members_[i].key == key) return i;
      }
      return npos;
    }
    // The set is created on the first search past the limit and then catches up from indexed_, so
    // a member is hashed once at most. Keys of members already indexed must not change, or their
    // stored hash would no longer fit.
    if (!set_) {
      set_.emplace(64, Hash{this}, Equal{this});
      indexed_ = base_;
    }
    while (indexed_ < size) set_->insert(indexed_++);
    // The set holds positions, not strings, so the wanted key is lent to it under the reserved
    // position probe_index. This lets the lookup run without building a string or inserting a
    // member.
    probe_ = key;
    auto found = set_->find(probe_index);
    return found == set_->end() ? npos : *found;
  }

 private:
  // Differs from npos, and lies far above the position of a real member, so key_at() can tell the
  // probe from an entry.
  static constexpr std::size_t probe_index = static_cast<std::size_t>(-2);

  std::string_view key_at(std::size_t index) const {
    return index == probe_index ? probe_ : std::string_view(members_[index].key);
  }
  struct Hash {
    const KeyIndex* self;
    std::size_t operator()(std::size_t index) const {
      return std::hash<std::string_view>{}(self->key_at(index));
    }
  };
  struct Equal {
    const KeyIndex* self;
    bool operator()(std::size_t a, std::size_t b) const {
      return self->key_at(a) == self->key_at(b);
    }
  };

  const std::vector<Member>& members_;
  std::size_t base_;
  // Meaningful during a find() call; it views the caller's key and may dangle afterwards.
  std::string_view probe_;
  // Built only for large objects: an empty hash set already allocates its buckets.
  std::optional<std::unordered_set<std::size_t, Hash, Equal>> set_;
  // First position not yet in set_. Positions from base_ up to here are indexed.
  std::size_t indexed_ = 0;
};

// Objects are small and usually sorted already: an insertion sort needs no buffer.
void sort_members(std::vector<Member>& members) {
  // Compares keys as byte strings, so "B" sorts before "a" and "10" before "9".
  auto less = [](const Member& a, const Member& b) { return a.key < b.key; };
  // Insertion sort takes quadratic time on unsorted input, so objects above 32 members go to the
  // library sort. Both branches are stable: members with equal keys, which can occur when
  // duplicates are kept, stay in the order of the text.
  if (members.size() > 32) {
    std::stable_sort(members.begin(), members.end(), less);
    return;
  }
  for (std::size_t i = 1; i < members.size(); ++i) {
    // A member already in place costs one comparison and no move, which makes sorted input a
    // single linear pass.
    if (!less(members[i], members[i - 1])) continue;
    // The member is lifted out first, so that its slot can take the neighbour that is shifted
    // right. Keys b, c, a become b, b, c and then a, b, c without a swap.
    Member moving = std::move(members[i]);
    std::size_t j = i;
    while (j > 0 && less(moving, members[j - 1])) {
      members[j] = std::move(members[j - 1]);
      --j;
    }
    members[j] = std::move(moving);
  }
}

}  // namespace

// Result of scanning a number literal: kind says which one of u, i and d holds the value, and the
// others stay zero. A signed_integer is negative, since zero and positive integers come out as
// unsigned_integer.
struct Reader::Number {
  enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

// Keeps a view of the text, not a copy, so the caller's buffer must outlive the reader and the
// string views taken from it.
Reader::Reader(std::string_view text, std::uint8_t depth) : text_(text), depth_(depth) {}

Reader::Reader(Reader&& other) noexcept { *this = std::move(other); }

Reader& Reader::operator=(Reader&& other) noexcept {
  if (this == &other) return *this;
  // Must be worked out before owned_ is moved. A short string lives inside the string object
  // itself, so after the move its characters sit at a new address and text_ has to point at the
  // new owned_, not at the old one.
  bool owned = other.text_.data() == other.owned_.data() && !other.owned_.empty();
  owned_ = std::move(other.owned_);
  text_ = owned ? std::string_view(owned_) : other.text_;
  index_ = other.index_;
  depth_ = other.depth_;
  positions_ = other.positions_;
  surplus_ = other.surplus_;
  // The value and member stacks are not carried over. They are back at their starting length once
  // a read returns, so a move belongs between reads.
  scratch_ = std::move(other.scratch_);
  return *this;
}

Reader::~Reader() = default;

// Reads an existing value by writing it out as compact text and parsing that again, so the same
// read methods serve both sources. The members are written in the order held, so callbacks see
// them in that order.
Reader Reader::from_value(const Value& value, SurplusElements surplus) {
  Reader reader;
  reader.owned_ = to_compact_string(value, KeyOrder::as_held);
  reader.text_ = reader.owned_;
  // Lines and columns would refer to the generated text, which the caller has not seen, so errors
  // from this reader carry no position.
  reader.positions_ = false;
  reader.surplus_ = surplus;
  return reader;
}

// Gives the next significant byte as 0 to 255 without consuming it, or -1 at the end of input. The
// cast to unsigned keeps a byte such as 0xFF from being mistaken for -1.
int Reader::skip_whitespace() {
  const char* data = text_.data();
  std::size_t size = text_.size();
  while (index_ < size) {
    auto c = static_cast<unsigned char>(data[index_]);
    if (!is_whitespace(c)) return c;
    ++index_;
  }
  return -1;
}

std::optional<char> Reader::peek() {
  int c = skip_whitespace();
  if (c < 0) return std::nullopt;
  return static_cast<char>(c);
}

Error Reader::error_at(std::size_t index, std::string message) const {
  Error error{std::move(message), 0, 0};
  // Line and column stay 0 when positions are turned off.
  if (!positions_) return error;
  std::string_view before = text_.substr(0, index);
  std::size_t last_newline = before.rfind('\n');
  std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  error.line = 1 + static_cast<std::size_t>(
                       std::count(before.begin(), before.begin() + start_of_line, '\n'));
  error.column = index - start_of_line;
  return error;
}

Error Reader::error_here(std::string message) const { return error_at(index_, std::move(message)); }

// Used when the offending byte has been looked at but not consumed: counting it in gives its
// column counted from 1. At the end of input there is no such byte, so the index is held to the
// text size.
Error Reader::error_at_next(std::string message) const {
  return error_at(std::min(text_.size(), index_ + 1), std::move(message));
}

// Gives a position to errors made without one, such as those from callbacks and the detail
// helpers. An error that has a position keeps it, so the innermost place wins as the error passes
// out through nested reads.
Error Reader::fix_position(Error error) const {
  if (error.has_position() || !positions_) return error;
  Error placed = error_here(std::move(error.message));
  return placed;
}

// Call after the top-level value: it fails if anything but whitespace is left.
Status Reader::end() {
  if (skip_whitespace() >= 0) return std::unexpected(error_at_next(messages::trailing_characters));
  return {};
}

// Matches the rest of a literal whose first letter the caller has consumed. A wrong byte is
// consumed before the error is made, so the column points at it. What follows the word is not
// looked at: in "nullx" the x is left for whatever is read next.
Status Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return std::unexpected(error_here(messages::eof_value));
    char next = text_[index_++];
    if (next != expected) return std::unexpected(error_here(messages::expected_ident));
  }
  return {};
}

// Takes one level from the depth budget. The level that would bring it to zero is refused, so a
// budget of 4 admits three open containers and refuses the fourth. After a failure the budget is
// already restored, so leave() must be called after a success only.
Status Reader::enter() {
  --depth_;
  if (depth_ == 0) {
    ++depth_;
    return std::unexpected(error_at_next(messages::recursion_limit_exceeded));
  }
  return {};
}

// After the opening quote. Gives a view of the decoded text: into the input when the string
// holds no escape, else into `scratch`.
Result<std::string_view> Reader::parse_string_body(std::string& scratch) {
  // The view stays valid until scratch is next written to or, when no escape occurred, as long as
  // the input lives. Callers that keep the text or read on must copy it first.
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t start = index_;
  bool copied = false;
  while (true) {
    while (index_ < size && !k_stop.stop[static_cast<unsigned char>(data[index_])]) ++index_;
    if (index_ >= size) return std::unexpected(error_here(messages::eof_string));
    char c = data[index_];
    if (c == '"') {
      std::string_view result;
      // Without an escape nothing is copied and scratch keeps its old content.
      if (!copied) {
        result = std::string_view(data + start, index_ - start);
      } else {
        scratch.append(data + start, index_ - start);
        result = scratch;
      }
      ++index_;
      // The check runs on the decoded text as a whole, after the quote. The ASCII test comes first
      // because it is cheap and settles most strings.
      if (!is_ascii(result) && !base::is_valid_utf8(result)) {
        return std::unexpected(error_here(messages::invalid_unicode_code_point));
      }
      return result;
    }
    // Raw control characters such as a newline are not allowed inside a string; they have to be
    // written as escapes.
    if (c != '\\') return std::unexpected(error_here(messages::control_character));
    // The first escape switches to copying, and clearing scratch here drops what an earlier string
    // left in it. From then on the runs between escapes are appended one by one. In the literal
    // a\tb the run "a" is appended here, then the tab, and "b" at the closing quote.
    if (!copied) {
      scratch.clear();
      copied = true;
    }
    scratch.append(data + start, index_ - start);
    ++index_;
    if (index_ >= size) return std::unexpected(error_here(messages::eof_string));
    char escape = data[index_++];
    switch (escape) {
      case '"':
        scratch.push_back('"');
        break;
      case '\\':
        scratch.push_back('\\');
        break;
      case '/':
        scratch.push_back('/');
        break;
      case 'b':
        scratch.push_back('\b');
        break;
      case 'f':
        scratch.push_back('\f');
        break;
      case 'n':
        scratch.push_back('\n');
        break;
      case 'r':
        scratch.push_back('\r');
        break;
      case 't':
        scratch.push_back('\t');
        break;
      case 'u': {
        // Reads four hex digits at index_ and moves past them. On a bad digit the cursor still
        // moves past all four, so the error is placed behind the group; with fewer than four bytes
        // left it moves to the end of the text.
        auto hex4 = [&]() -> Result<std::uint32_t> {
          if (size - index_ < 4) {
            index_ = size;
            return std::unexpected(error_here(messages::eof_string));
          }
          std::uint32_t value = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_value(static_cast<unsigned char>(data[index_ + k]));
            if (h < 0) {
              index_ += 4;
              return std::unexpected(error_here(messages::invalid_escape));
            }
            value = value * 16 + static_cast<std::uint32_t>(h);
          }
          index_ += 4;
          return value;
        };
        std::uint32_t n = CORVANE_TRY(hex4());
        // A second-half surrogate (DC00 to DFFF) cannot come first, since it stands for no
        // character by itself.
        if (n >= 0xDC00 && n <= 0xDFFF) {
          return std::unexpected(error_here(messages::lone_leading_surrogate));
        }
        if (n >= 0xD800 && n <= 0xDBFF) {
          if (index_ >= size) return std::unexpected(error_here(messages::eof_string));
          if (data[index_] != '\\') {
            ++index_;
            return std::unexpected(error_here(messages::unexpected_end_of_hex_escape));
          }
          ++index_;
          if (index_ >= size) return std::unexpected(error_here(messages::eof_string));
          if (data[index_] != 'u') {
            ++index_;
            return std::unexpected(error_here(messages::unexpected_end_of_hex_escape));
          }
          ++index_;
          std::uint32_t n2 = CORVANE_TRY(hex4());
          if (n2 < 0xDC00 || n2 > 0xDFFF) {
            return std::unexpected(error_here(messages::lone_leading_surrogate));
          }
          n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
        }
        base::append_utf8(scratch, static_cast<char32_t>(n));
        break;
      }
      default:
        return std::unexpected(error_here(messages::invalid_escape));
    }
    // The next plain run begins after the escape; otherwise the escape's own bytes would be
    // appended as text.
    start = index_;
  }
}

// Moves past a string whose opening quote is consumed, without decoding it or touching scratch_.
// It checks the form of escapes but not UTF-8 or the pairing of surrogates, so a string accepted
// here can still fail in parse_string_body().
Status Reader::ignore_string_body() {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  while (true) {
    while (index_ < size && !k_stop.stop[static_cast<unsigned char>(data[index_])]) ++index_;
    if (index_ >= size) return std::unexpected(error_here(messages::eof_string));
    char c = data[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c != '\\') return std::unexpected(error_here(messages::control_character));
    ++index_;
    if (index_ >= size) return std::unexpected(error_here(messages::eof_string));
    char escape = data[index_++];
    switch (escape) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        // One-letter escapes are already consumed, so nothing is left to do.
        break;
      case 'u': {
        if (size - index_ < 4) {
          index_ = size;
          return std::unexpected(error_here(messages::eof_string));
        }
        for (int k = 0; k < 4; ++k) {
          if (hex_value(static_cast<unsigned char>(data[index_ + k])) < 0) {
            index_ += 4;
            return std::unexpected(error_here(messages::invalid_escape));
          }
        }
        index_ += 4;
        break;
      }
      default:
        return std::unexpected(error_here(messages::invalid_escape));
    }
  }
}

// After an optional minus sign. Integer literals that fit become integers (-0 and negatives
// below the signed range become floats, as do literals beyond the unsigned range); every other
// number is converted with correct rounding.
Result<Reader::Number> Reader::parse_integer(bool positive) {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  // Start of the literal for the later conversion, with the minus sign included: the caller has
  // consumed it, so it sits one byte back.
  std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= size) return std::unexpected(error_here(messages::eof_value));
  char first = data[index_++];
  std::uint64_t significand = 0;
  bool overflowed = false;
  if (first == '0') {
    // A leading zero may not be followed by another digit, so 01 is refused while 0, 0.5 and 0e1
    // go on to the tail.
    if (index_ < size && is_digit(data[index_])) {
      return std::unexpected(error_at_next(messages::invalid_number));
    }
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (index_ < size && is_digit(data[index_])) {
      auto digit = static_cast<std::uint64_t>(data[index_] - '0');
      if (!overflowed) {
        // Tests before multiplying, so the product cannot wrap. For 1844674407370955161 the next
        // digit 5 still fits and gives the 64-bit maximum, while 6 lowers the limit to
        // 1844674407370955160 and sets the flag.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflowed = true;
        } else {
          significand = significand * 10 + digit;
        }
      }
      // Digits are consumed after an overflow too: the literal is then converted as a float from
      // its text, and the significand is no longer used.
      ++index_;
    }
  } else {
    return std::unexpected(error_here(messages::invalid_number));
  }
  return parse_number_tail(positive, start, overflowed, significand);
}

// Handles the optional fraction and exponent, then picks the kind. index_ stands just after the
// integer digits, and start marks where the literal begins.
Result<Reader::Number> Reader::parse_number_tail(bool positive, std::size_t start, bool overflowed,
                                                 std::uint64_t significand) {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  // An integer too large for 64 bits unsigned is treated like a literal with a fraction.
  bool is_float = overflowed;
  if (index_ < size && data[index_] == '.') {
    is_float = true;
    ++index_;
    bool digit_seen = false;
    while (index_ < size && is_digit(data[index_])) {
      ++index_;
      digit_seen = true;
    }
    // At least one digit must follow the point. The message depends on whether the input ended or
    // another byte stands there.
    if (!digit_seen) {
      if (index_ < size) return std::unexpected(error_at_next(messages::invalid_number));
      return std::unexpected(error_at_next(messages::eof_value));
    }
  }
  if (index_ < size && (data[index_] == 'e' || data[index_] == 'E')) {
    is_float = true;
    ++index_;
    if (index_ < size && (data[index_] == '+' || data[index_] == '-')) ++index_;
    if (index_ >= size) return std::unexpected(error_here(messages::eof_value));
    if (!is_digit(data[index_++])) return std::unexpected(error_here(messages::invalid_number));
    while (index_ < size && is_digit(data[index_])) ++index_;
  }
  Number number{};
  if (!is_float) {
    if (positive) {
      number.kind = Number::Kind::unsigned_integer;
      number.u = significand;
      return number;
    }
    // Negative integers fit down to -9223372036854775808. Minus zero is left to the float branch
    // because an integer cannot keep its sign, and -9223372036854775809 goes there because it is
    // out of range.
    if (significand != 0 && significand <= std::uint64_t{1} << 63) {
      number.kind = Number::Kind::signed_integer;
      // 2^63 has no positive int64_t counterpart, so it cannot be converted and then negated; the
      // minimum is given directly.
      number.i = significand == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                       : -static_cast<std::int64_t>(significand);
      return number;
    }
  }
  number.kind = Number::Kind::floating;
  const char* first = data + start;
  const char* last = data + index_;
  // from_chars does not depend on the locale and accepts the leading minus sign. The characters
  // have already been checked against the JSON grammar, so the whole span is expected to be used.
  auto [ptr, ec] = std::from_chars(first, last, number.d);
  // from_chars gives the same code for too large and too small and leaves number.d unchanged. Too
  // large is an error here, too small becomes zero with the sign of the literal.
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the decimal exponent of the first
    // significant digit.
    const char* p = first + (positive ? 0 : 1);
    // Counts the integer digits from the first non-zero one on, so 120.5 gives 3.
    long magnitude = 0;
    bool significant = false;
    long leading_fraction_zeros = 0;
    while (p < last && is_digit(*p)) {
      if (*p != '0') significant = true;
      if (significant) ++magnitude;
      ++p;
    }
    if (p < last && *p == '.') {
      ++p;
      while (p < last && is_digit(*p)) {
        // Zeros of the fraction count up to the first non-zero digit. If the integer part already
        // had one, none are counted.
        if (!significant) {
          if (*p == '0') {
            ++leading_fraction_zeros;
          } else {
            significant = true;
          }
        }
        ++p;
      }
    }
    long exponent = 0;
    if (p < last && (*p == 'e' || *p == 'E')) {
      ++p;
      bool negative = false;
      if (*p == '+' || *p == '-') negative = *p++ == '-';
      while (p < last && is_digit(*p)) {
        // Stops adding digits once the value has reached 100000000, so a very long exponent cannot
        // overflow the long, while its size still decides the outcome.
        if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
        ++p;
      }
      if (negative) exponent = -exponent;
    }
    // For 1e400 this is 1 + 400 = 401, above zero, so the number is out of range. For 0.001e-400
    // it is -2 - 400 = -402, so the result is zero.
    long decimal_exponent = (magnitude > 0 ? magnitude : -leading_fraction_zeros) + exponent;
    if (significant && decimal_exponent > 0) {
      return std::unexpected(error_here(messages::number_out_of_range));
    }
    number.d = positive ? 0.0 : -0.0;
  } else if (ec != std::errc() || ptr != last) {
    return std::unexpected(error_here(messages::invalid_number));
  }
  if (!std::isfinite(number.d)) return std::unexpected(error_here(messages::number_out_of_range));
  return number;
}

// Checks the grammar of a number and moves past it without converting. A minus sign must be
// consumed by the caller, the first digit must not. The magnitude is not looked at, so 1e999 can
// be skipped although reading it fails.
Status Reader::ignore_number() {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  if (index_ >= size) {
    return std::unexpected(error_here(messages::invalid_number));
  }
  char first = data[index_++];
  if (first == '0') {
    if (index_ < size && is_digit(data[index_])) {
      return std::unexpected(error_at_next(messages::invalid_number));
    }
  } else if (first >= '1' && first <= '9') {
    while (index_ < size && is_digit(data[index_])) ++index_;
  } else {
    return std::unexpected(error_here(messages::invalid_number));
  }
  if (index_ < size && data[index_] == '.') {
    ++index_;
    bool digit_seen = false;
    while (index_ < size && is_digit(data[index_])) {
      ++index_;
      digit_seen = true;
    }
    if (!digit_seen) return std::unexpected(error_at_next(messages::invalid_number));
  }
  if (index_ < size && (data[index_] == 'e' || data[index_] == 'E')) {
    ++index_;
    if (index_ < size && (data[index_] == '+' || data[index_] == '-')) ++index_;
    if (index_ >= size || !is_digit(data[index_++])) {
      return std::unexpected(error_here(messages::invalid_number));
    }
    while (index_ < size && is_digit(data[index_])) ++index_;
  }
  return {};
}

// Builds the error for a value of the wrong type. Scalars are parsed to the end so the message can
// name what was found; if that fails, the syntax error is returned in place of the type error.
// Arrays and objects are named by their bracket alone and not consumed.
Error Reader::invalid_type_here(std::string_view expected) {
  int c = skip_whitespace();
  std::string found;
  switch (c) {
    case 'n': {
      ++index_;
      if (auto ok = parse_ident("ull"); !ok) return ok.error();
      found = "null";
      break;
    }
    case 't': {
      ++index_;
      if (auto ok = parse_ident("rue"); !ok) return ok.error();
      found = "boolean `true`";
      break;
    }
    case 'f': {
      ++index_;
      if (auto ok = parse_ident("alse"); !ok) return ok.error();
      found = "boolean `false`";
      break;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      bool positive = c != '-';
      if (!positive) ++index_;
      auto number = parse_integer(positive);
      if (!number) return number.error();
      switch (number->kind) {
        case Number::Kind::unsigned_integer:
          found = detail::describe_unsigned(number->u);
          break;
        case Number::Kind::signed_integer:
          found = detail::describe_signed(number->i);
          break;
        case Number::Kind::floating:
          found = detail::describe_float(number->d);
          break;
      }
      break;
    }
    case '"': {
      ++index_;
      // Overwrites scratch_, so a view from an earlier string must not be in use when a type error
      // is built.
      auto text = parse_string_body(scratch_);
      if (!text) return text.error();
      found = detail::describe_string(*text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      // Reached for a byte that starts no JSON value and for the end of input.
      return error_at_next(messages::expected_value);
  }
  // The position is taken after the scalar has been consumed, so it lies at the end of the
  // offending value.
  return fix_position(detail::invalid_type(found, expected));
}

// Replaces the content of out, and leaves it untouched on failure. Passing the same string again
// lets its capacity be reused.
Status Reader::read_string_into(std::string& out, std::string_view expected) {
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(error_at_next(messages::eof_value));
  if (c != '"') return std::unexpected(invalid_type_here(expected));
  ++index_;
  auto text = CORVANE_TRY(parse_string_body(scratch_));
  // Copies at once, because text may be a view into scratch_.
  out.assign(text);
  return {};
}

Result<std::string> Reader::read_string(std::string_view expected) {
  std::string out;
  CORVANE_TRY(read_string_into(out, expected));
  return out;
}

Result<bool> Reader::read_bool() {
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(error_at_next(messages::eof_value));
  if (c == 't') {
    ++index_;
    CORVANE_TRY(parse_ident("rue"));
    return true;
  }
  if (c == 'f') {
    ++index_;
    CORVANE_TRY(parse_ident("alse"));
    return false;
  }
  return std::unexpected(invalid_type_here("a boolean"));
}

// Reads an integer from 0 to max; expected is the wording for the message. With max 255, the
// literal 300 and the literal -5 are invalid values, while 3.0 is an invalid type, because a
// number with a fraction or exponent does not count as an integer even if it is whole.
Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(error_at_next(messages::eof_value));
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type_here(expected));
  bool positive = c != '-';
  if (!positive) ++index_;
  Number number = CORVANE_TRY(parse_integer(positive));
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      if (number.u > max) {
        return std::unexpected(
            fix_position(detail::invalid_value(detail::describe_unsigned(number.u), expected)));
      }
      return number.u;
    case Number::Kind::signed_integer:
      return std::unexpected(
          fix_position(detail::invalid_value(detail::describe_signed(number.i), expected)));
    // Also reached by -0 and by integers beyond 64 bits, which the number parser turns into
    // floats.
    case Number::Kind::floating:
      break;
  }
  return std::unexpected(
      fix_position(detail::invalid_type(detail::describe_float(number.d), expected)));
}

Result<std::uint8_t> Reader::read_u8() {
  // The cast cannot lose bits, since read_unsigned() has already refused values above the limit.
  return static_cast<std::uint8_t>(CORVANE_TRY(read_unsigned(0xFF, "u8")));
}

Result<std::uint32_t> Reader::read_u32() {
  return static_cast<std::uint32_t>(CORVANE_TRY(read_unsigned(0xFFFFFFFF, "u32")));
}

Result<std::uint64_t> Reader::read_u64() {
  return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
}

// The same 64-bit range as read_u64() on every platform; the two differ in the type name shown in
// errors.
Result<std::uint64_t> Reader::read_usize() {
  return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "usize");
}

Result<std::int64_t> Reader::read_i64() {
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(error_at_next(messages::eof_value));
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type_here("i64"));
  bool positive = c != '-';
  if (!positive) ++index_;
  Number number = CORVANE_TRY(parse_integer(positive));
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      // Non-negative literals arrive as unsigned, so 9223372036854775808 has to be refused before
      // the cast. The negative side needs no check, as the number parser has already limited it.
      if (number.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(
            fix_position(detail::invalid_value(detail::describe_unsigned(number.u), "i64")));
      }
      return static_cast<std::int64_t>(number.u);
    case Number::Kind::signed_integer:
      return number.i;
    case Number::Kind::floating:
      break;
  }
  return std::unexpected(
      fix_position(detail::invalid_type(detail::describe_float(number.d), "i64")));
}

// Consumes a null if one is next. Otherwise it gives false with just whitespace skipped, also at
// the end of input, so the caller can go on with the real read, which then reports its own error.
Result<bool> Reader::read_null() {
  int c = skip_whitespace();
  if (c != 'n') return false;
  ++index_;
  CORVANE_TRY(parse_ident("ull"));
  return true;
}

// Moves to the next element, past the comma if one is due. It gives false at the closing bracket
// but leaves it for end_seq(), so calling it again there gives false again. The caller sets first
// to true for each array and passes the same flag throughout.
Result<bool> Reader::has_next_element(bool& first) {
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(error_at_next(messages::eof_list));
  if (c == ']') return false;
  // No comma is due before the first element. What stands there is not checked, so for "[,1]" this
  // gives true and the value read reports the comma.
  if (first) {
    first = false;
    return true;
  }
  if (c == ',') {
    ++index_;
    int next = skip_whitespace();
    // Catches "[1,]" here, where the message can name the comma; the value read would merely
    // report that a value was expected.
    if (next == ']') return std::unexpected(error_at_next(messages::trailing_comma));
    if (next < 0) return std::unexpected(error_at_next(messages::eof_value));
    return true;
  }
  return std::unexpected(error_at_next(messages::expected_list_comma_or_end));
}

// The same protocol as has_next_element(), except that the next byte must open a key. On true the
// cursor is at the opening quote, which the caller steps over before it calls parse_string_body().
Result<bool> Reader::has_next_key(bool& first) {
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(error_at_next(messages::eof_object));
  if (c == '}') return false;
  if (first) {
    first = false;
    if (c == '"') return true;
    return std::unexpected(error_at_next(messages::key_must_be_a_string));
  }
  if (c == ',') {
    ++index_;
    int next = skip_whitespace();
    if (next == '"') return true;
    if (next == '}') return std::unexpected(error_at_next(messages::trailing_comma));
    if (next < 0) return std::unexpected(error_at_next(messages::eof_value));
    return std::unexpected(error_at_next(messages::key_must_be_a_string));
  }
  return std::unexpected(error_at_next(messages::expected_object_comma_or_end));
}

Status Reader::parse_object_colon() {
  int c = skip_whitespace();
  if (c == ':') {
    ++index_;
    return {};
  }
  if (c < 0) return std::unexpected(error_at_next(messages::eof_object));
  return std::unexpected(error_at_next(messages::expected_colon));
}

// Consumes the closing bracket. The comma branch serves readers that stop before the array does:
// with two elements taken from [1,2,3] the cursor is at a comma, and the third counts as trailing
// characters.
Status Reader::end_seq() {
  int c = skip_whitespace();
  if (c == ']') {
    ++index_;
    return {};
  }
  if (c == ',') {
    ++index_;
    if (skip_whitespace() == ']') return std::unexpected(error_at_next(messages::trailing_comma));
    return std::unexpected(error_at_next(messages::trailing_characters));
  }
  if (c < 0) return std::unexpected(error_at_next(messages::eof_list));
  return std::unexpected(error_at_next(messages::trailing_characters));
}

// Consumes the closing brace. The member loops that succeed stop right at it; the other branches
// are reached after a loop has failed, and their error is then dropped in favour of the first one.
Status Reader::end_map() {
  int c = skip_whitespace();
  if (c == '}') {
    ++index_;
    return {};
  }
  if (c == ',') return std::unexpected(error_at_next(messages::trailing_comma));
  if (c < 0) return std::unexpected(error_at_next(messages::eof_object));
  return std::unexpected(error_at_next(messages::trailing_characters));
}

// Parses one value of any type, calling itself through array_into() and object_into(), so the
// depth budget bounds the recursion. out is assigned after the value has been parsed, and a failed
// scalar leaves it as it was.
Status Reader::value_into(Value& out, const ValueOptions& options) {
  int c = skip_whitespace();
  switch (c) {
    case -1:
      return std::unexpected(error_at_next(messages::eof_value));
    case 'n':
      ++index_;
      CORVANE_TRY(parse_ident("ull"));
      out = Value();
      return {};
    case 't':
      ++index_;
      CORVANE_TRY(parse_ident("rue"));
      out = Value(true);
      return {};
    case 'f':
      ++index_;
      CORVANE_TRY(parse_ident("alse"));
      out = Value(false);
      return {};
    case '"': {
      ++index_;
      auto text = CORVANE_TRY(parse_string_body(scratch_));
      // The value gets its own copy of the text, so a finished tree does not depend on the input
      // or on scratch_.
      out = Value(std::string(text));
      return {};
    }
    case '[':
      return array_into(out, options);
    case '{':
      return object_into(out, options);
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    bool positive = c != '-';
    if (!positive) ++index_;
    Number number = CORVANE_TRY(parse_integer(positive));
    switch (number.kind) {
      case Number::Kind::unsigned_integer:
        out = Value(number.u);
        break;
      case Number::Kind::signed_integer:
        out = Value(static_cast<long long>(number.i));
        break;
      case Number::Kind::floating:
        if (!std::isfinite(number.d)) {
          return std::unexpected(error_here(messages::non_finite_number));
        }
        out = Value(number.d);
        break;
    }
    return {};
  }
  return std::unexpected(error_at_next(messages::expected_value));
}

// Elements and members are gathered on stacks shared by the whole read and moved into a
// container of the exact size when it closes, so that building a tree does not reallocate
// every container as it grows.
Status Reader::array_into(Value& out, const ValueOptions& options) {
  // Runs before the bracket is consumed, so a depth error points at the bracket that went too
  // deep.
  CORVANE_TRY(enter());
  ++index_;
  // Everything below base belongs to enclosing arrays. While [1,[2,3]] is read, the stack holds 1,
  // 2, 3; the inner array takes 2 and 3 from its base 1, cuts the stack back to 1, and then goes
  // onto it as a single element.
  const std::size_t base = value_stack_.size();
  bool first = true;
  auto body = [&]() -> Status {
    while (true) {
      bool more = CORVANE_TRY(has_next_element(first));
      if (!more) return {};
      // Parsed into a local first: nested arrays push onto the same stack and may reallocate it,
      // so a reference to a slot could dangle.
      Value element;
      CORVANE_TRY(value_into(element, options));
      value_stack_.push_back(std::move(element));
    }
  };
  Status result = body();
  // Runs on success and failure alike. The lambda turns an early return of CORVANE_TRY into a
  // result, so the budget and the stack below are restored before the error goes out.
  leave();
  if (result) {
    Array array;
    array.reserve(value_stack_.size() - base);
    for (std::size_t i = base; i < value_stack_.size(); ++i) {
      array.push_back(std::move(value_stack_[i]));
    }
    out = Value(std::move(array));
  }
  // Drops the moved-from elements, or those gathered before an error, and keeps the capacity for
  // the next array.
  value_stack_.resize(base);
  CORVANE_TRY(result);
  // The loop ended at the closing bracket, so this just steps over it.
  return end_seq();
}

Status Reader::object_into(Value& out, const ValueOptions& options) {
  CORVANE_TRY(enter());
  ++index_;
  const std::size_t base = member_stack_.size();
  // Searches from base on, so a key that also occurs in an enclosing object is not taken for a
  // duplicate.
  KeyIndex keys(member_stack_, base);
  bool first = true;
  auto body = [&]() -> Status {
    while (true) {
      bool more = CORVANE_TRY(has_next_key(first));
      if (!more) return {};
      ++index_;
      auto key = CORVANE_TRY(parse_string_body(scratch_));
      std::size_t existing = KeyIndex::npos;
      // With keep_all no search is done, and repeated keys become separate members.
      if (options.duplicates != DuplicateKeys::keep_all) {
        existing = keys.find(key);
        if (existing != KeyIndex::npos && options.duplicates == DuplicateKeys::reject) {
          return std::unexpected(error_here(messages::duplicate_json_key));
        }
      }
      // The key must be copied before the value is read, because that overwrites scratch_. For a
      // repeated key no copy is needed, as the member already has it.
      std::string owned_key = existing == KeyIndex::npos ? std::string(key) : std::string();
      CORVANE_TRY(parse_object_colon());
      Value value;
      CORVANE_TRY(value_into(value, options));
      if (existing != KeyIndex::npos) {
        // The last value wins but keeps the place of the first: {"a":1,"b":2,"a":3} gives a with
        // 3, then b with 2. existing is a position rather than a pointer, so it survives growth of
        // the stack while the value is parsed.
        member_stack_[existing].value = std::move(value);
      } else {
        member_stack_.push_back(Member{std::move(owned_key), std::move(value)});
      }
    }
  };
  Status result = body();
  leave();
  if (result) {
    Object object;
    auto& members = object.members();
    members.reserve(member_stack_.size() - base);
    for (std::size_t i = base; i < member_stack_.size(); ++i) {
      members.push_back(std::move(member_stack_[i]));
    }
    // Sorts after duplicates are settled, and once per object; nested objects were sorted when
    // they closed.
    if (options.key_order == KeyOrder::sorted) sort_members(members);
    out = Value(std::move(object));
  }
  member_stack_.resize(base);
  CORVANE_TRY(result);
  return end_map();
}

Status Reader::read_value_into(Value& out, const ValueOptions& options) {
  return value_into(out, options);
}

Result<Value> Reader::read_value(const ValueOptions& options) {
  Value out;
  CORVANE_TRY(value_into(out, options));
  return out;
}

// Moves past one value and checks its syntax without building anything. frames holds the opening
// brackets of the outer containers, enclosing the one whose element is being read, and frame is
// set when this pass has just opened one. In [1,{"a":2}] the brace pushes "[" onto frames, and the
// closing brace takes it back as current.
Status Reader::skip_value() {
  // Iterative, so that a skipped value may nest deeper than the budget.
  std::string frames;
  std::optional<char> enclosing;
  while (true) {
    int c = skip_whitespace();
    std::optional<char> frame;
    switch (c) {
      case -1:
        return std::unexpected(error_at_next(messages::eof_value));
      case 'n':
        ++index_;
        CORVANE_TRY(parse_ident("ull"));
        break;
      case 't':
        ++index_;
        CORVANE_TRY(parse_ident("rue"));
        break;
      case 'f':
        ++index_;
        CORVANE_TRY(parse_ident("alse"));
        break;
      case '-':
        ++index_;
        CORVANE_TRY(ignore_number());
        break;
      case '"':
        ++index_;
        CORVANE_TRY(ignore_string_body());
        break;
      case '[':
      case '{':
        // The container around the new one is set aside until the new one closes. A container
        // without nested ones therefore never touches frames.
        if (enclosing) frames.push_back(*enclosing);
        enclosing.reset();
        ++index_;
        frame = static_cast<char>(c);
        break;
      default:
        if (is_digit(c)) {
          CORVANE_TRY(ignore_number());
          break;
        }
        return std::unexpected(error_at_next(messages::expected_value));
    }
    bool accept_comma;
    char current;
    // A just-opened container may close at once but accepts no comma. After a finished element a
    // comma or the closing bracket is required. With no container left, the value itself is
    // complete.
    if (frame) {
      accept_comma = false;
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!frames.empty()) {
      accept_comma = true;
      current = frames.back();
      frames.pop_back();
    } else {
      return {};
    }
    // Loops so that a run of closing brackets, as in "]]}", is handled in one go: closing a
    // container finishes an element of the one around it, which may then close too.
    while (true) {
      int next = skip_whitespace();
      if (next == ',' && accept_comma) {
        ++index_;
        break;
      }
      if ((next == ']' && current == '[') || (next == '}' && current == '{')) {
        ++index_;
        if (frames.empty()) return {};
        current = frames.back();
        frames.pop_back();
        accept_comma = true;
        continue;
      }
      if (next < 0) {
        return std::unexpected(
            error_at_next(current == '[' ? messages::eof_list : messages::eof_object));
      }
      if (accept_comma) {
        return std::unexpected(error_at_next(current == '['
                                                 ? messages::expected_list_comma_or_end
                                                 : messages::expected_object_comma_or_end));
      }
      // The first element of a new container begins here; its byte is not consumed, and the next
      // pass examines it.
      break;
    }
    // In an object the key and colon are consumed here, so the outer loop finds a value next in
    // both kinds of container.
    if (current == '{') {
      int next = skip_whitespace();
      if (next == '"') {
        ++index_;
      } else if (next < 0) {
        return std::unexpected(error_at_next(messages::eof_object));
      } else {
        return std::unexpected(error_at_next(messages::key_must_be_a_string));
      }
      CORVANE_TRY(ignore_string_body());
      int colon = skip_whitespace();
      if (colon == ':') {
        ++index_;
      } else if (colon < 0) {
        return std::unexpected(error_at_next(messages::eof_object));
      } else {
        return std::unexpected(error_at_next(messages::expected_colon));
      }
    }
    enclosing = current;
  }
}

// Calls element once per array element with the cursor in front of it. The callback must consume
// exactly one value, since the comma or closing bracket is looked for right after it returns.
Status Reader::read_array(std::string_view expected,
                          const std::function<Status(Reader&)>& element) {
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(error_at_next(messages::eof_value));
  if (c != '[') return std::unexpected(invalid_type_here(expected));
  CORVANE_TRY(enter());
  ++index_;
  bool first = true;
  Status result;
  while (true) {
    auto more = has_next_element(first);
    if (!more) {
      result = std::unexpected(more.error());
      break;
    }
    if (!*more) break;
    if (auto ok = element(*this); !ok) {
      result = ok;
      break;
    }
  }
  leave();
  // Tried after a failure too; the first error is then the one reported. As this can move the
  // cursor, it affects where an error without a position is placed: if the callback reads the 7 in
  // [7] and then fails so, the column is that of the bracket, 3.
  Status closed = end_seq();
  if (!result) return std::unexpected(fix_position(std::move(result).error()));
  return closed;
}

// Calls member once per key, repeated keys included, with the cursor in front of the value, which
// the callback must consume.
Status Reader::read_object(std::string_view expected,
                           const std::function<Status(Reader&, std::string_view)>& member) {
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(error_at_next(messages::eof_value));
  if (c != '{') return std::unexpected(invalid_type_here(expected));
  CORVANE_TRY(enter());
  ++index_;
  bool first = true;
  // Holds the key outside scratch_, which reading the value may overwrite. The view handed to the
  // callback is good until that callback returns; the next key reuses the string.
  std::string key;
  auto body = [&]() -> Status {
    while (true) {
      bool more = CORVANE_TRY(has_next_key(first));
      if (!more) return {};
      ++index_;
      key.assign(CORVANE_TRY(parse_string_body(scratch_)));
      CORVANE_TRY(parse_object_colon());
      CORVANE_TRY(member(*this, key));
    }
  };
  Status result = body();
  leave();
  Status closed = end_map();
  if (!result) return std::unexpected(fix_position(std::move(result).error()));
  return closed;
}

// Reads a record written either as an object, with fields by key, or as an array, with fields by
// position. One level of the depth budget covers both forms.
Status Reader::read_record(std::string_view record_expected, const RecordCallbacks& callbacks) {
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(error_at_next(messages::eof_value));
  if (c != '{' && c != '[') return std::unexpected(invalid_type_here(record_expected));
  CORVANE_TRY(enter());
  ++index_;
  bool first = true;
  Status result;
  Status closed;
  if (c == '{') {
    std::string key;
    auto body = [&]() -> Status {
      while (true) {
        bool more = CORVANE_TRY(has_next_key(first));
        if (!more) break;
        ++index_;
        key.assign(CORVANE_TRY(parse_string_body(scratch_)));
        // Runs before the colon is checked, so an error for the key comes ahead of a syntax error
        // behind it. An empty result marks a key without a field, whose value is then skipped.
        auto field = CORVANE_TRY(callbacks.key(key));
        CORVANE_TRY(parse_object_colon());
        if (field) {
          CORVANE_TRY(callbacks.value(*this, *field));
        } else {
          CORVANE_TRY(skip_value());
        }
      }
      // Called at the closing brace, after the last member and before the brace is consumed. An
      // error from here fails the whole record.
      return callbacks.object_end();
    };
    result = body();
    leave();
    closed = end_map();
  } else {
    const std::size_t count = callbacks.field_count;
    auto body = [&]() -> Status {
      bool present = true;
      for (std::size_t index = 0; index < count; ++index) {
        // Once the array has ended, present stays false, and the remaining fields are still
        // reported so that the callback can fill in or refuse a missing one. With three fields,
        // [1,2] gives present as true, true, false.
        if (present) present = CORVANE_TRY(has_next_element(first));
        CORVANE_TRY(callbacks.element(*this, index, present));
      }
      return {};
    };
    result = body();
    leave();
    // In the trailing_characters mode extra elements are left for end_seq() to refuse at the first
    // of them. The other modes skip and count the rest, so that the message can give the real
    // length.
    if (result && surplus_ != SurplusElements::trailing_characters) {
      // A parsed value reports surplus elements by their count.
      std::size_t total = count;
      auto count_rest = [&]() -> Status {
        // Goes on with the same first flag, which is still true if the record has no fields, so an
        // element right after the bracket needs no comma.
        while (CORVANE_TRY(has_next_element(first))) {
          CORVANE_TRY(skip_value());
          ++total;
        }
        return {};
      };
      result = count_rest();
      // For [1,2,3,4] and two fields, total is 4. The error is built once the closing bracket is
      // reached, as the full length is not known sooner.
      if (result && total > count) {
        std::string expected = surplus_ == SurplusElements::elements_in_sequence
                                   ? std::to_string(count) + (count == 1 ? " element in sequence"
                                                                         : " elements in sequence")
                                   : std::string("fewer elements in array");
        result = std::unexpected(detail::invalid_length(total, expected));
      }
    }
    closed = end_seq();
  }
  if (!result) return std::unexpected(fix_position(std::move(result).error()));
  return closed;
}

// Reads an object that must hold exactly one member. The caller must have made sure that an
// opening brace is next: the byte is stepped over without a look.
Status Reader::read_single_member(const std::function<Status(std::string_view key)>& on_key,
                                  const std::function<Status(Reader&)>& on_value) {
  skip_whitespace();
  CORVANE_TRY(enter());
  ++index_;
  auto body = [&]() -> Status {
    int c = skip_whitespace();
    if (c == '"') {
      ++index_;
    } else if (c == '}') {
      return std::unexpected(error_at_next(messages::expected_value));
    } else if (c < 0) {
      return std::unexpected(error_at_next(messages::eof_value));
    } else {
      return std::unexpected(error_at_next(messages::key_must_be_a_string));
    }
    // An owned copy, since on_value may read strings into scratch_ while on_key's user still
    // refers to the key.
    std::string key(CORVANE_TRY(parse_string_body(scratch_)));
    CORVANE_TRY(on_key(key));
    CORVANE_TRY(parse_object_colon());
    return on_value(*this);
  };
  Status result = body();
  leave();
  // Unlike the other container reads, this passes the error on as it is, without trying the
  // closing brace or adding a position.
  CORVANE_TRY(result);
  int c = skip_whitespace();
  if (c == '}') {
    ++index_;
    return {};
  }
  // A second member ends here as well: after the first value, a comma is no more accepted than
  // other bytes.
  if (c < 0) return std::unexpected(error_here(messages::eof_object));
  return std::unexpected(error_here(messages::expected_value));
}

// Parses a complete text holding one value; anything but whitespace behind it is an error. The
// value copies its strings, so text may go away afterwards.
Result<Value> parse_value(std::string_view text, const ValueOptions& options) {
  Reader reader(text);
  Value value = CORVANE_TRY(reader.read_value(options));
  CORVANE_TRY(reader.end());
  return value;
}

// Reads the next value from a reader in use and does not call end(), so it can serve inside a
// larger read.
Result<Value> parse_strict_json_value(Reader& reader) {
  return reader.read_value(ValueOptions::strict());
}

Result<Value> json_value_from_slice(std::string_view text) {
  return parse_value(text, ValueOptions::lenient());
}

}  // namespace corvane::json
