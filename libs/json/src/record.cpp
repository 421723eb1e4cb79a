#include "corvane/json/record.hpp"

#include <limits>

namespace corvane::json {

Status read_usize(Reader& reader, std::uint64_t& out) {
  out = CORVANE_TRY(reader.read_usize());
  return {};
}

RecordReader::RecordReader(std::string_view name, UnknownFields unknown)
    : name_(name), unknown_(unknown) {
  fields_.reserve(8);
}

RecordReader& RecordReader::add(std::string_view key, Presence presence,
                                std::function<Status(Reader&)> read, std::function<void()> absent) {
  fields_.push_back(Field{key, {}, presence, std::move(read), std::move(absent)});
  return *this;
}

RecordReader& RecordReader::custom(std::string_view key, bool required_field,
                                   std::function<Status(Reader&)> read,
                                   std::function<void()> absent, bool default_at_array_end) {
  Presence presence = required_field         ? Presence::required
                      : default_at_array_end ? Presence::defaulted
                                             : Presence::optional;
  if (!absent) absent = [] {};
  return add(key, presence, std::move(read), std::move(absent));
}

RecordReader& RecordReader::alias(std::string_view alias) {
  if (!fields_.empty()) fields_.back().alias = alias;
  return *this;
}

Status RecordReader::read(Reader& reader) {
  const std::size_t count = fields_.size();
  std::vector<bool> seen(count, false);
  std::string expected = detail::struct_expected(name_);

  Reader::RecordCallbacks callbacks;
  callbacks.key = [&](std::string_view key) -> Result<std::optional<std::size_t>> {
    for (std::size_t i = 0; i < count; ++i) {
      const Field& field = fields_[i];
      if (field.key == key || (!field.alias.empty() && field.alias == key)) {
        if (seen[i]) return std::unexpected(detail::duplicate_field(field.key));
        seen[i] = true;
        return std::optional<std::size_t>(i);
      }
    }
    if (unknown_ == UnknownFields::reject) {
      std::vector<std::string_view> names;
      names.reserve(count);
      for (const Field& field : fields_) names.push_back(field.key);
      return std::unexpected(detail::unknown_field(key, names));
    }
    return std::optional<std::size_t>();
  };
  callbacks.value = [&](Reader& inner, std::size_t index) { return fields_[index].read(inner); };
  callbacks.object_end = [&]() -> Status {
    for (std::size_t i = 0; i < count; ++i) {
      if (seen[i]) continue;
      const Field& field = fields_[i];
      if (field.presence == Presence::required) {
        return std::unexpected(detail::missing_field(field.key));
      }
      field.absent();
    }
    return {};
  };
  callbacks.field_count = count;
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
    if (!index) return std::unexpected(detail::unknown_variant(name, names));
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

  std::size_t index = 0;
  CORVANE_TRY(reader.read_single_member(
      [&](std::string_view key) -> Status {
        auto found = index_of(names, key);
        if (!found) return std::unexpected(detail::unknown_variant(key, names));
        index = *found;
        return {};
      },
      [&](Reader& inner) -> Status {
        if (variants[index].kind != VariantKind::unit) return data(inner, index);
        if (CORVANE_TRY(inner.read_null())) return {};
        if (!inner.peek()) return std::unexpected(inner.error_at_next(messages::eof_value));
        return std::unexpected(inner.invalid_type_here("unit"));
      }));
  return index;
}

Result<std::size_t> read_unit_variant(Reader& reader, std::span<const std::string_view> names) {
  std::vector<VariantSpec> variants;
  variants.reserve(names.size());
  for (std::string_view name : names) variants.push_back(VariantSpec{name, VariantKind::unit});
  return read_tagged_variant(reader, variants, [](Reader&, std::size_t) -> Status { return {}; });
}

}  // namespace corvane::json
