#include "core_vm.hpp"

#include <gtest/gtest.h>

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
