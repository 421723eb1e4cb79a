// Hand-made component binaries for tests: section encoders small enough that a test shows
// exactly the bytes a hostile component would carry. Core modules come from their text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/platform/wasm/testing/core_wat.hpp"

namespace corvane::platform::wasm::testing {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

inline Bytes leb(std::uint64_t v) {
  Bytes out;
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
  return out;
}

// A non-negative s33 (type indices in value type position).
inline Bytes sleb(std::uint64_t v) {
  Bytes out;
  while (true) {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v == 0 && !(b & 0x40)) {
      out.push_back(b);
      return out;
    }
    out.push_back(b | 0x80);
  }
}

inline Bytes name(std::string_view s) {
  auto out = leb(s.size());
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

inline Bytes section(std::uint8_t id, const Bytes& content) {
  Bytes out{id};
  append(out, leb(content.size()));
  append(out, content);
  return out;
}

// A section of `items.size()` entries.
inline Bytes vec_section(std::uint8_t id, std::initializer_list<Bytes> items) {
  Bytes content = leb(items.size());
  for (const auto& i : items) append(content, i);
  return section(id, content);
}

inline Bytes component(std::initializer_list<Bytes> sections) {
  Bytes out{0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00};
  for (const auto& s : sections) append(out, s);
  return out;
}

inline Bytes core_module_section(std::string_view wat) {
  std::string error;
  auto bytes = assemble_core_module(wat, &error);
  EXPECT_TRUE(bytes) << error;
  return section(1, bytes ? *bytes : Bytes{});
}

// Core sorts and component sorts as written in aliases and exports.
inline constexpr std::uint8_t k_core_func = 0x00, k_core_table = 0x01, k_core_memory = 0x02;

// `(core instance (instantiate <module>))` with no arguments.
inline Bytes core_instantiate(std::uint32_t module) { return cat({{0x00}, leb(module), leb(0)}); }
// `(alias core export <instance> "<name>" (core <sort>))`.
inline Bytes alias_core_export(std::uint8_t sort, std::uint32_t instance, std::string_view n) {
  return cat({{0x00, sort, 0x01}, leb(instance), name(n)});
}
// A function type of unnamed-looking parameters `p0`, `p1`, ... and an optional result.
inline Bytes func_type(std::initializer_list<Bytes> params, const Bytes& result = {}) {
  Bytes out{0x40};
  append(out, leb(params.size()));
  int i = 0;
  for (const auto& p : params) {
    append(out, name("p" + std::to_string(i++)));
    append(out, p);
  }
  if (result.empty()) {
    append(out, {0x01, 0x00});
  } else {
    out.push_back(0x00);
    append(out, result);
  }
  return out;
}
inline const Bytes k_string{0x73}, k_u32{0x79}, k_u8{0x7d};
// `(canon lift (core func <f>) <options> (type <t>))`; options as raw bytes, counted.
inline Bytes canon_lift(std::uint32_t core_func, std::initializer_list<Bytes> options,
                        std::uint32_t type) {
  Bytes out{0x00, 0x00};
  append(out, leb(core_func));
  append(out, leb(options.size()));
  for (const auto& o : options) append(out, o);
  append(out, leb(type));
  return out;
}
inline Bytes opt_memory(std::uint32_t i) { return cat({{0x03}, leb(i)}); }
inline Bytes opt_realloc(std::uint32_t i) { return cat({{0x04}, leb(i)}); }
inline Bytes opt_post_return(std::uint32_t i) { return cat({{0x05}, leb(i)}); }
// `(export "<name>" (func <f>))`.
inline Bytes export_func(std::string_view n, std::uint32_t func) {
  return cat({{0x00}, name(n), {0x01}, leb(func), {0x00}});
}

}  // namespace corvane::platform::wasm::testing
