// Fuzz target: the component engine on hostile bytes. Compiles the input, type-checks it
// against the WASI host, instantiates it in a small store with fuel and a deadline, and calls
// every exported function with plain values of its parameter types. Every outcome must be a
// value or the engine's error: no crash, no read out of bounds, no unbounded memory or time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvane/platform/wasm/engine.hpp"
#include "corvane/platform/wasm/wasi.hpp"

namespace wasm = corvane::platform::wasm;

namespace {

// A value of `type` built from nothing (zeros, empty texts, first cases); handles have none.
bool plain_value(const wasm::ValType& type, wasm::Value& out, int depth = 0) {
  using K = wasm::TypeKind;
  if (depth > 16) return false;
  out = wasm::Value{type.kind, 0, {}, {}};
  switch (type.kind) {
    case K::char_:
      out.bits = 'a';
      return true;
    case K::record:
    case K::tuple:
      for (const auto& member : type.types) {
        out.items.emplace_back();
        if (!plain_value(*member, out.items.back(), depth + 1)) return false;
      }
      return true;
    case K::variant:
    case K::option:
    case K::result:
      if (!type.types.empty() && type.types[0] && type.kind != K::option) {
        out.items.emplace_back();
        return plain_value(*type.types[0], out.items.back(), depth + 1);
      }
      return true;
    case K::own:
    case K::borrow:
      return false;
    default:
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto component = wasm::Component::compile(std::span<const std::uint8_t>(data, size));
  if (!component) return 0;
  wasm::Linker linker;
  if (!wasm::add_wasi_to_linker(linker)) return 0;
  (void)linker.check(**component);

  wasm::StoreLimits limits;
  limits.max_memory_bytes = 16ull << 20;
  limits.max_instances = 200;
  limits.max_tables = 200;
  limits.max_memories = 200;
  limits.max_table_elements = 100000;
  wasm::Store store(limits);
  store.set_fuel(200000);
  store.set_deadline(wasm::Store::Clock::now() + std::chrono::seconds(2));
  auto instance = linker.instantiate(store, **component);
  if (!instance) {
    // Without imports to satisfy, a component may still instantiate against no host at all.
    wasm::Linker empty;
    instance = empty.instantiate(store, **component);
    if (!instance) return 0;
  }
  for (const auto& [name, info] : (*instance)->exports()) {
    if (info.kind != wasm::ExportKind::function || !info.func_type) continue;
    std::vector<wasm::Value> args;
    bool callable = true;
    for (const auto& [param, type] : info.func_type->params) {
      args.emplace_back();
      callable = callable && plain_value(*type, args.back());
    }
    if (callable) (void)(*instance)->call(name, std::move(args));
  }
  return 0;
}
