// A small strict JSON reader (pull style, no tree) and writer for the guests.
//
// The reader walks one text once: objects and arrays are entered and their members or
// elements visited in order, values the caller does not want are skipped (still checked for
// well-formedness). String bodies are scanned 16 bytes per step; strings without escapes are
// answered as views of the input, so a large value costs no copy. A byte list written as an
// array of integers 0..255 has its own decoder.
//
// The reader expects UTF-8 text; strings are checked for control characters and escapes, not
// for UTF-8 (callers validate text that does not come from the host's own writer).
#pragma once

#include "base.hpp"

namespace corvane::guest {

inline constexpr uint32_t k_max_json_depth = 512;

class Json {
 public:
  explicit Json(Str text) : p_(text.p), end_(text.p + text.n) {}

  bool ok() const { return ok_; }
  // The first character of the next value after white space; 0 at the end or after a failure.
  char peek();

  bool begin_object();
  // The next member's key; false (and the object closed) at its end or on a failure.
  bool next_member(Str& key);
  bool begin_array();
  // Whether another element follows; false (and the array closed) at its end.
  bool next_element();

  bool string(Str& out);      // escapes decoded; a view when there are none
  bool raw_string(Str& out);  // the checked text between the quotes, escapes kept
  bool boolean(bool& out);
  bool null();
  bool u64(uint64_t& out);
  bool skip();
  // An array of integers 0..255 as bytes.
  bool bytes(Buf& out);
  // Whether only white space is left.
  bool done();

  bool fail() {
    ok_ = false;
    p_ = end_;
    return false;
  }

 private:
  void ws();
  bool expect(char c);
  bool literal(Str word);
  bool number();
  bool member_key();

  const char* p_;
  const char* end_;
  bool ok_ = true;
  bool first_ = false;
};

// Decodes the escapes of a `raw_string`; false for an unpaired surrogate.
bool decode_json_string(Str raw, Str& out);

// Reads one whole document that is a JSON string; false when it is anything else.
bool json_string_document(Str text, Str& out);

// Writing.
void put_json_string(Buf& out, Str text);
// Writes a string whose escapes are already JSON escapes (a `raw_string` of the reader).
void put_json_raw_string(Buf& out, Str raw);
// Writes bytes as an array of integers 0..255, the form byte data takes in documents.
void put_byte_array(Buf& out, Str bytes);

// A compact object or array writer that places the commas.
class JsonWriter {
 public:
  explicit JsonWriter(Buf& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(Str name);
  void string(Str text);
  void raw_string(Str raw);
  void boolean(bool value);
  void null();
  void number(uint64_t value);
  void bytes(Str data);
  // Convenience: "key":"text".
  void member(Str name, Str text) {
    key(name);
    string(text);
  }

 private:
  void open(char c);
  void close(char c);
  void value_start();

  Buf& out_;
  bool need_comma_ = false;
};

}  // namespace corvane::guest
