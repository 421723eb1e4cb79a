// Round trips of every value type through a real guest memory, and the layouts the
// canonical ABI fixes for them.
#include "canonical_abi.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core_vm.hpp"
#include "fixture_support.hpp"

namespace corvane::platform::wasm::detail {
namespace canonical_abi_test {

using K = TypeKind;

// Checks that values survive the trip into guest memory and into flat core values and back, that
// layouts have fixed sizes and offsets, and that bad guest data traps. The fixture instantiates
// one guest module and points a `CanonContext` at its memory, its realloc export, the store and a
// handle table, and the fixture's tests work through that context. The size and alignment checks
// need no guest, so they run without the fixture.
ValTypePtr p(K k) { return ValType::primitive(k); }

class CanonicalAbi : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = testing::read_fixture("echo_core.core.wasm");
    // A skip or a fatal assertion in SetUp keeps the test body from running, so the bodies may use
    // `cx_` without checking it.
    if (bytes_.empty()) GTEST_SKIP() << "fixture echo_core.core.wasm was not built";
    std::string error;
    module_ = core::CoreModule::parse(bytes_.data(), bytes_.size(), &error);
    ASSERT_TRUE(module_) << error;
    auto exports = store_.instantiate(*module_, {}, &error);
    ASSERT_TRUE(exports) << error;
    for (auto& [name, ext] : *exports) {
      if (name == "memory") cx_.memory = ext;
      if (name == "cabi_realloc") cx_.realloc = ext;
    }
    cx_.store = &store_;
    // gtest builds a new fixture for each test, so every test starts with its own table; the entry
    // counts in the handle test rely on that.
    cx_.handles = &handles_;
  }

  // Stores into memory the guest allocated, loads back, and goes through core values too.
  void round_trip(const ValTypePtr& type, const Value& value) {
    SCOPED_TRACE(to_string(*type));
    // An old pointer and old size of zero ask realloc for a fresh block.
    auto ptr = cx_.call_realloc(0, 0, align_of(*type), size_of(*type));
    ASSERT_EQ(ptr % align_of(*type), 0u);
    store(cx_, *type, value, ptr);
    EXPECT_EQ(load(cx_, *type, ptr), value);
    std::vector<std::uint64_t> flat;
    lower_flat(cx_, *type, value, flat);
    std::vector<core::ValKind> kinds;
    flatten(*type, kinds);
    // The number of lowered values must match the flattened signature whatever case a variant
    // holds: a case without payload still has to fill the slots of the widest one.
    EXPECT_EQ(flat.size(), kinds.size());
    FlatReader in(flat);
    EXPECT_EQ(lift_flat(cx_, *type, in), value);
  }

  std::vector<std::uint8_t> bytes_at(std::uint32_t ptr, std::size_t n) {
    // Copies the bytes out, so later writes to guest memory do not change what a test compares.
    auto* data = cx_.data() + ptr;
    return std::vector<std::uint8_t>(data, data + n);
  }

  std::vector<std::uint8_t> bytes_;
  std::shared_ptr<const core::CoreModule> module_;
  core::CoreStore store_;
  HandleTable handles_;
  CanonContext cx_;
};

TEST_F(CanonicalAbi, ScalarsRoundTrip) {
  // Many of these are edge values: 255, 65535 and ~0 set every bit of their type, -128 is the
  // lowest s8, -1234567890123 needs more than 32 bits, and U+1F600 lies above 0xFFFF.
  round_trip(p(K::bool_), Value::boolean(true));
  round_trip(p(K::bool_), Value::boolean(false));
  round_trip(p(K::u8), Value::u8(255));
  round_trip(p(K::s8), Value::s8(-128));
  round_trip(p(K::u16), Value::u16(65535));
  round_trip(p(K::s16), Value::s16(-2));
  round_trip(p(K::u32), Value::u32(0xffffffffu));
  round_trip(p(K::s32), Value::s32(-7));
  round_trip(p(K::u64), Value::u64(~0ull));
  round_trip(p(K::s64), Value::s64(-1234567890123));
  round_trip(p(K::f32), Value::f32(1.5f));
  round_trip(p(K::f64), Value::f64(-2.25));
  round_trip(p(K::char_), Value::character(U'\U0001F600'));
}

TEST_F(CanonicalAbi, CompoundTypesRoundTrip) {
  auto str = p(K::string);
  round_trip(str, Value::string(""));
  round_trip(str, Value::string("grüße, 世界"));
  // The explicit length 3 is needed because the literal starts with a NUL, at which a plain C
  // string would end.
  round_trip(ValType::list(p(K::u8)), Value::bytes(std::string("\x00\x01\xff", 3)));
  round_trip(ValType::list(str), Value::list({Value::string("a"), Value::string("bc")}));
  round_trip(ValType::list(ValType::list(p(K::u32))),
             Value::list({Value::list({Value::u32(1), Value::u32(2)}), Value::list({})}));
  auto rec = ValType::record({{"a", p(K::u8)}, {"b", str}, {"c", p(K::u64)}});
  round_trip(rec, Value::record({Value::u8(7), Value::string("x"), Value::u64(9)}));
  round_trip(ValType::tuple({p(K::u16), p(K::f64), p(K::bool_)}),
             Value::tuple({Value::u16(3), Value::f64(0.5), Value::boolean(true)}));
  // The cases flatten differently (nothing, one i32, pointer and length, one f64), so their
  // payloads have to share joined slots.
  auto var = ValType::variant(
      {{"none", nullptr}, {"small", p(K::u8)}, {"text", str}, {"wide", p(K::f64)}});
  round_trip(var, Value::variant(0));
  round_trip(var, Value::variant(1, Value::u8(200)));
  round_trip(var, Value::variant(2, Value::string("payload")));
  round_trip(var, Value::variant(3, Value::f64(3.75)));
  round_trip(ValType::enumeration({"a", "b", "c"}), Value::enumeration(2));
  // Bit i stands for label i, so 0b101 sets `r` and `x`.
  round_trip(ValType::flags({"r", "w", "x"}), Value::flags(0b101));
  round_trip(ValType::option(str), Value::none());
  round_trip(ValType::option(str), Value::some(Value::string("s")));
  auto res = ValType::result(str, str);
  round_trip(res, Value::ok(Value::string("fine")));
  round_trip(res, Value::err(Value::string("bad")));
  round_trip(ValType::result(nullptr, nullptr), Value::ok());
  round_trip(ValType::result(p(K::f32), p(K::u64)), Value::ok(Value::f32(-1.0f)));
  // 1 << 40 has no bits in its low half, so a payload cut to 32 bits would come back as 0.
  round_trip(ValType::result(p(K::f32), p(K::u64)), Value::err(Value::u64(1ull << 40)));
}

// Lowering an own handle adds a table entry, lifting it as a borrow leaves the entry, and lifting
// it as an own removes it.
TEST_F(CanonicalAbi, HandlesMoveThroughTheTable) {
  auto resource = std::make_shared<ResourceType>();
  resource->name = "thing";
  auto own = ValType::own(resource);
  std::vector<std::uint64_t> flat;
  lower_flat(cx_, *own, Value::own(42), flat);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_NE(flat[0], 0u);
  EXPECT_EQ(handles_.size(), 1u);
  auto borrow = ValType::borrow(resource);
  // Each new reader starts at the front of `flat`, so the same handle index is presented again.
  FlatReader borrowed(flat);
  EXPECT_EQ(lift_flat(cx_, *borrow, borrowed), Value::borrow(42));
  EXPECT_EQ(handles_.size(), 1u);
  FlatReader moved(flat);
  EXPECT_EQ(lift_flat(cx_, *own, moved), Value::own(42));
  EXPECT_EQ(handles_.size(), 0u);
  FlatReader again(flat);
  // The previous lift took the entry out, so the index no longer names a handle.
  EXPECT_THROW(lift_flat(cx_, *own, again), CanonTrap);
  // A handle of another resource type is refused.
  auto other = std::make_shared<ResourceType>();
  std::vector<std::uint64_t> flat_other;
  // This index is in use, so the trap below comes from the resource type and not from an empty
  // entry.
  lower_flat(cx_, *ValType::own(other), Value::own(1), flat_other);
  FlatReader wrong(flat_other);
  EXPECT_THROW(lift_flat(cx_, *own, wrong), CanonTrap);
}

TEST(CanonicalAbiLayout, SizesAndAlignments) {
  struct Case {
    ValTypePtr type;
    std::uint32_t size;
    std::uint32_t align;
    std::size_t flat;
  };
  // 257 cases are one more than a one-byte discriminant can number, so the enum takes two bytes.
  std::vector<std::string> many(257, "c");
  for (std::size_t i = 0; i < many.size(); ++i) many[i] += std::to_string(i);
  // Nine flags no longer fit in 8 bits and seventeen no longer fit in 16, so they take 2 and 4
  // bytes.
  std::vector<std::string> nine;
  for (int i = 0; i < 9; ++i) nine.push_back("f" + std::to_string(i));
  std::vector<std::string> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back("f" + std::to_string(i));
  // Fields are padded to their alignment and the total is rounded up to the largest one. For the
  // record of u8, u32 and u16: offsets 0, 4 and 8, end 10, size 12. For result<string, u8>:
  // discriminant at 0, payload at 4, size 12, and 1 + max(2, 1) = 3 flat values.
  const Case cases[] = {
      {p(K::bool_), 1, 1, 1},
      {p(K::u16), 2, 2, 1},
      {p(K::char_), 4, 4, 1},
      {p(K::u64), 8, 8, 1},
      {p(K::string), 8, 4, 2},
      {ValType::list(p(K::u64)), 8, 4, 2},
      {ValType::record({{"a", p(K::u8)}, {"b", p(K::u32)}, {"c", p(K::u16)}}), 12, 4, 3},
      {ValType::tuple({p(K::u8), p(K::u64)}), 16, 8, 2},
      {ValType::option(p(K::u64)), 16, 8, 2},
      {ValType::option(p(K::u8)), 2, 1, 2},
      {ValType::result(p(K::string), p(K::u8)), 12, 4, 3},
      {ValType::result(nullptr, nullptr), 1, 1, 1},
      {ValType::enumeration(many), 2, 2, 1},
      {ValType::flags(nine), 2, 2, 1},
      {ValType::flags(seventeen), 4, 4, 1},
      {ValType::variant({{"a", p(K::f32)}, {"b", p(K::u64)}}), 16, 8, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(*c.type));
    EXPECT_EQ(size_of(*c.type), c.size);
    EXPECT_EQ(align_of(*c.type), c.align);
    std::vector<core::ValKind> kinds;
    flatten(*c.type, kinds);
    EXPECT_EQ(kinds.size(), c.flat);
  }
  // Joined payload slots: f32 and u64 share one i64, f32 and i32 share one i32.
  std::vector<core::ValKind> kinds;
  flatten(*ValType::variant({{"a", p(K::f32)}, {"b", p(K::u64)}}), kinds);
  // The first i32 is the discriminant; the second entry is the joined payload.
  EXPECT_EQ(kinds, (std::vector{core::ValKind::i32, core::ValKind::i64}));
  kinds.clear();
  flatten(*ValType::variant({{"a", p(K::f32)}, {"b", p(K::u32)}}), kinds);
  EXPECT_EQ(kinds, (std::vector{core::ValKind::i32, core::ValKind::i32}));
}

TEST_F(CanonicalAbi, RecordFieldsLandAtTheirOffsets) {
  auto rec = ValType::record({{"a", p(K::u8)}, {"b", p(K::u32)}, {"c", p(K::u16)}});
  auto ptr = cx_.call_realloc(0, 0, 4, 12);
  // Memory is little-endian, so 0x05040302 gives bytes 2, 3, 4, 5 at offset 4 and 0x0706 gives 6,
  // 7 at offset 8. The padding at offsets 1 to 3 is not compared.
  store(cx_, *rec, Value::record({Value::u8(1), Value::u32(0x05040302), Value::u16(0x0706)}), ptr);
  auto b = bytes_at(ptr, 10);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + 4, b.end())),
            (std::vector<std::uint8_t>{2, 3, 4, 5, 6, 7}));
  auto res = ValType::result(p(K::u64), p(K::u8));
  auto rp = cx_.call_realloc(0, 0, 8, 16);
  store(cx_, *res, Value::err(Value::u8(9)), rp);
  EXPECT_EQ(bytes_at(rp, 1)[0], 1);      // discriminant
  EXPECT_EQ(bytes_at(rp + 8, 1)[0], 9);  // payload after the alignment of u64
}

TEST_F(CanonicalAbi, GuestFaultsTrap) {
  auto size = static_cast<std::uint32_t>(cx_.size());
  auto ptr = cx_.call_realloc(0, 0, 4, 16);
  auto write = [&](std::uint32_t at, std::initializer_list<std::uint32_t> words) {
    for (auto w : words) {
      std::memcpy(cx_.data() + at, &w, 4);
      at += 4;
    }
  };
  struct Fault {
    const char* what;
    ValTypePtr type;
    std::initializer_list<std::uint32_t> words;
  };
  // The fault words fill at most the first 8 of the 16 bytes, so the byte at offset 12 stays 0xff,
  // which can't occur in UTF-8, for the whole loop.
  auto bad_utf8 = ptr + 12;
  cx_.data()[bad_utf8] = 0xff;
  // The values sit just past a limit. The string starts 2 bytes before the end of memory and
  // claims 8; the u64 list has room for one of its two items; 0xd800 is the first surrogate;
  // 0x110000 follows the last code point; discriminant 2 follows cases 0 and 1.
  const Fault faults[] = {
      {"string out of bounds", p(K::string), {size - 2, 8}},
      {"invalid UTF-8", p(K::string), {bad_utf8, 1}},
      {"misaligned list", ValType::list(p(K::u32)), {ptr + 1, 1}},
      {"list out of bounds", ValType::list(p(K::u64)), {size - 8, 2}},
      {"surrogate char", p(K::char_), {0xd800}},
      {"char past the last code point", p(K::char_), {0x110000}},
      {"discriminant past the cases", ValType::enumeration({"a", "b"}), {2}},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    write(ptr, f.words);
    EXPECT_THROW(load(cx_, *f.type, ptr), CanonTrap);
  }
  // Only two of the four bytes lie inside memory.
  EXPECT_THROW(load(cx_, *p(K::u32), size - 2), CanonTrap);
  // Any nonzero byte is true.
  cx_.data()[ptr] = 7;
  EXPECT_EQ(load(cx_, *p(K::bool_), ptr), Value::boolean(true));
}

}  // namespace canonical_abi_test
}  // namespace corvane::platform::wasm::detail
