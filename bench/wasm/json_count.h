// A strict JSON reader that counts the values of a document, or returns 0 for a text that is
// not JSON. Plain C without libc, so the same code runs natively and as a guest.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Checks and counts a JSON text in one forward pass without allocating. json_count places a
// json_reader on its stack, json_value picks a reader from the first character and calls itself
// for members and elements, and every reader moves the shared cursor past what it accepts. A
// result of 0 means a mismatch and is passed straight up, so the cursor and depth are not restored
// after a failure. Reads are bounded by end, so the text needs no terminating zero.
typedef struct {
  const char* p;
  const char* end;
  uint32_t values;
  int depth;
} json_reader;

static void json_space(json_reader* r) {
  while (r->p < r->end && (*r->p == ' ' || *r->p == '\n' || *r->p == '\r' || *r->p == '\t')) ++r->p;
}

static int json_literal(json_reader* r, const char* word) {
  for (; *word; ++word, ++r->p)
    if (r->p >= r->end || *r->p != *word) return 0;
  return 1;
}

static int json_string(json_reader* r) {
  // json_value has already seen the opening quote, so it is skipped unchecked.
  ++r->p;
  while (r->p < r->end) {
    char c = *r->p++;
    if (c == '"') return 1;
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters.
    if ((unsigned char)c < 0x20) return 0;
    if (c == '\\') {
      if (r->p >= r->end) return 0;
      char e = *r->p++;
      if (e == 'u') {
        for (int i = 0; i < 4; ++i, ++r->p) {
          if (r->p >= r->end) return 0;
          char h = *r->p;
          if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) return 0;
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                 e != 'r' && e != 't') {
        return 0;
      }
    }
  }
  return 0;
}

static int json_digits(json_reader* r) {
  const char* start = r->p;
  while (r->p < r->end && *r->p >= '0' && *r->p <= '9') ++r->p;
  return r->p > start;
}

static int json_number(json_reader* r) {
  if (*r->p == '-') ++r->p;
  // A zero ends the integer part: "01" stops after the 0, and the caller then refuses the leftover
  // 1.
  if (r->p < r->end && *r->p == '0') ++r->p;
  else if (!json_digits(r)) return 0;
  if (r->p < r->end && *r->p == '.') {
    ++r->p;
    if (!json_digits(r)) return 0;
  }
  if (r->p < r->end && (*r->p == 'e' || *r->p == 'E')) {
    ++r->p;
    if (r->p < r->end && (*r->p == '+' || *r->p == '-')) ++r->p;
    if (!json_digits(r)) return 0;
  }
  return 1;
}

static int json_value(json_reader* r) {
  json_space(r);
  // Bounds the recursion: 128 levels pass, the 129th is refused, and a scalar takes a level too.
  if (r->p >= r->end || ++r->depth > 128) return 0;
  // Keys go through json_string directly and are not counted: {"a":[1,2]} gives 4.
  ++r->values;
  int ok;
  switch (*r->p) {
    case '{':
      ++r->p;
      json_space(r);
      if (r->p < r->end && *r->p == '}') {
        ++r->p;
        ok = 1;
        break;
      }
      for (;;) {
        json_space(r);
        if (r->p >= r->end || *r->p != '"' || !json_string(r)) return 0;
        json_space(r);
        if (r->p >= r->end || *r->p++ != ':') return 0;
        if (!json_value(r)) return 0;
        json_space(r);
        if (r->p >= r->end) return 0;
        // The next round demands another key, so a trailing comma fails.
        if (*r->p == ',') { ++r->p; continue; }
        if (*r->p++ != '}') return 0;
        break;
      }
      ok = 1;
      break;
    case '[':
      ++r->p;
      json_space(r);
      if (r->p < r->end && *r->p == ']') {
        ++r->p;
        ok = 1;
        break;
      }
      for (;;) {
        if (!json_value(r)) return 0;
        json_space(r);
        if (r->p >= r->end) return 0;
        if (*r->p == ',') { ++r->p; continue; }
        if (*r->p++ != ']') return 0;
        break;
      }
      ok = 1;
      break;
    case '"': ok = json_string(r); break;
    case 't': ok = json_literal(r, "true"); break;
    case 'f': ok = json_literal(r, "false"); break;
    case 'n': ok = json_literal(r, "null"); break;
    default: ok = json_number(r);
  }
  --r->depth;
  return ok;
}

static uint32_t json_count(const char* text, size_t len) {
  json_reader r = {text, text + len, 0, 0};
  if (!json_value(&r)) return 0;
  json_space(&r);
  // Text after the first value gives 0.
  return r.p == r.end ? r.values : 0;
}
