/*
 * Reads and writes JSON for the guests, using 16-byte SIMD scans where runs of plain bytes are
 * likely. The reader moves p_ forward through the input, pulls values out on demand and returns
 * views of the input unless escapes force a decoded copy. Callers open a container, loop on its
 * next call, read or skip each value, and finish with done() to rule out trailing text. The writer
 * appends to a buffer and tracks a single flag for commas. Byte arrays have their own fast paths
 * in both directions, driven by lookup tables.
 */
#include "json.hpp"

namespace corvane::guest {
namespace {

// The first byte in [p, end) that is '"', '\' or a control character; end when none.
const char* scan_string_stop(const char* p, const char* end) {
  const v128_t quote = wasm_i8x16_splat('"');
  const v128_t backslash = wasm_i8x16_splat('\\');
  const v128_t space = wasm_i8x16_splat(0x20);
  return find_lane(p, end, [&](v128_t v) {
    return wasm_i8x16_bitmask(
        wasm_v128_or(wasm_v128_or(wasm_i8x16_eq(v, quote), wasm_i8x16_eq(v, backslash)),
                     wasm_u8x16_lt(v, space)));
  });
}

// The first backslash in [p, end); end when none.
const char* scan_backslash(const char* p, const char* end) {
  const v128_t backslash = wasm_i8x16_splat('\\');
  return find_lane(p, end,
                   [&](v128_t v) { return wasm_i8x16_bitmask(wasm_i8x16_eq(v, backslash)); });
}

// Returns -1 for anything that is not a hex digit, which hex4 tests for as a negative value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly four bytes without a bounds check, so the caller has to make sure they exist. The
// digits are shifted in from the top: "00e9" gives 0xE9.
bool hex4(const char* p, uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return false;
    out = (out << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

// Writes one to four UTF-8 bytes and advances o. For example 0xE9 becomes 0xC3 0xA9. Surrogates
// are not tested here; decode_escapes has combined or refused them before.
void put_code_point(char*& o, uint32_t c) {
  if (c < 0x80) {
    *o++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *o++ = static_cast<char>(0xC0 | (c >> 6));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (c >> 12));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (c >> 18));
    *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the escapes of a checked raw string; false for an unpaired surrogate.
bool decode_escapes(Str raw, Str& out) {
  char* buffer = static_cast<char*>(allocate(raw.n));
  char* o = buffer;
  const char* p = raw.p;
  const char* end = raw.end();
  while (p < end) {
    const char* q = scan_backslash(p, end);
    __builtin_memcpy(o, p, static_cast<size_t>(q - p));
    o += q - p;
    if (q == end) break;
    char e = q[1];
    // Stepping over both bytes of the escape matters for an escaped backslash: its second byte
    // must not be found by the next scan as the start of another escape.
    p = q + 2;
    switch (e) {
      case 'b':
        *o++ = '\b';
        break;
      case 'f':
        *o++ = '\f';
        break;
      case 'n':
        *o++ = '\n';
        break;
      case 'r':
        *o++ = '\r';
        break;
      case 't':
        *o++ = '\t';
        break;
      case 'u': {
        uint32_t c;
        // The result can be ignored since raw_string has already verified that four hex digits
        // follow.
        hex4(p, c);
        p += 4;
        // A low half with no high half before it does not encode a character.
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
          uint32_t low;
          // The length test comes first so that the six bytes of a second escape can be read at
          // all; raw_string checks each escape by itself and does not pair them.
          if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, low) || low < 0xDC00 ||
              low > 0xDFFF)
            return false;
          p += 6;
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        put_code_point(o, c);
        break;
      }
      default:
        *o++ = e;
        break;  // '"', '\' and '/'
    }
  }
  out = Str(buffer, static_cast<uint32_t>(o - buffer));
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void Json::ws() {
  while (p_ < end_) {
    char c = *p_;
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++p_;
  }
}

// Does not skip white space itself; callers run ws() first.
bool Json::expect(char c) {
  if (p_ >= end_ || *p_ != c) return fail();
  ++p_;
  return true;
}

// Skips white space but leaves the byte it returns unread. The end of the input gives 0, which
// matches no JSON token, so callers need no separate end test.
char Json::peek() {
  if (!ok_) return 0;
  ws();
  return p_ < end_ ? *p_ : 0;
}

bool Json::begin_object() {
  if (!ok_) return false;
  ws();
  if (!expect('{')) return false;
  // One flag serves all nesting levels: the first next call clears it, and a finished inner
  // container leaves it false, which is right for the outer one that has by then had an element.
  // An inner container therefore has to be iterated to its end before the outer loop goes on.
  first_ = true;
  return true;
}

bool Json::begin_array() {
  if (!ok_) return false;
  ws();
  if (!expect('[')) return false;
  first_ = true;
  return true;
}

// Checks and passes a key and its colon without decoding the key, which is all that skip() needs.
bool Json::member_key() {
  Str key;
  if (!raw_string(key)) return false;
  ws();
  return expect(':');
}

// On true the position is just after the colon and the caller must consume the value before
// calling again. False covers both the closing brace and malformed text, so it does not by itself
// prove that the object ended well.
bool Json::next_member(Str& key) {
  if (!ok_) return false;
  ws();
  if (first_) {
    first_ = false;
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return false;
    }
  } else {
    if (p_ >= end_) return fail();
    if (*p_ == '}') {
      ++p_;
      return false;
    }
    if (*p_ != ',') return fail();
    ++p_;
  }
  // After a comma a key is required, so a trailing comma as in {"a":1,} fails here on the brace.
  if (!string(key)) return false;
  ws();
  return expect(':');
}

bool Json::next_element() {
  if (!ok_) return false;
  ws();
  if (first_) {
    first_ = false;
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return false;
    }
    // No value is checked for here. The caller's read of the element rejects a missing one, as it
    // does after the comma in [1,].
    return true;
  }
  if (p_ >= end_) return fail();
  if (*p_ == ']') {
    ++p_;
    return false;
  }
  if (*p_ != ',') return fail();
  ++p_;
  return true;
}

// Checks the string's escapes but does not decode them, and returns the text between the quotes as
// a view of the input. An unpaired surrogate passes here and is refused when the text is decoded.
bool Json::raw_string(Str& out) {
  if (!ok_) return false;
  ws();
  if (p_ >= end_ || *p_ != '"') return fail();
  const char* start = ++p_;
  const char* q = start;
  for (;;) {
    q = scan_string_stop(q, end_);
    if (q >= end_) return fail();
    char c = *q;
    if (c == '"') break;
    // The scan also stops at control characters, which JSON does not allow unescaped, so anything
    // other than a backslash with a byte after it is an error.
    if (c != '\\' || end_ - q < 2) return fail();
    char e = q[1];
    if (e == 'u') {
      uint32_t code;
      if (end_ - q < 6 || !hex4(q + 2, code)) return fail();
      // Moving past the whole escape keeps an escaped quote or backslash from being taken for the
      // end of the string or a new escape.
      q += 6;
    } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
               e == 't') {
      q += 2;
    } else {
      return fail();
    }
  }
  out = Str(start, static_cast<uint32_t>(q - start));
  p_ = q + 1;
  return true;
}

bool Json::string(Str& out) {
  Str raw;
  if (!raw_string(raw)) return false;
  // Without escapes the result is a view of the input and lives only as long as that does; with
  // escapes it points to a newly allocated buffer.
  if (scan_backslash(raw.p, raw.end()) == raw.end()) {
    out = raw;
    return true;
  }
  if (!decode_escapes(raw, out)) return fail();
  return true;
}

bool Json::literal(Str word) {
  // The length is compared first so that the view does not reach past the input. What follows the
  // word is not examined: in "truex" the x is left for the next step to reject.
  if (static_cast<uint32_t>(end_ - p_) < word.n || !(Str(p_, word.n) == word)) return fail();
  p_ += word.n;
  return true;
}

bool Json::boolean(bool& out) {
  char c = peek();
  if (c == 't') {
    out = true;
    return literal("true");
  }
  if (c == 'f') {
    out = false;
    return literal("false");
  }
  return fail();
}

bool Json::null() {
  if (peek() != 'n') return fail();
  return literal("null");
}

// Checks the grammar and yields no value. It expects p_ at the number's first byte, as skip()
// leaves it after peek(). A leading zero ends the integer part, so "01" stops before the 1 and the
// following step refuses it.
bool Json::number() {
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ >= end_ || !is_digit(*p_)) return fail();
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ >= end_ || !is_digit(*p_)) return fail();
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || !is_digit(*p_)) return fail();
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  return true;
}

bool Json::u64(uint64_t& out) {
  char c = peek();
  if (!is_digit(c)) return fail();
  uint64_t value = 0;
  if (c == '0') {
    ++p_;
  } else {
    while (p_ < end_ && is_digit(*p_)) {
      uint64_t digit = static_cast<uint64_t>(*p_ - '0');
      // Tests before multiplying, so value cannot wrap. With value 1844674407370955161 a digit of
      // 5 gives a limit of the same number and passes, reaching the largest uint64_t; a digit of 6
      // lowers the limit by one and fails.
      if (value > (~0ull - digit) / 10) return fail();
      value = value * 10 + digit;
      ++p_;
    }
  }
  // Turns down fractions, exponents and leading zeros, such as 1.5, 1e3 and 01, instead of
  // returning just their first part.
  if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || is_digit(*p_))) return fail();
  out = value;
  return true;
}

// Passes over one value of any kind without recursion: the open brackets are kept in a fixed
// array, so deep input meets the depth limit and not the end of the call stack. The outer loop
// reads a value, the inner one handles what comes after it. For [1,{}] it pushes the bracket,
// reads 1, takes the comma, passes {} and then closes the array.
bool Json::skip() {
  char stack[k_max_json_depth];
  uint32_t depth = 0;
  for (;;) {
    // A value.
    char c = peek();
    if (!ok_) return false;
    bool closed_at_once = false;
    if (c == '{' || c == '[') {
      if (depth == k_max_json_depth) return fail();
      stack[depth++] = c;
      ++p_;
      ws();
      char close = c == '{' ? '}' : ']';
      // Empty containers are closed here because going round the loop would demand a value and
      // reject the closing bracket.
      if (p_ < end_ && *p_ == close) {
        ++p_;
        --depth;
        closed_at_once = true;
      } else {
        if (c == '{' && !member_key()) return false;
        // Goes back for the container's first value; in an object its key has just been passed.
        continue;
      }
    } else if (c == '"') {
      Str ignored;
      if (!raw_string(ignored)) return false;
    } else if (c == 't') {
      if (!literal("true")) return false;
    } else if (c == 'f') {
      if (!literal("false")) return false;
    } else if (c == 'n') {
      if (!literal("null")) return false;
    } else if (c == '-' || is_digit(c)) {
      if (!number()) return false;
    } else {
      return fail();
    }
    (void)closed_at_once;
    // What follows a value: close containers or move to the next value.
    for (;;) {
      // With no container open, the value that was asked for is complete.
      if (depth == 0) return true;
      ws();
      if (p_ >= end_) return fail();
      char open = stack[depth - 1];
      if (*p_ == ',') {
        ++p_;
        // After a comma an object needs another key before its value, whereas an array goes
        // straight to the value.
        if (open == '{' && !member_key()) return false;
        break;
      }
      if (*p_ == (open == '{' ? '}' : ']')) {
        ++p_;
        --depth;
        continue;
      }
      return fail();
    }
  }
}

namespace {

// For each 8-bit mask, the positions of its set bits in order, padded with indices that
// select nothing (0x80); and how many there are.
struct CompressTable {
  uint8_t index[256][16];
  uint8_t count[256];
};

// For mask 0b00001010 the entry is 1, 3 and then fourteen times 0x80, with a count of 2. Used as
// swizzle indices it moves lanes 1 and 3 to the front and zeroes the rest.
constexpr CompressTable make_compress_table() {
  CompressTable table{};
  for (uint32_t mask = 0; mask < 256; ++mask) {
    uint32_t k = 0;
    for (uint32_t bit = 0; bit < 8; ++bit)
      if (mask >> bit & 1) table.index[mask][k++] = static_cast<uint8_t>(bit);
    table.count[mask] = static_cast<uint8_t>(k);
    for (; k < 16; ++k) table.index[mask][k] = 0x80;
  }
  return table;
}

constexpr CompressTable k_compress = make_compress_table();

// Decodes whole elements of a compact byte list ("1,22,255,...") 16 input bytes at a time:
// every digit gets its place value from the digits before it, the units digits (those right
// before a comma) are gathered. Stops at the first chunk it cannot take whole; `s` then
// points at an element's first byte.
void decode_byte_runs(const unsigned char*& s, const unsigned char* end, unsigned char*& o) {
  const v128_t zero_char = wasm_i8x16_splat('0');
  const v128_t ten = wasm_i8x16_splat(10);
  const v128_t comma = wasm_i8x16_splat(',');
  const v128_t zero = wasm_i64x2_splat(0);
  const v128_t tens = wasm_i16x8_splat(10);
  const v128_t hundreds = wasm_i16x8_splat(100);
  const v128_t max_byte = wasm_i16x8_splat(255);
  const v128_t high_half = wasm_i8x16_splat(8);
  while (end - s >= 16) {
    v128_t v = wasm_v128_load(s);
    uint32_t cm = wasm_i8x16_bitmask(wasm_i8x16_eq(v, comma));
    if (cm == 0) return;
    // Only text up to the last comma is taken, since the element after it may be cut off. In
    // "1,22,255,100,255" the commas are at 1, 4, 8 and 12, so last is 12, commit covers bits 0 to
    // 12, and the next round starts at the final 255.
    uint32_t last = 31 - __builtin_clz(cm);
    uint32_t commit = (2u << last) - 1;
    v128_t digits = wasm_i8x16_sub(v, zero_char);
    v128_t is_digit = wasm_u8x16_lt(digits, ten);
    uint32_t dm = wasm_i8x16_bitmask(is_digit) & commit;
    if ((dm | cm) != commit) return;                     // another byte before the last comma
    // Matches a comma at position 0 or directly after another. Position 0 counts because each
    // chunk starts at an element's first byte.
    if (cm & ((cm << 1) | 1)) return;                    // an empty element
    if (dm & (dm << 1) & (dm << 2) & (dm << 3)) return;  // four digits
    uint32_t zm = wasm_i8x16_bitmask(wasm_i8x16_eq(v, zero_char)) & dm;
    // Finds a zero that has no digit before it but one after it: "07," is refused while "0," and
    // "100," pass.
    if (zm & dm & ~(dm << 1) & (dm >> 1)) return;  // a leading zero
    v128_t d = wasm_v128_and(digits, is_digit);
    // Shifts the digits up one lane, so each lane sees the digit before it; index 16 picks a zero
    // from the second vector for lane 0. The next line does the same by two lanes.
    v128_t d1 = wasm_i8x16_shuffle(d, zero, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
    v128_t d2 = wasm_i8x16_shuffle(d, zero, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
    v128_t m1 =
        wasm_i8x16_shuffle(is_digit, zero, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
    // In "1,2," the lane of the 2 has the 1 of the previous element two places back; without this
    // mask it would come out as 102.
    d2 = wasm_v128_and(d2, m1);  // a hundreds digit only when the tens digit is one too
    v128_t low =
        wasm_i16x8_add(wasm_u16x8_extend_low_u8x16(d),
                       wasm_i16x8_add(wasm_i16x8_mul(wasm_u16x8_extend_low_u8x16(d1), tens),
                                      wasm_i16x8_mul(wasm_u16x8_extend_low_u8x16(d2), hundreds)));
    v128_t high =
        wasm_i16x8_add(wasm_u16x8_extend_high_u8x16(d),
                       wasm_i16x8_add(wasm_i16x8_mul(wasm_u16x8_extend_high_u8x16(d1), tens),
                                      wasm_i16x8_mul(wasm_u16x8_extend_high_u8x16(d2), hundreds)));
    // The byte before each comma is a units digit, and its lane holds the full value. In the
    // example above the commas 0x1112 give units 0x0889, that is lanes 0, 3, 7 and 11 with the
    // values 1, 22, 255 and 100.
    uint32_t units = cm >> 1;
    uint32_t too_large = wasm_i8x16_bitmask(
        wasm_i8x16_narrow_i16x8(wasm_i16x8_gt(low, max_byte), wasm_i16x8_gt(high, max_byte)));
    // Sums in other lanes do not matter, for instance those of the unfinished element after the
    // last comma. The largest possible sum, 999, fits a signed 16-bit lane.
    if (too_large & units) return;
    v128_t values = wasm_u8x16_narrow_i16x8(low, high);
    uint32_t lo = units & 0xFF;
    uint32_t hi = units >> 8;
    // Writes eight bytes whatever the count, and o then advances by the real number of values. The
    // buffer needs that much slack past the last value.
    wasm_v128_store64_lane(o, wasm_i8x16_swizzle(values, wasm_v128_load(k_compress.index[lo])), 0);
    o += k_compress.count[lo];
    // Lanes 8 to 15 reuse the same table with 8 added. The padding becomes 0x88, which is still
    // out of range and so still selects zero.
    v128_t high_index = wasm_i8x16_add(wasm_v128_load(k_compress.index[hi]), high_half);
    wasm_v128_store64_lane(o, wasm_i8x16_swizzle(values, high_index), 0);
    o += k_compress.count[hi];
    s += last + 1;
  }
}

}  // namespace

// Appends the decoded values after what out already holds. Since out.n is set just before the
// successful return, a failure part-way does not lengthen the buffer's content.
bool Json::bytes(Buf& out) {
  if (!begin_array()) return false;
  // This function does not go through next_element, so it clears the flag itself; left set, it
  // would make an enclosing container's next call accept a missing comma.
  first_ = false;
  // Each value takes at least two input bytes, a digit and a comma or bracket, so half the
  // remaining input bounds the count. The extra 16 leave room for the eight-byte stores.
  out.reserve(static_cast<uint32_t>(end_ - p_) / 2 + 16);
  unsigned char* o = reinterpret_cast<unsigned char*>(out.p + out.n);
  const unsigned char* end = reinterpret_cast<const unsigned char*>(end_);
  ws();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(p_);
  if (s < end && *s == ']') {
    p_ = reinterpret_cast<const char*>(s + 1);
    return true;
  }
  for (;;) {
    decode_byte_runs(s, end, o);
    // One element, carefully: white space, the last element, anything unusual.
    p_ = reinterpret_cast<const char*>(s);
    ws();
    s = reinterpret_cast<const unsigned char*>(p_);
    // Also refuses a trailing comma, as the closing bracket is not a digit.
    if (s >= end || !is_digit(static_cast<char>(*s))) return fail();
    uint32_t value = 0;
    uint32_t digits = 0;
    while (s < end && is_digit(static_cast<char>(*s))) {
      value = value * 10 + (*s - '0');
      // Stopping at the fourth digit keeps value below 1000.
      if (++digits > 3) return fail();
      ++s;
    }
    // p_ still points to the element's first digit here, which makes the leading-zero test
    // possible; a lone 0 is allowed.
    if ((digits > 1 && p_[0] == '0') || value > 255) return fail();
    *o++ = static_cast<unsigned char>(value);
    p_ = reinterpret_cast<const char*>(s);
    ws();
    s = reinterpret_cast<const unsigned char*>(p_);
    if (s >= end) return fail();
    if (*s == ']') {
      p_ = reinterpret_cast<const char*>(s + 1);
      break;
    }
    if (*s != ',') return fail();
    ++s;
  }
  out.n = static_cast<uint32_t>(reinterpret_cast<char*>(o) - out.p);
  return true;
}

// Only white space may remain, so input with extra text after its value is refused.
bool Json::done() {
  if (!ok_) return false;
  ws();
  return p_ == end_;
}

// Expects a string body that raw_string has already checked, because the decoder reads escapes
// without testing their form. The result is a view of raw unless it contains escapes.
bool decode_json_string(Str raw, Str& out) {
  if (scan_backslash(raw.p, raw.end()) == raw.end()) {
    out = raw;
    return true;
  }
  return decode_escapes(raw, out);
}

bool json_string_document(Str text, Str& out) {
  Json json(text);
  return json.string(out) && json.done();
}

// Copies runs of plain bytes in one go and escapes what stops the scan. Bytes from 0x7F up pass
// through unchanged, so UTF-8 text stays as it is.
void put_json_string(Buf& out, Str text) {
  static const char hex[] = "0123456789abcdef";
  out.reserve(text.n + 2);
  out.p[out.n++] = '"';
  const char* p = text.p;
  const char* end = text.end();
  while (p < end) {
    const char* q = scan_string_stop(p, end);
    uint32_t run = static_cast<uint32_t>(q - p);
    // Seven bytes beyond the run hold the longest escape, six bytes, and the closing quote. The
    // writes below go straight to out.p and rely on this.
    out.reserve(run + 7);
    __builtin_memcpy(out.p + out.n, p, run);
    out.n += run;
    if (q == end) break;
    unsigned char c = static_cast<unsigned char>(*q);
    char* o = out.p + out.n;
    o[0] = '\\';
    switch (c) {
      case '"':
        o[1] = '"';
        out.n += 2;
        break;
      case '\\':
        o[1] = '\\';
        out.n += 2;
        break;
      case '\b':
        o[1] = 'b';
        out.n += 2;
        break;
      case '\f':
        o[1] = 'f';
        out.n += 2;
        break;
      case '\n':
        o[1] = 'n';
        out.n += 2;
        break;
      case '\r':
        o[1] = 'r';
        out.n += 2;
        break;
      case '\t':
        o[1] = 't';
        out.n += 2;
        break;
      default:
        o[1] = 'u';
        o[2] = '0';
        o[3] = '0';
        o[4] = hex[c >> 4];
        o[5] = hex[c & 15];
        out.n += 6;
    }
    p = q + 1;
  }
  out.reserve(1);
  out.p[out.n++] = '"';
}

namespace {

// Like scan_string_stop, also stopping at DEL and at 0xC2 (the lead byte of the C1 controls).
const char* scan_scalar_stop(const char* p, const char* end) {
  const v128_t quote = wasm_i8x16_splat('"');
  const v128_t backslash = wasm_i8x16_splat('\\');
  const v128_t space = wasm_i8x16_splat(0x20);
  const v128_t del = wasm_i8x16_splat(0x7F);
  const v128_t lead = wasm_i8x16_splat(static_cast<char>(0xC2));
  const char* limit = end - 16;
  while (p <= limit) {
    v128_t v = wasm_v128_load(p);
    v128_t stop = wasm_v128_or(
        wasm_v128_or(wasm_v128_or(wasm_i8x16_eq(v, quote), wasm_i8x16_eq(v, backslash)),
                     wasm_v128_or(wasm_i8x16_eq(v, del), wasm_i8x16_eq(v, lead))),
        wasm_u8x16_lt(v, space));
    uint32_t bits = wasm_i8x16_bitmask(stop);
    if (bits) return p + __builtin_ctz(bits);
    p += 16;
  }
  // The last bytes, fewer than 16, are tested singly because a vector load would read past the
  // end.
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F || c == 0xC2) return p;
    ++p;
  }
  return end;
}

}  // namespace

// Differs from put_json_string in that DEL and the C1 controls, U+0080 to U+009F, are escaped too.
void put_quoted_scalar(Buf& out, Str text) {
  static const char hex[] = "0123456789abcdef";
  out.reserve(text.n + 2);
  out.p[out.n++] = '"';
  const char* p = text.p;
  const char* end = text.end();
  while (p < end) {
    const char* q = scan_scalar_stop(p, end);
    uint32_t run = static_cast<uint32_t>(q - p);
    out.reserve(run + 7);
    __builtin_memcpy(out.p + out.n, p, run);
    out.n += run;
    if (q == end) break;
    unsigned char c = static_cast<unsigned char>(*q);
    p = q + 1;
    if (c == 0xC2) {
      unsigned char next = p < end ? static_cast<unsigned char>(*p) : 0;
      // 0xC2 also leads ordinary characters such as 0xC2 0xA9. Then the lead byte is written as it
      // is and its second byte goes out with the next run. A lead byte at the very end takes this
      // path with next as 0.
      if (next < 0x80 || next > 0x9F) {
        out.p[out.n++] = static_cast<char>(c);
        continue;
      }
      c = next;
      ++p;
    }
    char* o = out.p + out.n;
    o[0] = '\\';
    switch (c) {
      case '"':
        o[1] = '"';
        out.n += 2;
        break;
      case '\\':
        o[1] = '\\';
        out.n += 2;
        break;
      case '\b':
        o[1] = 'b';
        out.n += 2;
        break;
      case '\f':
        o[1] = 'f';
        out.n += 2;
        break;
      case '\n':
        o[1] = 'n';
        out.n += 2;
        break;
      case '\r':
        o[1] = 'r';
        out.n += 2;
        break;
      case '\t':
        o[1] = 't';
        out.n += 2;
        break;
      default:
        o[1] = 'u';
        o[2] = '0';
        o[3] = '0';
        o[4] = hex[c >> 4];
        o[5] = hex[c & 15];
        out.n += 6;
    }
  }
  out.reserve(1);
  out.p[out.n++] = '"';
}

// Copies the body without looking at it, so it must already be in escaped form, as raw_string
// returns it; plain text containing a quote would break the output.
void put_json_raw_string(Buf& out, Str raw) {
  out.reserve(raw.n + 2);
  out.p[out.n++] = '"';
  __builtin_memcpy(out.p + out.n, raw.p, raw.n);
  out.n += raw.n;
  out.p[out.n++] = '"';
}

namespace {

// Writes two to four characters, comma included, and returns how many: 105 gives "105," and 4. The
// value must be below 256.
constexpr uint32_t decimal(uint32_t b, char* out) {
  uint32_t n = 0;
  if (b >= 100) out[n++] = static_cast<char>('0' + b / 100);
  if (b >= 10) out[n++] = static_cast<char>('0' + b / 10 % 10);
  out[n++] = static_cast<char>('0' + b % 10);
  out[n++] = ',';
  return n;
}

// Each byte's decimal text followed by a comma, in the low bytes of its entry, and its length.
struct ByteTable {
  uint32_t text[256];
  uint8_t length[256];
};

constexpr ByteTable make_byte_table() {
  ByteTable table{};
  for (uint32_t b = 0; b < 256; ++b) {
    char text[4] = {};
    uint32_t n = decimal(b, text);
    // The first character goes into the lowest byte, so copying the word on little-endian wasm
    // puts the text in reading order. For 7 the entry is 0x2C37 with length 2.
    uint32_t packed = 0;
    for (uint32_t i = 0; i < 4; ++i)
      packed |= static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    table.text[b] = packed;
    table.length[b] = static_cast<uint8_t>(n);
  }
  return table;
}

constexpr ByteTable k_bytes = make_byte_table();

// Every pair of bytes' decimal texts, each followed by a comma ("255,255," fills all eight
// bytes of an entry), and the length of that text: two bytes per table look-up halve the
// per-byte bookkeeping that the instruction budget pays for. The table is put together by the
// first run that writes a byte list (about 500,000 instructions) rather than kept in the
// module's data: a run that writes none leaves its 576 KiB untouched and zero, and the engine's
// rewind of an instance passes over zero pages nobody wrote instead of comparing them.
struct PairTable {
  uint64_t text[65536];
  uint8_t length[65536];
};

PairTable pair_table;
bool pair_table_built = false;

const PairTable& pairs() {
  if (!pair_table_built) {
    // The first byte's text is 2, 3 or 4 bytes long for 0 to 9, 10 to 99 and 100 to 255: within
    // each run the second byte's text follows at one shift, so entries are made two at a time.
    static constexpr uint32_t runs[4] = {0, 10, 100, 256};
    for (uint32_t high = 0; high < 256; ++high) {
      // The row is the high half of the index, which is the second byte in memory when two bytes
      // are loaded as a little-endian uint16_t; low is the first. The bytes 7, 42 thus find
      // "7,42," with length 5.
      uint64_t* text = pair_table.text + (high << 8);
      uint8_t* length = pair_table.length + (high << 8);
      const v128_t second_length = wasm_i8x16_splat(static_cast<int8_t>(k_bytes.length[high]));
      for (uint32_t low = 0; low < 256; low += 16) {
        wasm_v128_store(length + low,
                        wasm_i8x16_add(wasm_v128_load(k_bytes.length + low), second_length));
      }
      for (uint32_t run = 0; run < 3; ++run) {
        const v128_t second =
            wasm_i64x2_splat(static_cast<int64_t>(uint64_t{k_bytes.text[high]} << (8 * (run + 2))));
        // The runs hold 10, 90 and 156 values, all even, so a step of two does not cross into a
        // run that needs another shift.
        for (uint32_t low = runs[run]; low < runs[run + 1]; low += 2) {
          wasm_v128_store(text + low,
                          wasm_v128_or(wasm_u64x2_load32x2(k_bytes.text + low), second));
        }
      }
    }
    pair_table_built = true;
  }
  return pair_table;
}

}  // namespace

void put_byte_array(Buf& out, Str bytes) {
  // Three digits and a comma per byte, plus the two brackets. This also covers the eight-byte
  // copies below, since each pair has eight bytes of that room to itself.
  out.reserve(bytes.n * 4 + 2);
  char* o = out.p + out.n;
  *o++ = '[';
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.p);
  const unsigned char* end = p + bytes.n;
  // Shorter inputs go entirely through decimal(), so they do not set off the building of the pair
  // table.
  if (end - p >= 8) {
    const PairTable& table = pairs();
    do {
      uint16_t pair[4];
      __builtin_memcpy(pair, p, 8);
      for (uint32_t i = 0; i < 4; ++i) {
        __builtin_memcpy(o, &table.text[pair[i]], 8);
        // Eight bytes are copied each time but only the text's length is kept; the next copy
        // overwrites the surplus zeros.
        o += table.length[pair[i]];
      }
      p += 8;
    } while (end - p >= 8);
  }
  for (; p < end; ++p) {
    char text[4];
    uint32_t n = decimal(*p, text);
    __builtin_memcpy(o, text, n);
    o += n;
  }
  // Without bytes there is no comma to take back, and stepping back would overwrite the opening
  // bracket; the output is then [].
  if (bytes.n) --o;  // the last comma
  *o++ = ']';
  out.n = static_cast<uint32_t>(o - out.p);
}

void JsonWriter::bytes(Str data) {
  value_start();
  put_byte_array(out_, data);
  need_comma_ = true;
}

// Runs before every value and key and writes the comma owed by the previous value. Values set the
// flag again when they end.
void JsonWriter::value_start() {
  if (need_comma_) out_.put(',');
  need_comma_ = false;
}

// The flag stays false after the bracket, so the first child gets no comma.
void JsonWriter::open(char c) {
  value_start();
  out_.put(c);
}

// Skips value_start() because no comma belongs before a closing bracket, then marks the whole
// container as a finished value.
void JsonWriter::close(char c) {
  out_.put(c);
  need_comma_ = true;
}

// Leaves need_comma_ false, so the member's value follows the colon directly; the comma comes with
// the next key.
void JsonWriter::key(Str name) {
  value_start();
  put_json_string(out_, name);
  out_.put(':');
}

void JsonWriter::string(Str text) {
  value_start();
  put_json_string(out_, text);
  need_comma_ = true;
}

// For text taken from raw_string, which can be passed on without decoding and escaping it again.
void JsonWriter::raw_string(Str raw) {
  value_start();
  put_json_raw_string(out_, raw);
  need_comma_ = true;
}

void JsonWriter::boolean(bool value) {
  value_start();
  out_.put(value ? Str("true") : Str("false"));
  need_comma_ = true;
}

void JsonWriter::null() {
  value_start();
  out_.put(Str("null"));
  need_comma_ = true;
}

void JsonWriter::number(uint64_t value) {
  value_start();
  put_u64(out_, value);
  need_comma_ = true;
}

}  // namespace corvane::guest
