// The wabt side of the core module assembler; compiled as C++17 like the engine's island.
#include "corvane/platform/wasm/testing/core_wat.hpp"

#include "wabt/binary-writer.h"
#include "wabt/error-formatter.h"
#include "wabt/feature.h"
#include "wabt/ir.h"
#include "wabt/resolve-names.h"
#include "wabt/stream.h"
#include "wabt/wast-lexer.h"
#include "wabt/wast-parser.h"

namespace corvane::platform::wasm::testing {

// Turns WebAssembly text into a binary module through wabt in three steps: parse, resolve names,
// write to memory. The first step that fails ends the work: the caller gets no value and, if
// `error` is non-null, a message with the first recorded error and its line within `text`.
std::optional<std::vector<std::uint8_t>> assemble_core_module(std::string_view text,
                                                              std::string* error) {
  wabt::Errors errors;
  auto lexer = wabt::WastLexer::CreateBufferLexer("module.wat", text.data(), text.size(), &errors);
  wabt::Features features;
  features.EnableAll();
  wabt::WastParseOptions options(features);
  std::unique_ptr<wabt::Module> module;
  // Returns `std::nullopt` itself, so a failing step can return the call directly. The prefix
  // stands alone when `errors` is empty.
  auto report = [&]() {
    if (error) {
      *error = "cannot assemble the core module";
      if (!errors.empty())
        *error += ": " + errors.front().message + " (module line " +
                  std::to_string(errors.front().loc.line) + ")";
    }
    return std::nullopt;
  };
  if (wabt::Failed(wabt::ParseWatModule(lexer.get(), &module, &errors, &options))) return report();
  // The binary format refers to items by index, so names such as `$f` must be resolved before
  // writing.
  if (wabt::Failed(wabt::ResolveNamesModule(module.get(), &errors))) return report();
  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write_options(features, true, false, false);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, module.get(), write_options))) return report();
  const auto& data = stream.output_buffer().data;
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

}  // namespace corvane::platform::wasm::testing
