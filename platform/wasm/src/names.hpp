// The grammar of import and export names and of labels: kebab-case labels, plain names with
// their [constructor], [method] and [static] annotations, interface names with versions, and
// the canonical form that decides whether two names of one scope clash.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform::wasm::detail {

bool is_label(std::string_view text);

struct PlainName {
  enum class Kind { label, constructor, method, static_ };
  Kind kind = Kind::label;
  std::string resource;  // annotated names: the resource's label
  std::string label;     // the name itself, or the method's or static function's label
};

// The plain name, or nothing with `error` set when `name` is not one.
std::optional<PlainName> parse_plain_name(std::string_view name, std::string* error);
bool is_interface_name(std::string_view name, std::string* error);
// Nothing when `name` is a valid extern name; else why it is not.
std::optional<std::string> extern_name_error(std::string_view name);
// Two names of one scope clash when their canonical forms are equal.
std::string canonical_name(std::string_view name);

}  // namespace corvane::platform::wasm::detail
