// The typed arguments of the commands: each `Param` names its key and kind and carries the
// reader that gives its value; a command's `Params` are read in parameter order, each once,
// and the first refusal ends the call with its plain text. Request records, source inputs,
// permission lists, source mappings and conflict resolutions go through their wire readers.
// Constant data and plain functions; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/json/value.hpp"
#include "corvane/shell/command_args.hpp"
#include "corvane/shell/command_table.hpp"

namespace corvane::shell::wire {

template <typename T>
using ArgReader = base::MessageResult<T> (*)(const CommandArgs& args, const ArgSpec& spec);

// One argument: where it is and of what kind (`spec`), and how its value is read.
template <typename T>
struct Param {
  ArgSpec spec;
  ArgReader<T> read;
};

// A command's arguments in reading order.
template <typename... T>
struct Params {
  std::array<ArgSpec, sizeof...(T)> specs;
  std::tuple<ArgReader<T>...> readers;
};

template <typename... T>
constexpr Params<T...> params(Param<T>... each) {
  return {{each.spec...}, {each.read...}};
}

// The values of every argument, or the refusal of the first that could not be read.
template <typename... T>
base::MessageResult<std::tuple<T...>> read_arguments(const Params<T...>& params,
                                                     const CommandArgs& args) {
  std::tuple<std::optional<T>...> read;
  std::string refusal;
  auto read_one = [&]<std::size_t I>() {
    auto value = std::get<I>(params.readers)(args, params.specs[I]);
    if (!value) {
      refusal = std::move(value.error());
      return false;
    }
    std::get<I>(read).emplace(std::move(*value));
    return true;
  };
  const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (read_one.template operator()<I>() && ...);
  }
  (std::index_sequence_for<T...>{});
  if (!complete) return std::unexpected(std::move(refusal));
  return std::apply([](auto&... value) { return std::tuple<T...>(std::move(*value)...); }, read);
}

constexpr Param<bool> flag(std::string_view key) {
  return {{key, ArgType::flag},
          [](const CommandArgs& args, const ArgSpec& spec) { return args.flag(spec.key); }};
}

constexpr Param<std::uint64_t> whole_number(std::string_view key) {
  return {{key, ArgType::whole_number},
          [](const CommandArgs& args, const ArgSpec& spec) { return args.whole_number(spec.key); }};
}

constexpr Param<std::optional<std::uint64_t>> optional_whole_number(std::string_view key) {
  return {{key, ArgType::optional_whole_number}, [](const CommandArgs& args, const ArgSpec& spec) {
            return args.optional_whole_number(spec.key);
          }};
}

constexpr Param<std::string> text(std::string_view key) {
  return {{key, ArgType::text},
          [](const CommandArgs& args, const ArgSpec& spec) { return args.text(spec.key); }};
}

constexpr Param<std::optional<std::string>> optional_text(std::string_view key) {
  return {{key, ArgType::optional_text}, [](const CommandArgs& args, const ArgSpec& spec) {
            return args.optional_text(spec.key);
          }};
}

constexpr Param<std::vector<std::string>> text_list(std::string_view key) {
  return {{key, ArgType::text_list},
          [](const CommandArgs& args, const ArgSpec& spec) { return args.text_list(spec.key); }};
}

constexpr Param<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) {
  return {{key, ArgType::optional_text_list}, [](const CommandArgs& args, const ArgSpec& spec) {
            return args.optional_text_list(spec.key);
          }};
}

// A path, as the exact text the page sent.
constexpr Param<std::string> path(std::string_view key) {
  return {{key, ArgType::path},
          [](const CommandArgs& args, const ArgSpec& spec) -> base::MessageResult<std::string> {
            return CORVANE_TRY(args.path(spec.key)).native();
          }};
}

// A variant name of `type_name`.
constexpr Param<std::string> enumeration(std::string_view key, std::string_view type_name) {
  return {{key, ArgType::enumeration, type_name}, [](const CommandArgs& args, const ArgSpec& spec) {
            return args.enumeration(spec.key, enumeration_variants(spec.type_name));
          }};
}

// What a wire reader `json::Result<T> read(const json::Value&)` gives.
template <auto Read>
using ReadValue = typename std::invoke_result_t<decltype(Read), const json::Value&>::value_type;

// An argument of kind `Type` decoded by its wire reader.
template <ArgType Type, auto Read>
constexpr Param<ReadValue<Read>> decoded(std::string_view key, std::string_view type_name = {}) {
  return {{key, Type, type_name}, [](const CommandArgs& args, const ArgSpec& spec) {
            return args.decoded<ReadValue<Read>>(spec.key, Read);
          }};
}

// A request record decoded by its wire reader.
template <auto Read>
constexpr Param<ReadValue<Read>> record(std::string_view key, std::string_view type_name) {
  return decoded<ArgType::record, Read>(key, type_name);
}

// A variant name of `type_name`, refused as an enumeration, then decoded by its wire reader.
template <auto Read>
constexpr Param<ReadValue<Read>> enumeration(std::string_view key, std::string_view type_name) {
  return {{key, ArgType::enumeration, type_name},
          [](const CommandArgs& args, const ArgSpec& spec) -> base::MessageResult<ReadValue<Read>> {
            CORVANE_TRY(args.enumeration(spec.key, enumeration_variants(spec.type_name)));
            return args.decoded<ReadValue<Read>>(spec.key, Read);
          }};
}

}  // namespace corvane::shell::wire
