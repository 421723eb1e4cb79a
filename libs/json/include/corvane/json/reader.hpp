// The pull reader: reads JSON text (or an already parsed value) one value at a time.
//
// Every stored record, document and payload of the system is read through this one reader,
// so its failures are the system's reading failures, word for word: "invalid type: integer
// `5`, expected u64", "EOF while parsing a value", "trailing characters" and so on, with the
// position of the byte at which the problem was detected. Whitespace is exactly space, tab,
// line feed and carriage return; a byte order mark is not whitespace.
//
// Arrays and objects that are read into a value consume one level of the nesting budget
// while they are open (128 to start with, so 127 nested levels are read and the 128th fails
// with "recursion limit exceeded"); a value that is skipped consumes none.
//
// The record, list and map readers (record.hpp) are built on the container operations at the
// end of this class. A Reader is used by one thread at a time; it does not own the text unless
// it was made from a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/value.hpp"

namespace corvane::json {

// What a reader does when an object repeats a key.
enum class DuplicateKeys : std::uint8_t {
  reject,     // fail with "duplicate_json_key" before the second value is read
  last_wins,  // one member per key, holding the later value
  keep_all,   // every member in text order (buffered members)
};

// The order in which a parsed object holds its members.
enum class KeyOrder : std::uint8_t {
  sorted,   // ascending byte order of the keys
  as_held,  // the order of the text (for readers) or of the object (for writers)
};

struct ValueOptions {
  DuplicateKeys duplicates = DuplicateKeys::reject;
  KeyOrder key_order = KeyOrder::sorted;

  // The strict reader of the sync and snapshot documents: duplicates refused, keys sorted.
  static ValueOptions strict() { return {DuplicateKeys::reject, KeyOrder::sorted}; }
  // A JSON value held by a stored record: the later of two equal keys wins, keys sorted.
  static ValueOptions lenient() { return {DuplicateKeys::last_wins, KeyOrder::sorted}; }
  // Buffered members: every member in text order, duplicates included.
  static ValueOptions buffered() { return {DuplicateKeys::keep_all, KeyOrder::as_held}; }
};

// How a record in array form reports elements beyond its fields.
enum class SurplusElements : std::uint8_t {
  trailing_characters,      // text reader: "trailing characters"
  elements_in_sequence,     // buffered members: "invalid length n, expected M elements in sequence"
  fewer_elements_in_array,  // parsed value: "invalid length n, expected fewer elements in array"
};

class Reader {
 public:
  static constexpr std::uint8_t default_depth = 128;

  explicit Reader(std::string_view text, std::uint8_t depth = default_depth);

  // A reader over an already parsed value: the same rules, but errors carry no position and
  // surplus array elements are reported as `surplus` says.
  static Reader from_value(const Value& value,
                           SurplusElements surplus = SurplusElements::fewer_elements_in_array);

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  std::string_view text() const { return text_; }
  std::size_t offset() const { return index_; }
  std::uint8_t remaining_depth() const { return depth_; }
  bool reports_positions() const { return positions_; }
  SurplusElements surplus_elements() const { return surplus_; }

  // Skips whitespace and returns the next byte, or nullopt at the end of the text.
  std::optional<char> peek();
  // Skips whitespace; fails with "trailing characters" unless the text ends there.
  Status end();

  // Scalars. `expected` names the kind in "invalid type" messages.
  Result<std::string> read_string(std::string_view expected = "a string");
  Status read_string_into(std::string& out, std::string_view expected = "a string");
  Result<std::string> read_path_string() { return read_string("path string"); }
  Result<bool> read_bool();
  // An integer literal from 0 to `max`; `expected` is "u8", "u32", "u64", "usize"...
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  Result<std::uint8_t> read_u8();
  Result<std::uint32_t> read_u32();
  Result<std::uint64_t> read_u64();
  Result<std::uint64_t> read_usize();
  Result<std::int64_t> read_i64();
  // Skips whitespace; when the next value is `null`, consumes it and gives true; otherwise
  // consumes nothing and gives false. A value starting with `n` that is not `null` fails.
  Result<bool> read_null();

  // One JSON value into a tree.
  Result<Value> read_value(const ValueOptions& options = ValueOptions::strict());
  Status read_value_into(Value& out, const ValueOptions& options = ValueOptions::strict());
  // Reads past one complete value, checking its syntax; keeps nothing and uses no depth.
  Status skip_value();

  // ---- Container operations for the record, list and map readers ----

  // Reads "[" elements "]": `element` is called with the reader positioned at each element
  // and must read exactly one value. `expected` names what a non-array is refused as.
  Status read_array(std::string_view expected, const std::function<Status(Reader&)>& element);

  // Reads "{" members "}": `member` is called with the decoded key, the reader positioned at
  // the member's value (the colon is already read) and must read or skip that value.
  Status read_object(std::string_view expected,
                     const std::function<Status(Reader&, std::string_view key)>& member);

  // Record form: an object or an array, chosen by the next byte.
  //   object: `key` is called for each key (before its colon) and gives a field index or
  //           nullopt for an unknown key; `value` reads the value of a known field;
  //   array:  `element` is called once per field, with the reader at the element while the
  //           array still has one.
  // `record_expected` is the "struct Name" text of invalid type messages.
  struct RecordCallbacks {
    std::function<Result<std::optional<std::size_t>>(std::string_view key)> key;
    std::function<Status(Reader&, std::size_t field)> value;
    std::function<Status()> object_end;  // after "}" is seen: completes the fields
    // Array form: called once for each field index below `field_count`; `present` tells
    // whether the array still has an element for it.
    std::function<Status(Reader&, std::size_t index, bool present)> element;
    std::size_t field_count = 0;
  };
  Status read_record(std::string_view record_expected, const RecordCallbacks& callbacks);

  // An object of exactly one member, as an externally tagged enumeration holds a variant: the
  // reader must be at "{". `on_key` sees the decoded key, `on_value` reads the value; any
  // second member fails with "expected value".
  Status read_single_member(const std::function<Status(std::string_view key)>& on_key,
                            const std::function<Status(Reader&)>& on_value);

  // ---- Errors ----

  // An error at the current position (after the last byte read).
  Error error_here(std::string message) const;
  // An error at the next byte (the one that was peeked).
  Error error_at_next(std::string message) const;
  // Gives an error without a position the current position (text readers only).
  Error fix_position(Error error) const;
  // "invalid type: {found}, expected {expected}" for the value at the current position; reads
  // past a scalar to describe it.
  Error invalid_type_here(std::string_view expected);

 private:
  struct Number;

  Reader() = default;

  int skip_whitespace();
  Error error_at(std::size_t index, std::string message) const;
  Status parse_ident(std::string_view rest);
  Result<std::string_view> parse_string_body(std::string& scratch);
  Status ignore_string_body();
  Result<Number> parse_integer(bool positive);
  Result<Number> parse_number_tail(bool positive, std::size_t start, bool overflowed,
                                   std::uint64_t significand);
  Status ignore_number();
  Status value_into(Value& out, const ValueOptions& options);
  Status object_into(Value& out, const ValueOptions& options);
  Status array_into(Value& out, const ValueOptions& options);
  Result<bool> has_next_element(bool& first);
  Result<bool> has_next_key(bool& first);
  Status parse_object_colon();
  Status end_seq();
  Status end_map();
  Status enter();
  void leave() { ++depth_; }

  std::string_view text_;
  std::size_t index_ = 0;
  std::uint8_t depth_ = default_depth;
  bool positions_ = true;
  SurplusElements surplus_ = SurplusElements::trailing_characters;
  std::string owned_;
  std::string scratch_;
  std::vector<Value> value_stack_;
  std::vector<Member> member_stack_;
};

// Reads a whole text as one value: leading and trailing whitespace allowed, nothing else
// after the value ("trailing characters").
Result<Value> parse_value(std::string_view text,
                          const ValueOptions& options = ValueOptions::strict());

// The strict reader at a reader's position: duplicate keys refused with "duplicate_json_key",
// non-finite numbers with "non_finite_number", keys sorted.
Result<Value> parse_strict_json_value(Reader& reader);

// A whole text read as a stored record's JSON value would be: the later duplicate wins,
// keys sorted ("json_value_from_slice").
Result<Value> json_value_from_slice(std::string_view text);

}  // namespace corvane::json
