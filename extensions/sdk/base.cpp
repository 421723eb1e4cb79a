/*
 * Supplies the memory and byte-string routines the guests run on. Allocation moves arena_top
 * upward from the end of static data, and newest_block remembers the one block that may still be
 * extended. Buf::grow and cabi_realloc both try grow_in_place first and otherwise allocate and
 * copy, leaving the old block readable. The text functions share one UTF-8 decoder, which reports
 * malformed input by a length of zero.
 */
#include "base.hpp"

extern "C" {
// The linker defines this symbol; its address, not its content, marks where free memory starts.
extern unsigned char __heap_base;

// What the compiler emits on its own; with bulk memory these become single instructions.
void* memcpy(void* dst, const void* src, size_t n) { return __builtin_memcpy(dst, src, n); }
void* memmove(void* dst, const void* src, size_t n) { return __builtin_memmove(dst, src, n); }
void* memset(void* dst, int c, size_t n) { return __builtin_memset(dst, c, n); }
int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t u, v;
    __builtin_memcpy(&u, x + i, 8);
    __builtin_memcpy(&v, y + i, 8);
    // The differing word is left to the byte loop, because WebAssembly is little-endian and
    // comparing words as numbers would weigh the last byte most.
    if (u != v) break;
  }
  for (; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}
}

namespace corvane::guest {
namespace {

// Zero means that nothing has been allocated yet; the first allocate call sets it.
uintptr_t arena_top = 0;
uintptr_t newest_block = 0;

void ensure_memory(uintptr_t end) {
  uintptr_t have = __builtin_wasm_memory_size(0) * 65536;
  if (end <= have) return;
  // Rounds up to whole 64 KiB pages: one byte too few still asks for one page.
  uintptr_t pages = (end - have + 65535) / 65536;
  if (__builtin_wasm_memory_grow(0, pages) == static_cast<size_t>(-1)) __builtin_trap();
}

}  // namespace

void* allocate(uint32_t size, uint32_t align) {
  if (arena_top == 0) arena_top = reinterpret_cast<uintptr_t>(&__heap_base);
  if (align < 1) align = 1;
  // Rounds up to the alignment, which must be a power of two: 1001 with align 4 gives 1004.
  uintptr_t start = (arena_top + align - 1) & ~static_cast<uintptr_t>(align - 1);
  uintptr_t end = start + size + k_padding;
  if (end < start) __builtin_trap();
  ensure_memory(end);
  arena_top = end;
  newest_block = start;
  return reinterpret_cast<void*>(start);
}

// old_size must be the size the block was last given, or its end will not match arena_top. A
// smaller new_size would lower arena_top over written bytes, and the next block would not be
// zeroed.
bool grow_in_place(void* block, uint32_t old_size, uint32_t new_size) {
  uintptr_t start = reinterpret_cast<uintptr_t>(block);
  if (start != newest_block || start + old_size + k_padding != arena_top) return false;
  uintptr_t end = start + new_size + k_padding;
  ensure_memory(end);
  arena_top = end;
  return true;
}

// The length test comes first so that the comparison stays inside this view. An empty other
// matches.
bool Str::starts_with(Str other) const {
  return other.n <= n && __builtin_memcmp(p, other.p, other.n) == 0;
}

bool Str::ends_with(Str other) const {
  return other.n <= n && __builtin_memcmp(p + n - other.n, other.p, other.n) == 0;
}

int32_t Str::find(char c) const {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] == c) return static_cast<int32_t>(i);
  return -1;
}

int32_t Str::rfind(char c) const {
  // i runs one above the index, since an unsigned counter could not go below zero to end the loop.
  for (uint32_t i = n; i > 0; --i)
    if (p[i - 1] == c) return static_cast<int32_t>(i - 1);
  return -1;
}

bool operator==(Str a, Str b) { return a.n == b.n && __builtin_memcmp(a.p, b.p, a.n) == 0; }

void Buf::grow(uint32_t more) {
  uint32_t want = n + more;
  // Doubles from a minimum of 64, or takes the exact need if larger: with cap 64 and n 60, 10 more
  // bytes give 128 and 100 more give 160.
  uint32_t next = cap < 64 ? 64 : cap * 2;
  if (next < want) next = want;
  if (p != nullptr && grow_in_place(p, cap, next)) {
    cap = next;
    return;
  }
  char* fresh = static_cast<char*>(allocate(next));
  if (n) __builtin_memcpy(fresh, p, n);
  p = fresh;
  cap = next;
}

// s may view this same buffer: if reserve moves the bytes, the old block still holds them.
void Buf::put(Str s) {
  reserve(s.n);
  __builtin_memcpy(p + n, s.p, s.n);
  n += s.n;
}

Str copy(Str s) {
  char* out = static_cast<char*>(allocate(s.n));
  __builtin_memcpy(out, s.p, s.n);
  return Str(out, s.n);
}

Str concat(Str a, Str b, Str c, Str d) {
  Buf out;
  out.reserve(a.n + b.n + c.n + d.n);
  out.put(a);
  out.put(b);
  out.put(c);
  out.put(d);
  return out.view();
}

namespace {

// Decodes one UTF-8 sequence at p (p < end); 0 when it is malformed.
uint32_t sequence_length(const unsigned char* p, const unsigned char* end, uint32_t& code) {
  unsigned char c = p[0];
  if (c < 0x80) {
    code = c;
    return 1;
  }
  uint32_t length;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<uint32_t>(end - p) < length) return 0;
  for (uint32_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 is overlong, ED A0 80 is a surrogate and F4
  // 90 80 80 is past U+10FFFF.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool valid_utf8(Str s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.p);
  const unsigned char* end = p + s.n;
  while (p < end) {
    // A zero mask means no byte has its top bit set, so all 16 are ASCII and need no decoding.
    if (end - p >= 16 && wasm_i8x16_bitmask(wasm_v128_load(p)) == 0) {
      p += 16;
      continue;
    }
    uint32_t code;
    uint32_t length = sequence_length(p, end, code);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

Str trim_white_space(Str s) {
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(s.p);
  const unsigned char* end = begin + s.n;
  while (begin < end) {
    uint32_t code;
    uint32_t length = sequence_length(begin, end, code);
    if (length == 0 || !is_white_space(code)) break;
    begin += length;
  }
  while (end > begin) {
    // Steps back over at most three continuation bytes to reach the lead byte of the last
    // character.
    const unsigned char* q = end - 1;
    while (q > begin && (*q & 0xC0) == 0x80 && end - q < 4) --q;
    uint32_t code;
    uint32_t length = sequence_length(q, end, code);
    // The decoded character must end exactly at end; otherwise stray bytes follow it and trimming
    // stops there.
    if (length == 0 || q + length != end || !is_white_space(code)) break;
    end = q;
  }
  return Str(reinterpret_cast<const char*>(begin), static_cast<uint32_t>(end - begin));
}

void put_u64(Buf& out, uint64_t value) {
  // The largest 64-bit value has 20 digits. They come out lowest first and are copied in reverse.
  char digits[20];
  uint32_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  out.reserve(n);
  while (n) out.p[out.n++] = digits[--n];
}

}  // namespace corvane::guest

// The canonical ABI's allocator: the host places arguments and returned lists here.
CORVANE_GUEST_EXPORT("cabi_realloc")
void* cabi_realloc(void* old, size_t old_size, size_t align, size_t new_size) {
  using namespace corvane::guest;
  // A shrink keeps the block and leaves arena_top alone, so a later growth from the smaller size
  // falls back to copying.
  if (old != nullptr && new_size <= old_size) return old;
  if (old != nullptr &&
      grow_in_place(old, static_cast<uint32_t>(old_size), static_cast<uint32_t>(new_size)))
    return old;
  void* fresh = allocate(static_cast<uint32_t>(new_size), static_cast<uint32_t>(align));
  if (old != nullptr && old_size) __builtin_memcpy(fresh, old, old_size);
  return fresh;
}
