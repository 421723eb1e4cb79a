#include "core_vm.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace corvane::platform::wasm::core {
namespace {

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

}  // namespace
}  // namespace corvane::platform::wasm::core
