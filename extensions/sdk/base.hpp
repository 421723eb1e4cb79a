// The guest runtime of the built-in extensions: byte views, a bump arena and growable buffers.
//
// Guests are freestanding (no libc, no C++ library). Every export call runs in a fresh
// instance, so the arena never frees: an allocation is a pointer bump, and a buffer that is
// the newest allocation grows in place. Every block is followed by zeroed padding, so vector
// loads of the last bytes of a block never leave it.
//
// The engine that runs the guests counts every executed instruction against the run's fuel,
// so the hot loops here scan 16 bytes per step with SIMD and copy with memory.copy.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wasm_simd128.h>

#define CORVANE_GUEST_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace corvane::guest {

inline constexpr uint32_t k_padding = 32;

// A zeroed block of `size` bytes followed by `k_padding` zero bytes; traps when memory is
// exhausted.
void* allocate(uint32_t size, uint32_t align = 1);
// Grows the newest block in place; false when `block` is not the newest.
bool grow_in_place(void* block, uint32_t old_size, uint32_t new_size);

// A view of bytes owned elsewhere (the arena, a literal, the host's input).
struct Str {
  const char* p = nullptr;
  uint32_t n = 0;

  constexpr Str() = default;
  constexpr Str(const char* data, uint32_t size) : p(data), n(size) {}
  template <uint32_t N>
  constexpr Str(const char (&literal)[N]) : p(literal), n(N - 1) {}

  bool empty() const { return n == 0; }
  const char* end() const { return p + n; }
  char operator[](uint32_t i) const { return p[i]; }
  Str sub(uint32_t from, uint32_t size) const { return Str(p + from, size); }
  Str from(uint32_t i) const { return Str(p + i, n - i); }
  Str prefix(uint32_t size) const { return Str(p, size); }
  bool starts_with(Str other) const;
  bool ends_with(Str other) const;
  // Position of the first `c`, or -1.
  int32_t find(char c) const;
  int32_t rfind(char c) const;
};

// The first byte of [p, end) whose lane `lanes` sets in the bitmask it gives for 16 loaded
// bytes (a `uint32_t(v128_t)`), or `end`. Each step takes 16 bytes; what is left takes one more
// load: the 16 bytes that end at `end` when the text is that long, else the 16 at `p` when
// memory holds them (every block is padded, and the lanes past `end` are dropped), else byte by
// byte.
template <typename Lanes>
const char* find_lane(const char* p, const char* end, const Lanes& lanes) {
  const char* const start = p;
  if (end - p >= 16) {
    const char* const last = end - 16;
    do {
      uint32_t bits = lanes(wasm_v128_load(p));
      if (bits) return p + __builtin_ctz(bits);
      p += 16;
    } while (p <= last);
  }
  if (p == end) return end;
  const uint32_t rest = static_cast<uint32_t>(end - p);
  uint32_t bits;
  if (static_cast<uint32_t>(p - start) + rest >= 16) {
    bits = lanes(wasm_v128_load(end - 16)) >> (16 - rest);
  } else if (reinterpret_cast<uintptr_t>(p) + uint64_t{16} <=
             uint64_t{__builtin_wasm_memory_size(0)} * 65536) {
    bits = lanes(wasm_v128_load(p)) & ((1u << rest) - 1);
  } else {
    for (; p < end; ++p)
      if (lanes(wasm_i8x16_splat(*p)) & 1) return p;
    return end;
  }
  return bits ? p + __builtin_ctz(bits) : end;
}

bool operator==(Str a, Str b);
inline bool operator!=(Str a, Str b) { return !(a == b); }

// A growable byte buffer in the arena.
struct Buf {
  char* p = nullptr;
  uint32_t n = 0;
  uint32_t cap = 0;

  void reserve(uint32_t more) {
    if (cap - n < more) grow(more);
  }
  void put(char c) {
    if (n == cap) reserve(1);
    p[n++] = c;
  }
  void put(Str s);
  Str view() const { return Str(p, n); }

 private:
  void grow(uint32_t more);
};

// A copy of `s` in the arena.
Str copy(Str s);
// Concatenation of up to four views.
Str concat(Str a, Str b, Str c = Str(), Str d = Str());

// Unicode White_Space trimming of UTF-8 text.
Str trim_white_space(Str s);
// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(Str s);

void put_u64(Buf& out, uint64_t value);

}  // namespace corvane::guest
