/*
 * Reads JSON records and enum variants through a Reader. A RecordReader is filled first, one field
 * at a time, and its read() then hands the Reader a set of callbacks that match keys, parse values
 * and deal with absent fields, all sharing the field list and a set of seen flags. The variant
 * functions match a name against a list and return its index in that list, so the order of the
 * list is part of their result. Failures travel back as unexpected results.
 */
#include "corvane/json/record.hpp"

#include <array>
#include <cstring>
#include <limits>

namespace corvane::json {

Status read_usize(Reader& reader, std::uint64_t& out) {
  out = CORVANE_TRY(reader.read_usize());
  return {};
}

RecordReader::RecordReader(std::string_view name, UnknownFields unknown)
    : name_(name), unknown_(unknown) {
  fields_.reserve(16);
}

// Fields keep the order in which they are added. That order is also the position each one takes
// when the record arrives as an array.
RecordReader& RecordReader::add(std::string_view key, Presence presence,
                                std::function<Status(Reader&)> read, std::function<void()> absent) {
  fields_.push_back(Field{key, {}, presence, std::move(read), std::move(absent)});
  return *this;
}

RecordReader& RecordReader::custom(std::string_view key, bool required_field,
                                   std::function<Status(Reader&)> read,
                                   std::function<void()> absent, bool default_at_array_end) {
  // A required field stays required whatever default_at_array_end says; the flag only separates
  // defaulted from optional.
  Presence presence = required_field         ? Presence::required
                      : default_at_array_end ? Presence::defaulted
                                             : Presence::optional;
  // read() calls absent without testing it, and calling an empty std::function throws, so a
  // do-nothing function stands in for a missing one.
  if (!absent) absent = [] {};
  return add(key, presence, std::move(read), std::move(absent));
}

// Applies to the field added last, so it has to follow that field's add() or custom(). Before any
// field exists it does nothing, and a second call replaces the first alias.
RecordReader& RecordReader::alias(std::string_view alias) {
  if (!fields_.empty()) fields_.back().alias = alias;
  return *this;
}

Status RecordReader::read(Reader& reader) {
  const std::size_t count = fields_.size();
  // Records are read by the thousand: keep the bookkeeping off the heap.
  std::array<bool, 64> inline_seen{};
  // Up to 64 fields use the inline array and this vector stays empty; a record with 65 fields
  // switches all its flags to the vector. Both lambdas below must test the same condition, or
  // marks would be set in one store and looked up in the other.
  std::vector<bool> heap_seen(count > inline_seen.size() ? count : 0, false);
  auto seen_at = [&](std::size_t i) -> bool {
    return count > inline_seen.size() ? heap_seen[i] : inline_seen[i];
  };
  auto mark_seen = [&](std::size_t i) {
    if (count > inline_seen.size()) {
      heap_seen[i] = true;
    } else {
      inline_seen[i] = true;
    }
  };
  char expected_buffer[96];
  std::string expected_heap;
  std::string_view expected;
  // "struct " takes 7 bytes, so names of up to 89 bytes fit the 96-byte buffer. The view points
  // into one of the two locals, which therefore have to live until read_record returns.
  if (name_.size() + 7 <= sizeof expected_buffer) {
    std::memcpy(expected_buffer, "struct ", 7);
    std::memcpy(expected_buffer + 7, name_.data(), name_.size());
    expected = std::string_view(expected_buffer, name_.size() + 7);
  } else {
    expected_heap = detail::struct_expected(name_);
    expected = expected_heap;
  }

  Reader::RecordCallbacks callbacks;
  callbacks.key = [&](std::string_view key) -> Result<std::optional<std::size_t>> {
    for (std::size_t i = 0; i < count; ++i) {
      const Field& field = fields_[i];
      // A key and its alias share one flag. With field "size" aliased "len", an object holding
      // both fails as a duplicate of "size", the main key being the one reported.
      if (field.key == key || (!field.alias.empty() && field.alias == key)) {
        if (seen_at(i)) return std::unexpected(detail::duplicate_field(field.key));
        mark_seen(i);
        return std::optional<std::size_t>(i);
      }
    }
    if (unknown_ == UnknownFields::reject) {
      std::vector<std::string_view> names;
      names.reserve(count);
      for (const Field& field : fields_) names.push_back(field.key);
      return std::unexpected(detail::unknown_field(key, names));
    }
    // An empty optional, unlike an error, tells the caller that the key matches no field and may
    // be passed over.
    return std::optional<std::size_t>();
  };
  callbacks.value = [&](Reader& inner, std::size_t index) { return fields_[index].read(inner); };
  // Runs through the fields in the order they were added. The first unseen required field ends the
  // read with an error, by which time earlier unseen fields have already had absent() called.
  callbacks.object_end = [&]() -> Status {
    for (std::size_t i = 0; i < count; ++i) {
      if (seen_at(i)) continue;
      const Field& field = fields_[i];
      if (field.presence == Presence::required) {
        return std::unexpected(detail::missing_field(field.key));
      }
      field.absent();
    }
    return {};
  };
  callbacks.field_count = count;
  // The array form is stricter than the object form: when elements run out, only a defaulted field
  // is filled in. An optional field that may be left out of an object is a length error here.
  callbacks.element = [&](Reader& inner, std::size_t index, bool present) -> Status {
    const Field& field = fields_[index];
    if (present) return field.read(inner);
    if (field.presence == Presence::defaulted) {
      field.absent();
      return {};
    }
    return std::unexpected(
        detail::invalid_length(index, detail::struct_with_elements(name_, count)));
  };
  return reader.read_record(expected, callbacks);
}

namespace {

std::optional<std::size_t> index_of(std::span<const std::string_view> names,
                                    std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace

// Accepts a bare string for a unit variant, or an object with a single member whose key names the
// variant and whose value is its data. Returns the index into variants.
Result<std::size_t> read_tagged_variant(
    Reader& reader, std::span<const VariantSpec> variants,
    const std::function<Status(Reader&, std::size_t variant)>& data) {
  std::vector<std::string_view> names;
  names.reserve(variants.size());
  for (const VariantSpec& variant : variants) names.push_back(variant.name);

  auto c = reader.peek();
  if (!c) return std::unexpected(reader.error_at_next(messages::eof_value));
  if (*c == '"') {
    std::string name = CORVANE_TRY(reader.read_string("variant identifier"));
    auto index = index_of(names, name);
    // Placed where the name ends, before a list or object around it is closed.
    if (!index) return std::unexpected(reader.fix_position(detail::unknown_variant(name, names)));
    switch (variants[*index].kind) {
      case VariantKind::unit:
        return *index;
      case VariantKind::newtype:
        return std::unexpected(detail::invalid_type("unit variant", "newtype variant"));
      case VariantKind::struct_variant:
        return std::unexpected(detail::invalid_type("unit variant", "struct variant"));
      case VariantKind::tuple:
        return std::unexpected(detail::invalid_type("unit variant", "tuple variant"));
    }
  }
  if (*c != '{') return std::unexpected(reader.error_at_next(messages::expected_value));

  // Set by the key callback and read by the value callback, so the key has to be handled first.
  std::size_t index = 0;
  CORVANE_TRY(reader.read_single_member(
      [&](std::string_view key) -> Status {
        auto found = index_of(names, key);
        if (!found)
          return std::unexpected(reader.fix_position(detail::unknown_variant(key, names)));
        index = *found;
        return {};
      },
      [&](Reader& inner) -> Status {
        if (variants[index].kind != VariantKind::unit) return data(inner, index);
        // A unit variant may also be written as an object, as in {"A": null}. When no null is
        // found, the peek tells input that has ended from a value of the wrong type.
        if (CORVANE_TRY(inner.read_null())) return {};
        if (!inner.peek()) return std::unexpected(inner.error_at_next(messages::eof_value));
        return std::unexpected(inner.invalid_type_here("unit"));
      }));
  return index;
}

Result<std::size_t> read_internally_tagged(
    Reader& reader, std::string_view enum_name, std::string_view tag_key,
    std::span<const std::string_view> variants,
    const std::function<Status(Reader& fields, std::size_t variant)>& read_fields) {
  auto c = reader.peek();
  if (!c) return std::unexpected(reader.error_at_next(messages::eof_value));
  if (*c != '{' && *c != '[') {
    return std::unexpected(
        reader.invalid_type_here("internally tagged enum " + std::string(enum_name)));
  }
  // The tag may stand anywhere in the object, so the whole value is held in memory before any
  // field is read. Given variants a and b and tag key "type", {"x":1,"type":"b","y":2} yields
  // index 1 and leaves {"x":1,"y":2} for read_fields.
  Value buffered = CORVANE_TRY(reader.read_value(ValueOptions::buffered()));
  auto variant_of = [&](const Value& tag) -> Result<std::size_t> {
    const std::string* name = tag.if_string();
    if (name == nullptr) {
      return std::unexpected(
          detail::invalid_type(detail::describe_value(tag), "variant identifier"));
    }
    auto found = index_of(variants, *name);
    if (!found) return std::unexpected(detail::unknown_variant(*name, variants));
    return *found;
  };
  std::optional<std::size_t> index;
  Value rest;
  if (Array* array = buffered.if_array()) {
    // In the array form the tag is the first element, and the elements after it become the fields.
    if (array->empty()) return std::unexpected(detail::missing_field(tag_key));
    index = CORVANE_TRY(variant_of(array->front()));
    Array others(std::make_move_iterator(array->begin() + 1),
                 std::make_move_iterator(array->end()));
    rest = Value(std::move(others));
  } else {
    Object others;
    for (Member& member : buffered.as_object()) {
      if (member.key != tag_key) {
        others.push_back(std::move(member.key), std::move(member.value));
        continue;
      }
      // Tested before the second tag is looked up, so a repeated tag is reported as a duplicate
      // even if its value is not a known variant.
      if (index) return std::unexpected(detail::duplicate_field(tag_key));
      index = CORVANE_TRY(variant_of(member.value));
    }
    if (!index) return std::unexpected(detail::missing_field(tag_key));
    rest = Value(std::move(others));
  }
  // The reader works from rest, which is declared outside the branches so that it outlives this
  // use.
  Reader fields = Reader::from_value(rest, SurplusElements::elements_in_sequence);
  CORVANE_TRY(read_fields(fields, *index));
  return *index;
}

Result<std::size_t> variant_from_text(std::string_view text,
                                      std::span<const std::string_view> names) {
  auto index = index_of(names, text);
  if (!index) return std::unexpected(detail::unknown_variant(text, names));
  return *index;
}

Result<std::size_t> read_unit_variant(Reader& reader, std::span<const std::string_view> names) {
  std::vector<VariantSpec> variants;
  variants.reserve(names.size());
  for (std::string_view name : names) variants.push_back(VariantSpec{name, VariantKind::unit});
  // With all variants marked as unit, the data callback is never reached; it is there to satisfy
  // the signature.
  return read_tagged_variant(reader, variants, [](Reader&, std::size_t) -> Status { return {}; });
}

}  // namespace corvane::json
