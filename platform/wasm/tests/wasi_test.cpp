#include "corvane/platform/wasm/wasi.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fixture_support.hpp"

namespace corvane::platform::wasm {
namespace {

using namespace std::chrono_literals;

struct WasiGuest {
  std::shared_ptr<const Component> component;
  Linker linker;
  Store store;
  std::unique_ptr<Instance> instance;
};

std::unique_ptr<WasiGuest> start(const std::vector<std::uint8_t>& bytes) {
  auto guest = std::make_unique<WasiGuest>();
  auto component = Component::compile(bytes);
  EXPECT_TRUE(component) << component.error().message;
  guest->component = *component;
  auto added = add_wasi_to_linker(guest->linker);
  EXPECT_TRUE(added) << added.error().message;
  guest->store.set_fuel(50'000'000);
  guest->store.set_deadline(Store::Clock::now() + 5s);
  auto instance = guest->linker.instantiate(guest->store, *guest->component);
  EXPECT_TRUE(instance) << instance.error().message;
  if (instance) guest->instance = std::move(*instance);
  return guest;
}

TEST(WasiHost, DefinesEveryInterfaceOnce) {
  Linker linker;
  ASSERT_TRUE(add_wasi_to_linker(linker));
  EXPECT_EQ(wasi_interface_names().size(), 27u);
  for (const auto& name : wasi_interface_names()) EXPECT_TRUE(linker.find(name)) << name;
  // Adding them again to the same linker is refused.
  EXPECT_FALSE(add_wasi_to_linker(linker));
}

TEST(WasiHost, UnstableFunctionsAreNotDefined) {
  Linker linker;
  ASSERT_TRUE(add_wasi_to_linker(linker));
  EXPECT_FALSE(linker.find("wasi:cli/exit@0.2.6")->function("exit-with-code"));
  EXPECT_TRUE(linker.find("wasi:cli/exit@0.2.6")->function("exit"));
  EXPECT_FALSE(linker.find("wasi:sockets/network@0.2.6")->function("network-error-code"));
}

TEST(WasiHost, GuestOnTheAdapterSeesClocksRandomAndNothingElse) {
  CORVANE_REQUIRE_FIXTURE(bytes, "wasi.wasm");
  auto guest = start(bytes);
  ASSERT_TRUE(guest->instance);
  auto result = guest->instance->call("probe", {});
  ASSERT_TRUE(result) << result.error().message;
  // Output goes nowhere but succeeds; no environment and no files.
  EXPECT_EQ((*result)->text, "wall=1 entropy=0 random=1 env=0 printed=21 file=none mono=1");
}

TEST(WasiHost, SleepEndsAtTheRunsDeadline) {
  CORVANE_REQUIRE_FIXTURE(bytes, "wasi.wasm");
  auto guest = start(bytes);
  ASSERT_TRUE(guest->instance);
  auto short_nap = guest->instance->call("nap", {Value::u32(20)});
  ASSERT_TRUE(short_nap) << short_nap.error().message;
  guest->store.set_deadline(Store::Clock::now() + 300ms);
  auto begin = Store::Clock::now();
  auto long_nap = guest->instance->call("nap", {Value::u32(60'000)});
  ASSERT_FALSE(long_nap);
  EXPECT_EQ(long_nap.error().message, "wasm trap: interrupt");
  EXPECT_LT(Store::Clock::now() - begin, 5s);
}

TEST(WasiHost, ExitEndsTheCallWhateverTheStatus) {
  CORVANE_REQUIRE_FIXTURE(bytes, "wasi.wasm");
  for (int code : {0, 3}) {
    auto guest = start(bytes);
    ASSERT_TRUE(guest->instance);
    auto result = guest->instance->call("quit", {Value::s32(code)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, k_error_trap);
    EXPECT_NE(result.error().message.find("exit"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane::platform::wasm
