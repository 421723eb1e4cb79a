// Typed readers of stored records, lists, maps and enumerations.
//
// A record reader is declared field by field in declaration order and reads the record in its
// object form (keys in any order) or its array form (one element per field), with the
// system's messages: "missing field `x`", "duplicate field `x`", "unknown field `x`, expected
// one of `a`, `b`", "invalid length 2, expected struct X with 3 elements", and the value
// kinds' own "invalid type" and "invalid value" messages.
//
//   struct EntryIdentity { std::uint64_t device; std::uint64_t inode; };
//
//   json::Status read_json(json::Reader& reader, EntryIdentity& out) {
//     return json::RecordReader("EntryIdentity")
//         .required("device", out.device)
//         .required("inode", out.inode)
//         .read(reader);
//   }
//
//   auto identity = json::read_stored_record<EntryIdentity>(text);  // whole stored text
//
// Value kinds are chosen by the target's type through `Decode<T>`: std::string ("a string"),
// std::filesystem::path ("path string"), bool, std::uint8_t, std::uint32_t, std::uint64_t,
// std::int64_t, Value (any JSON value; the later of two equal keys wins), std::optional<T>
// (null or T), std::vector<T> (a list), std::set<std::string>, std::pair<A, B> ("a tuple of
// size 2"), std::map<std::string, T> (the later of two equal keys wins). Any other type is read
// by a `read_json(Reader&, T&)` found by argument-dependent lookup. A field can also be given
// its own reading function, for example `json::read_usize` for a count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/json/describe.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"

namespace corvane::json {

template <typename T, typename = void>
struct Decode {
  static Status read(Reader& reader, T& out) { return read_json(reader, out); }
};

// Reads one value of T at the reader's position.
template <typename T>
Status read(Reader& reader, T& out) {
  return Decode<T>::read(reader, out);
}

// A count: an unsigned 64-bit integer whose messages name "usize".
Status read_usize(Reader& reader, std::uint64_t& out);

enum class UnknownFields : std::uint8_t { skip, reject };

class RecordReader {
 public:
  explicit RecordReader(std::string_view name, UnknownFields unknown = UnknownFields::skip);

  // A field that must be present (key in the object form, element in the array form).
  template <typename T>
  RecordReader& required(std::string_view key, T& target) {
    return add(key, Presence::required, reader_for(target), {});
  }
  template <typename T, typename F>
  RecordReader& required(std::string_view key, T& target, F read_with) {
    return add(key, Presence::required, reader_with(target, std::move(read_with)), {});
  }

  // An optional field: null or an absent key give none; the array form needs its element.
  template <typename T>
  RecordReader& optional(std::string_view key, std::optional<T>& target) {
    return add(key, Presence::optional, reader_for(target), [&target] { target.reset(); });
  }
  template <typename T, typename F>
  RecordReader& optional(std::string_view key, std::optional<T>& target, F read_with) {
    auto read = [&target, read_with = std::move(read_with)](Reader& reader) -> Status {
      if (CORVANE_TRY(reader.read_null())) {
        target.reset();
        return {};
      }
      T value{};
      CORVANE_TRY(read_with(reader, value));
      target = std::move(value);
      return {};
    };
    return add(key, Presence::optional, std::move(read), [&target] { target.reset(); });
  }

  // A field with a default: an absent key, or an array that has already ended, give
  // `fallback`; null is read by T's reader (and so refused unless T is optional).
  template <typename T>
  RecordReader& defaulted(std::string_view key, T& target, T fallback) {
    return add(key, Presence::defaulted, reader_for(target),
               [&target, fallback = std::move(fallback)] { target = fallback; });
  }
  template <typename T, typename F>
  RecordReader& defaulted(std::string_view key, T& target, T fallback, F read_with) {
    return add(key, Presence::defaulted, reader_with(target, std::move(read_with)),
               [&target, fallback = std::move(fallback)] { target = fallback; });
  }

  // An optional field with a default of none: also absent when the array form has ended.
  template <typename T>
  RecordReader& optional_defaulted(std::string_view key, std::optional<T>& target) {
    return add(key, Presence::defaulted, reader_for(target), [&target] { target.reset(); });
  }

  // A field read by a callback, for kinds that have no target of their own; `absent` runs
  // when the key is absent (or the array form has ended, for a defaulted field).
  RecordReader& custom(std::string_view key, bool required_field,
                       std::function<Status(Reader&)> read, std::function<void()> absent = {},
                       bool default_at_array_end = false);

  // A second accepted key for the field declared last; messages name the main key.
  RecordReader& alias(std::string_view alias);

  // Reads the record at the reader's position.
  Status read(Reader& reader);

  std::string_view name() const { return name_; }

 private:
  enum class Presence : std::uint8_t { required, optional, defaulted };

  struct Field {
    std::string_view key;
    std::string_view alias;
    Presence presence;
    std::function<Status(Reader&)> read;
    std::function<void()> absent;
  };

  template <typename T>
  static std::function<Status(Reader&)> reader_for(T& target) {
    return [&target](Reader& reader) { return Decode<T>::read(reader, target); };
  }
  template <typename T, typename F>
  static std::function<Status(Reader&)> reader_with(T& target, F read_with) {
    return [&target, read_with = std::move(read_with)](Reader& reader) {
      return read_with(reader, target);
    };
  }

  RecordReader& add(std::string_view key, Presence presence, std::function<Status(Reader&)> read,
                    std::function<void()> absent);

  std::string_view name_;
  UnknownFields unknown_;
  std::vector<Field> fields_;
};

// ---- Enumerations ----

template <typename E>
struct EnumName {
  std::string_view name;
  E value;
};

// A unit enumeration: a string naming a variant, or an object whose only member is a name with
// the value null. Gives the index of the name in `names`.
Result<std::size_t> read_unit_variant(Reader& reader, std::span<const std::string_view> names);

// A variant named by a plain text (a database column, not JSON): the index of the name, or
// "unknown variant `x`, expected ..." without a position.
Result<std::size_t> variant_from_text(std::string_view text,
                                      std::span<const std::string_view> names);

template <typename E>
Status read_enum(Reader& reader, E& out, std::span<const EnumName<E>> table) {
  std::vector<std::string_view> names;
  names.reserve(table.size());
  for (const auto& entry : table) names.push_back(entry.name);
  std::size_t index = CORVANE_TRY(read_unit_variant(reader, names));
  out = table[index].value;
  return {};
}

// The stored name of an enumeration value (empty when the table lacks it).
template <typename E>
std::string_view enum_name(E value, std::span<const EnumName<E>> table) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

enum class VariantKind : std::uint8_t { unit, newtype, struct_variant, tuple };

struct VariantSpec {
  std::string_view name;
  VariantKind kind = VariantKind::unit;
};

// An externally tagged enumeration: a variant without data as its name (or {"name": null}),
// a variant with data as a one-member object {"name": data}. `data` is called for a variant
// with data, with the reader at the data (after the colon), and must read it. Gives the index
// of the variant.
Result<std::size_t> read_tagged_variant(
    Reader& reader, std::span<const VariantSpec> variants,
    const std::function<Status(Reader&, std::size_t variant)>& data);

// An internally tagged enumeration: an object whose member `tag_key` names the variant (the
// tag may stand anywhere; missing, repeated, not a string or naming no variant fail), or an
// array whose first element is the tag. The object is read into buffered members first; the
// other members (or the other elements) are handed to `read_fields` as a reader over a
// parsed value, to be read by the variant's own record reader. Gives the variant's index.
// `enum_name` names the enumeration in "invalid type" messages.
Result<std::size_t> read_internally_tagged(
    Reader& reader, std::string_view enum_name, std::string_view tag_key,
    std::span<const std::string_view> variants,
    const std::function<Status(Reader& fields, std::size_t variant)>& read_fields);

// ---- Whole texts ----

// One stored record read from its whole text with a fresh nesting budget; only whitespace
// may follow.
template <typename T>
Result<T> read_stored_record(std::string_view text) {
  Reader reader(text);
  T out{};
  if (auto ok = Decode<T>::read(reader, out); !ok) {
    return std::unexpected(reader.fix_position(std::move(ok).error()));
  }
  CORVANE_TRY(reader.end());
  return out;
}

// A record read from an already parsed value: the same rules, errors without position.
template <typename T>
Result<T> read_from_value(const Value& value,
                          SurplusElements surplus = SurplusElements::fewer_elements_in_array) {
  Reader reader = Reader::from_value(value, surplus);
  T out{};
  CORVANE_TRY(Decode<T>::read(reader, out));
  return out;
}

// ---- Built-in value kinds ----

template <>
struct Decode<std::string> {
  static Status read(Reader& reader, std::string& out) { return reader.read_string_into(out); }
};

template <>
struct Decode<std::filesystem::path> {
  static Status read(Reader& reader, std::filesystem::path& out) {
    out = std::filesystem::path(CORVANE_TRY(reader.read_path_string()));
    return {};
  }
};

template <>
struct Decode<bool> {
  static Status read(Reader& reader, bool& out) {
    out = CORVANE_TRY(reader.read_bool());
    return {};
  }
};

template <>
struct Decode<std::uint8_t> {
  static Status read(Reader& reader, std::uint8_t& out) {
    out = CORVANE_TRY(reader.read_u8());
    return {};
  }
};

template <>
struct Decode<std::uint32_t> {
  static Status read(Reader& reader, std::uint32_t& out) {
    out = CORVANE_TRY(reader.read_u32());
    return {};
  }
};

template <>
struct Decode<std::uint64_t> {
  static Status read(Reader& reader, std::uint64_t& out) {
    out = CORVANE_TRY(reader.read_u64());
    return {};
  }
};

template <>
struct Decode<std::int64_t> {
  static Status read(Reader& reader, std::int64_t& out) {
    out = CORVANE_TRY(reader.read_i64());
    return {};
  }
};

template <>
struct Decode<Value> {
  static Status read(Reader& reader, Value& out) {
    return reader.read_value_into(out, ValueOptions::lenient());
  }
};

template <typename T>
struct Decode<std::optional<T>> {
  static Status read(Reader& reader, std::optional<T>& out) {
    if (CORVANE_TRY(reader.read_null())) {
      out.reset();
      return {};
    }
    T value{};
    CORVANE_TRY(Decode<T>::read(reader, value));
    out = std::move(value);
    return {};
  }
};

template <typename T>
struct Decode<std::vector<T>> {
  static Status read(Reader& reader, std::vector<T>& out) {
    out.clear();
    return reader.read_array("a sequence", [&out](Reader& inner) -> Status {
      T element{};
      CORVANE_TRY(Decode<T>::read(inner, element));
      out.push_back(std::move(element));
      return {};
    });
  }
};

template <>
struct Decode<std::set<std::string>> {
  static Status read(Reader& reader, std::set<std::string>& out) {
    out.clear();
    return reader.read_array("a sequence", [&out](Reader& inner) -> Status {
      out.insert(CORVANE_TRY(inner.read_string()));
      return {};
    });
  }
};

template <typename A, typename B>
struct Decode<std::pair<A, B>> {
  static Status read(Reader& reader, std::pair<A, B>& out) {
    static constexpr std::string_view expected = "a tuple of size 2";
    std::size_t count = 0;
    CORVANE_TRY(reader.read_array(expected, [&out, &count](Reader& inner) -> Status {
      switch (count++) {
        case 0:
          return Decode<A>::read(inner, out.first);
        case 1:
          return Decode<B>::read(inner, out.second);
        default:
          return std::unexpected(inner.error_at_next(messages::trailing_characters));
      }
    }));
    if (count < 2) {
      return std::unexpected(reader.fix_position(detail::invalid_length(count, expected)));
    }
    return {};
  }
};

template <typename T>
struct Decode<std::map<std::string, T>> {
  static Status read(Reader& reader, std::map<std::string, T>& out) {
    out.clear();
    return reader.read_object("a map", [&out](Reader& inner, std::string_view key) -> Status {
      T value{};
      CORVANE_TRY(Decode<T>::read(inner, value));
      out.insert_or_assign(std::string(key), std::move(value));
      return {};
    });
  }
};

}  // namespace corvane::json
