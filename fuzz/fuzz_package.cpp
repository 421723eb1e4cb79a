// Fuzz target: the extension package reader on hostile archives: the ZIP structure, the entry
// names and sizes, the manifest and the component inside. Every outcome must be a package or
// a package error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane/extension_runtime/packages/package_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto package = corvane::extension_runtime::read_extension_package_bytes(std::move(bytes));
  if (package && package->wasm.empty()) __builtin_trap();  // a package always has a component
  return 0;
}
