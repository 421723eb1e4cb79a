// Compact writers of stored records: one pass into one buffer, keys in declaration order.
//
//   std::string text;
//   text.reserve(128);
//   auto written = json::ObjectWriter(text)
//                      .field("device", identity.device)
//                      .field("inode", identity.inode)
//                      .finish();
//
// `field` writes a value by its type through `Encode<T>`: strings, paths (refused with "path
// contains invalid UTF-8 characters" when not valid UTF-8), bool, unsigned and signed
// integers, Value (compact, keys ascending), std::optional<T> (null when absent),
// std::vector<T>, std::set<std::string> and std::map<std::string, T> (ascending byte order),
// std::pair<A, B> (two-element array). Other types are written by a
// `write_json(std::string&, const T&) -> Status` found by argument-dependent lookup, which a
// record writes with its own ObjectWriter. `field_if_present` leaves an absent optional out.
// `list` writes a list of records with the records' own writer, whatever it is named:
//
//   writer.list("subagents", impact.subagents, write_compact);
// The first failure stops the writer; `finish()` returns it, and the caller discards the text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/value.hpp"
#include "corvane/json/write.hpp"

namespace corvane::json {

template <typename T, typename = void>
struct Encode {
  static Status write(std::string& out, const T& value) { return write_json(out, value); }
};

template <typename T>
Status write(std::string& out, const T& value) {
  return Encode<T>::write(out, value);
}

// A path as a JSON string; fails when its text is not valid UTF-8.
Status write_path(std::string& out, const std::filesystem::path& path);

// `[`, each item written by `write_item(out, item)`, `]`; the first failure stops it. A writer
// that cannot fail may return nothing.
template <typename Range, typename F>
Status write_list(std::string& out, const Range& items, F write_item) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    if constexpr (std::is_void_v<decltype(write_item(out, item))>) {
      write_item(out, item);
    } else if (Status written = write_item(out, item); !written) {
      return written;
    }
  }
  out.push_back(']');
  return {};
}

// The same with a writer named by an overloaded function (`write_compact`): the overload that
// takes the element type is the one used.
template <typename T>
Status write_list(std::string& out, const std::vector<T>& items,
                  std::type_identity_t<Status (*)(std::string&, const T&)> write_item) {
  return write_list<std::vector<T>, Status (*)(std::string&, const T&)>(out, items, write_item);
}
template <typename T>
Status write_list(std::string& out, std::span<const T> items,
                  std::type_identity_t<Status (*)(std::string&, const T&)> write_item) {
  return write_list<std::span<const T>, Status (*)(std::string&, const T&)>(out, items, write_item);
}

class ObjectWriter {
 public:
  // Appends "{".
  explicit ObjectWriter(std::string& out);

  template <typename T>
  ObjectWriter& field(std::string_view key, const T& value) {
    if (!ok_) return *this;
    write_key(key);
    record(Encode<T>::write(out_, value));
    return *this;
  }

  // Leaves the key out when the value is absent.
  template <typename T>
  ObjectWriter& field_if_present(std::string_view key, const std::optional<T>& value) {
    if (value) field(key, *value);
    return *this;
  }

  // A list of records, each written by `write_item(out, item)` (see write_list).
  template <typename Range, typename F>
  ObjectWriter& list(std::string_view key, const Range& items, F write_item) {
    if (!ok_) return *this;
    write_key(key);
    record(write_list(out_, items, std::move(write_item)));
    return *this;
  }
  template <typename T>
  ObjectWriter& list(std::string_view key, const std::vector<T>& items,
                     std::type_identity_t<Status (*)(std::string&, const T&)> write_item) {
    return list<std::vector<T>, Status (*)(std::string&, const T&)>(key, items, write_item);
  }

  ObjectWriter& null(std::string_view key);
  // A value that is already compact JSON text.
  ObjectWriter& raw(std::string_view key, std::string_view json_text);
  // Writes the key and colon; the caller appends the value to `out()` itself.
  std::string& key(std::string_view key);

  std::string& out() { return out_; }
  bool ok() const { return ok_; }

  // Appends "}" (unless a field failed) and returns the first failure.
  Status finish();

 private:
  void write_key(std::string_view key);
  void record(Status status);

  std::string& out_;
  bool first_ = true;
  bool ok_ = true;
  Status status_;
};

// The compact text of a record, in a fresh buffer of 128 bytes.
template <typename T>
Result<std::string> to_record_text(const T& value) {
  std::string out;
  out.reserve(128);
  CORVANE_TRY(Encode<T>::write(out, value));
  return out;
}

// ---- Built-in value kinds ----

template <>
struct Encode<std::string> {
  static Status write(std::string& out, const std::string& value) {
    write_string(out, value);
    return {};
  }
};

template <>
struct Encode<std::string_view> {
  static Status write(std::string& out, std::string_view value) {
    write_string(out, value);
    return {};
  }
};

template <std::size_t N>
struct Encode<char[N]> {
  static Status write(std::string& out, const char (&value)[N]) {
    write_string(out, std::string_view(value));
    return {};
  }
};

template <>
struct Encode<const char*> {
  static Status write(std::string& out, const char* value) {
    write_string(out, value);
    return {};
  }
};

template <>
struct Encode<std::filesystem::path> {
  static Status write(std::string& out, const std::filesystem::path& value) {
    return write_path(out, value);
  }
};

template <>
struct Encode<bool> {
  static Status write(std::string& out, bool value) {
    write_bool(out, value);
    return {};
  }
};

template <typename T>
struct Encode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                  !std::is_same_v<T, char>>> {
  static Status write(std::string& out, T value) {
    if constexpr (std::is_signed_v<T>) {
      write_signed(out, static_cast<std::int64_t>(value));
    } else {
      write_unsigned(out, static_cast<std::uint64_t>(value));
    }
    return {};
  }
};

template <>
struct Encode<Value> {
  static Status write(std::string& out, const Value& value) {
    write_compact(value, out);
    return {};
  }
};

template <typename T>
struct Encode<std::optional<T>> {
  static Status write(std::string& out, const std::optional<T>& value) {
    if (!value) {
      write_null(out);
      return {};
    }
    return Encode<T>::write(out, *value);
  }
};

template <typename T>
struct Encode<std::vector<T>> {
  static Status write(std::string& out, const std::vector<T>& values) {
    out.push_back('[');
    bool first = true;
    for (const T& value : values) {
      if (!first) out.push_back(',');
      first = false;
      CORVANE_TRY(Encode<T>::write(out, value));
    }
    out.push_back(']');
    return {};
  }
};

template <>
struct Encode<std::set<std::string>> {
  static Status write(std::string& out, const std::set<std::string>& values) {
    out.push_back('[');
    bool first = true;
    for (const std::string& value : values) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, value);
    }
    out.push_back(']');
    return {};
  }
};

template <typename A, typename B>
struct Encode<std::pair<A, B>> {
  static Status write(std::string& out, const std::pair<A, B>& value) {
    out.push_back('[');
    CORVANE_TRY(Encode<A>::write(out, value.first));
    out.push_back(',');
    CORVANE_TRY(Encode<B>::write(out, value.second));
    out.push_back(']');
    return {};
  }
};

template <typename T>
struct Encode<std::map<std::string, T>> {
  static Status write(std::string& out, const std::map<std::string, T>& values) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : values) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, key);
      out.push_back(':');
      CORVANE_TRY(Encode<T>::write(out, value));
    }
    out.push_back('}');
    return {};
  }
};

}  // namespace corvane::json
