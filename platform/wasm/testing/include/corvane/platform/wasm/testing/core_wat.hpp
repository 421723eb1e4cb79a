// Assembles the text form of a core WebAssembly module into its binary form, for tests and
// the conformance harness that write guests by hand. Exposes no wabt type.
//
// Thread-safety: a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::wasm::testing {

// The binary of the `(module ...)` text; nothing with `error` set when the text does not
// parse. The module is not validated: the engine does that itself.
std::optional<std::vector<std::uint8_t>> assemble_core_module(std::string_view text,
                                                              std::string* error);

}  // namespace corvane::platform::wasm::testing
