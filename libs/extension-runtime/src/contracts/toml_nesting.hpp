// How deeply a TOML document nests, found before the TOML reader sees it: the reader and the
// tables it builds recurse once per level, so a document thousands of levels deep (dotted
// keys, table headers, inline tables, arrays) would exhaust a small thread stack.
//
// Thread-safe; no state. Runs in one pass with a stack of its own, never recursing.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane::extension_runtime {

// The byte offset at which `text` first nests deeper than `limit` levels, if it does. A key of
// n dotted parts counts n levels below its table, an array or inline table one more for its
// items. Text that is no valid TOML is scanned as far as it can be; the reader reports it.
std::optional<std::size_t> toml_nesting_past(std::string_view text, std::size_t limit);

}  // namespace corvane::extension_runtime
