#include "core_vm.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/platform/wasm/testing/core_wat.hpp"

namespace corvane::platform::wasm::core {
namespace core_vm_test {

// (module (func $f (loop $l (br $l))) (start $f))
const std::uint8_t k_looping_start[] = {
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02,
    0x01, 0x00, 0x08, 0x01, 0x00, 0x0a, 0x09, 0x01, 0x07, 0x00, 0x03, 0x40, 0x0c, 0x00, 0x0b, 0x0b};

TEST(CoreMachine, StartFunctionIsCountedLikeAnyCall) {
  std::string error;
  auto module = CoreModule::parse(k_looping_start, sizeof k_looping_start, &error);
  ASSERT_TRUE(module) << error;
  CoreStore fueled;
  fueled.set_fuel(10'000);
  EXPECT_FALSE(fueled.instantiate(*module, {}, &error));
  EXPECT_EQ(error, k_trap_out_of_fuel);
  CoreStore timed;
  timed.set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  EXPECT_FALSE(timed.instantiate(*module, {}, &error));
  EXPECT_EQ(error, k_trap_interrupted);
}

TEST(CoreMachine, RefusesInvalidModules) {
  std::string error;
  const std::uint8_t truncated[] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x04};
  EXPECT_FALSE(CoreModule::parse(truncated, sizeof truncated, &error));
  EXPECT_NE(error.find("invalid core module"), std::string::npos);
  // A function whose body leaves the wrong type on the stack does not validate.
  const std::uint8_t ill_typed[] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01,
                                    0x05, 0x01, 0x60, 0x00, 0x01, 0x7f, 0x03, 0x02, 0x01,
                                    0x00, 0x0a, 0x04, 0x01, 0x02, 0x00, 0x0b};
  EXPECT_FALSE(CoreModule::parse(ill_typed, sizeof ill_typed, &error));
}

// The module of a text, or null with the failure recorded.
std::shared_ptr<const CoreModule> module_of(const std::string& text) {
  std::string error;
  auto bytes = testing::assemble_core_module(text, &error);
  EXPECT_TRUE(bytes) << error;
  if (!bytes) return nullptr;
  auto module = CoreModule::parse(bytes->data(), bytes->size(), &error);
  EXPECT_TRUE(module) << error;
  return module;
}

// An instance's exports by name, or nothing with the failure recorded.
std::optional<std::map<std::string, Extern>> instantiated(CoreStore& store,
                                                          const CoreModule& module) {
  std::string error;
  auto exports = store.instantiate(module, {}, &error);
  EXPECT_TRUE(exports) << error;
  if (!exports) return std::nullopt;
  return std::map<std::string, Extern>(exports->begin(), exports->end());
}

// An instance gives back its copy of the segments instantiation dropped, and only those: a
// passive segment still initialises memory afterwards, an active one reads as dropped.
TEST(CoreMachine, OnlyDroppedSegmentsAreGoneAfterInstantiation) {
  const std::string text = R"((module
    (memory (export "memory") 1)
    (data $active (i32.const 0) "abcd")
    (data $passive "wxyz")
    (func (export "passive") (memory.init $passive (i32.const 100) (i32.const 0) (i32.const 4)))
    (func (export "active") (memory.init $active (i32.const 200) (i32.const 0) (i32.const 4))))
  )";
  auto module = module_of(text);
  ASSERT_TRUE(module);
  for (int round = 0; round < 2; ++round) {
    CoreStore store;
    auto exports = instantiated(store, *module);
    ASSERT_TRUE(exports);
    const auto& by_name = *exports;
    const std::uint8_t* memory = store.memory_data(by_name.at("memory"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory), 4), "abcd");
    std::vector<std::uint64_t> none;
    std::string trap;
    ASSERT_TRUE(store.call(by_name.at("passive"), {}, none, trap)) << trap;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory) + 100, 4), "wxyz");
    EXPECT_FALSE(store.call(by_name.at("active"), {}, none, trap));
    EXPECT_NE(trap.find("out of bounds"), std::string::npos) << trap;
  }
}

// A guest whose data segment spans several pages (and starts inside one), and a start
// function that changes one of those pages: a rewind after the guest wrote over all of them
// and the zero pages around them gives back every byte as it stood at the checkpoint.
TEST(CoreMachine, RewindPutsBackTheSegmentsPagesAndTheStartsChanges) {
  std::string segment;
  for (int i = 0; i < 3 * 4096 + 100; ++i) segment += static_cast<char>('a' + i % 26);
  const std::string text = R"((module
    (memory (export "memory") 3)
    (data (i32.const 5000) ")" +
                           segment + R"(")
    (func $start (i32.store8 (i32.const 9000) (i32.const 33)))
    (start $start)
    (func (export "scribble") (memory.fill (i32.const 0) (i32.const 7) (i32.const 196608))))
  )";
  auto module = module_of(text);
  ASSERT_TRUE(module);
  CoreStore store;
  auto exports = instantiated(store, *module);
  ASSERT_TRUE(exports);
  const Extern memory = exports->at("memory");
  const Extern scribble = exports->at("scribble");
  std::vector<std::uint8_t> expected(196608, 0);
  std::memcpy(expected.data() + 5000, segment.data(), segment.size());
  expected[9000] = 33;
  ASSERT_EQ(store.memory_size(memory), expected.size());
  ASSERT_EQ(std::memcmp(store.memory_data(memory), expected.data(), expected.size()), 0);

  store.checkpoint();
  for (int run = 0; run < 3; ++run) {
    std::vector<std::uint64_t> none;
    std::string trap;
    ASSERT_TRUE(store.call(scribble, {}, none, trap)) << trap;
    ASSERT_EQ(store.memory_data(memory)[9000], 7);
    ASSERT_TRUE(store.rewind());
    EXPECT_EQ(std::memcmp(store.memory_data(memory), expected.data(), expected.size()), 0)
        << "run " << run;
  }
}

// Calls an export with i32 and i64 arguments, recording a failure.
void call_export(CoreStore& store, Extern func, const std::vector<std::uint64_t>& params) {
  std::vector<std::uint64_t> results;
  std::string trap;
  EXPECT_TRUE(store.call(func, params, results, trap)) << trap;
}

// A guest that writes into pages left zero at the checkpoint (at the start and the end of its
// memory, across page boundaries, beside the pages of its data segment, whole pages) and reads
// others, run after run with rewinds between: some runs write where an earlier run wrote, some
// write nothing, some write where an earlier run only read. Each rewind gives back exactly the
// bytes of the checkpoint, wherever the memory lies against the system's pages.
TEST(CoreMachine, RewindUndoesWritesIntoZeroPagesRunAfterRun) {
  constexpr std::uint64_t k_page = 4096;
  constexpr std::uint64_t k_size = 64 * k_page;
  constexpr std::uint64_t k_segment_at = 20 * k_page + 100;  // pages 20 to 22 hold its bytes
  std::string segment;
  for (std::uint64_t i = 0; i < 2 * k_page; ++i) segment += static_cast<char>('A' + i % 23);
  const std::string text = R"((module
    (memory (export "memory") 4)
    (data (i32.const )" + std::to_string(k_segment_at) +
                           R"() ")" + segment + R"(")
    (func (export "store8") (param i32 i64 i32) (i64.store8 (local.get 0) (local.get 1)))
    (func (export "store64") (param i32 i64 i32) (i64.store (local.get 0) (local.get 1)))
    (func (export "fill") (param i32 i64 i32)
      (memory.fill (local.get 0) (i32.wrap_i64 (local.get 1)) (local.get 2)))
    (func (export "read") (param $at i32) (param i64) (param $n i32) (local $sum i32)
      (block $done (loop $next
        (br_if $done (i32.eqz (local.get $n)))
        (local.set $sum (i32.add (local.get $sum) (i32.load8_u (local.get $at))))
        (local.set $at (i32.add (local.get $at) (i32.const 4096)))
        (local.set $n (i32.sub (local.get $n) (i32.const 1)))
        (br $next)))
      (if (local.get $sum) (then unreachable))))
  )";
  auto module = module_of(text);
  ASSERT_TRUE(module);
  CoreStore store;
  auto exports = instantiated(store, *module);
  ASSERT_TRUE(exports);
  const Extern memory = exports->at("memory");
  std::vector<std::uint8_t> expected(k_size, 0);
  std::memcpy(expected.data() + k_segment_at, segment.data(), segment.size());
  ASSERT_EQ(store.memory_size(memory), k_size);
  ASSERT_EQ(std::memcmp(store.memory_data(memory), expected.data(), k_size), 0);
  store.checkpoint();

  struct Step {
    const char* name;  // "store8", "store64", "fill" (value, count) or "read" (pages)
    std::uint64_t at;
    std::uint64_t value;
    std::uint64_t count = 0;
  };
  const std::vector<Step> scattered = {
      {"store64", 0, 0x0102030405060708},                // the first bytes
      {"store8", k_size - 1, 0xff},                      // the last byte
      {"store64", k_size - 16, ~std::uint64_t{0}},       // near the end
      {"store64", 5 * k_page - 4, 0x1111111111111111},   // across a page boundary
      {"store64", 40 * k_page + 2000, 0x2222},           // the middle
      {"store64", 20 * k_page - 4, 0x3333333333333333},  // into the segment's first page
      {"store64", 23 * k_page - 8, 0x4444},              // in the segment's last page, past it
      {"store64", 23 * k_page + 8, 0x5555},              // the zero page after the segment
  };
  const std::vector<std::vector<Step>> runs = {
      scattered,
      {},  // nothing written: the pages written before are clean now
      scattered,
      {{"fill", 30 * k_page - 10, 9, 3 * k_page + 20}, {"read", 44 * k_page, 0, 8}},
      {{"store64", 45 * k_page - 4, 0x6666}, {"fill", 47 * k_page, 1, k_page}},  // pages read
      {{"fill", 0, 7, k_size}},                                                  // everything
      {},
      {{"store64", 5 * k_page - 4, 0x7777}, {"store8", k_size - 1, 1}},
  };
  for (int round = 0; round < 2; ++round) {
    for (std::size_t run = 0; run < runs.size(); ++run) {
      for (const auto& step : runs[run])
        call_export(store, exports->at(step.name),
                    {step.at, step.value + static_cast<std::uint64_t>(round), step.count});
      ASSERT_TRUE(store.rewind()) << "run " << run;
      const std::uint8_t* data = store.memory_data(memory);
      std::uint64_t differ = 0;
      while (differ < k_size && data[differ] == expected[differ]) ++differ;
      EXPECT_EQ(differ, k_size) << "round " << round << ", run " << run << ": byte " << differ
                                << " differs";
    }
  }
}

// Whether any of the system pages from `begin` to `end` (on page boundaries) takes memory.
bool any_resident(std::uintptr_t begin, std::uintptr_t end) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((end - begin) / page);
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()), 0);
  for (unsigned char flags : resident)
    if ((flags & 1) != 0) return true;
  return false;
}

// A kept instance holds only the pages its guest is using: a rewind does not touch the zero
// pages nobody wrote, and gives back those a run wrote once a later run leaves them alone.
TEST(CoreMachine, RewindLeavesZeroPagesTheGuestLeftWithoutMemory) {
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) GTEST_SKIP() << "the page table cannot be read: every page is read";
  ::close(pagemap);
  constexpr std::uint64_t k_page = 4096;
  if (::sysconf(_SC_PAGESIZE) != static_cast<long>(k_page)) GTEST_SKIP() << "other page size";
  constexpr std::uint64_t k_size = 64 * k_page;
  auto module = module_of(R"((module
    (memory (export "memory") 4)
    (func (export "fill") (param i32 i32 i32)
      (memory.fill (local.get 0) (local.get 1) (local.get 2))))
  )");
  ASSERT_TRUE(module);
  CoreStore store;
  auto exports = instantiated(store, *module);
  ASSERT_TRUE(exports);
  std::uint8_t* data = store.memory_data(exports->at("memory"));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The system pages wholly inside the memory's pages `first` to `last`.
  auto inside = [begin](std::uint64_t first, std::uint64_t last) {
    return std::pair{(begin + first * k_page + k_page - 1) / k_page * k_page,
                     (begin + (last + 1) * k_page) / k_page * k_page};
  };
  // The system could fold the pages into a huge page at any moment, which backs them all.
  const auto [whole_begin, whole_end] = inside(0, 63);
  (void)::madvise(reinterpret_cast<void*>(whole_begin), whole_end - whole_begin, MADV_NOHUGEPAGE);
  store.checkpoint();
  const auto [written_begin, written_end] = inside(10, 13);
  const auto [untouched_begin, untouched_end] = inside(30, 60);
  ASSERT_FALSE(any_resident(written_begin, written_end));

  call_export(store, exports->at("fill"), {10 * k_page, 5, 4 * k_page});
  ASSERT_TRUE(any_resident(written_begin, written_end));
  ASSERT_TRUE(store.rewind());
  for (int run = 0; run < 3; ++run) ASSERT_TRUE(store.rewind());  // runs that write nothing
  EXPECT_FALSE(any_resident(written_begin, written_end));
  EXPECT_FALSE(any_resident(untouched_begin, untouched_end));
  for (std::uint64_t at = 0; at < k_size; ++at) ASSERT_EQ(data[at], 0) << "byte " << at;
}

// What cannot be put back makes a rewind refuse, whatever the memory's pages hold; a run that
// only writes into memory is put back.
TEST(CoreMachine, RewindRefusesWhatCannotBePutBack) {
  auto module = module_of(R"((module
    (memory (export "memory") 1 4)
    (table $table 1 8 funcref)
    (data $passive "abcd")
    (elem $passive_elem func $nothing)
    (func $nothing)
    (func (export "write") (memory.fill (i32.const 0) (i32.const 3) (i32.const 65536)))
    (func (export "grow_memory") (drop (memory.grow (i32.const 1))))
    (func (export "grow_table") (drop (table.grow $table (ref.null func) (i32.const 1))))
    (func (export "drop_data") (data.drop $passive))
    (func (export "drop_elem") (elem.drop $passive_elem)))
  )");
  ASSERT_TRUE(module);
  const std::vector<std::pair<const char*, bool>> cases = {
      {"write", true},      {"grow_memory", false}, {"grow_table", false},
      {"drop_data", false}, {"drop_elem", false},   {"interrupt", false},
  };
  for (const auto& [name, rewinds] : cases) {
    SCOPED_TRACE(name);
    CoreStore store;
    auto exports = instantiated(store, *module);
    ASSERT_TRUE(exports);
    EXPECT_FALSE(store.rewind());  // nothing to go back to yet
    store.checkpoint();
    call_export(store, exports->at("write"), {});
    if (std::string(name) == "interrupt")
      store.interrupt();
    else
      call_export(store, exports->at(name), {});
    EXPECT_EQ(store.rewind(), rewinds);
    if (rewinds) {
      const std::uint8_t* data = store.memory_data(exports->at("memory"));
      EXPECT_EQ(std::count(data, data + 65536, 0), 65536);
    }
  }
}

}  // namespace core_vm_test
}  // namespace corvane::platform::wasm::core
