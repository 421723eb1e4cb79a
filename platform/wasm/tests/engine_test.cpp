#include "corvane/platform/wasm/engine.hpp"

#include <gtest/gtest.h>

#include "fixture_support.hpp"

namespace corvane::platform::wasm {
namespace {

TEST(ComponentEngine, EchoReturnsItsInput) {
  CORVANE_REQUIRE_FIXTURE(bytes, "echo.wasm");
  auto component = Component::compile(bytes);
  ASSERT_TRUE(component) << component.error().message;
  Linker linker;
  auto exports = linker.check(**component);
  ASSERT_TRUE(exports) << exports.error().message;
  ASSERT_TRUE(exports->contains("echo"));
  EXPECT_EQ(to_string(*exports->at("echo").func_type), "func(input: string) -> string");
  Store store;
  auto instance = linker.instantiate(store, **component);
  ASSERT_TRUE(instance) << instance.error().message;
  for (std::string text : {std::string(), std::string("héllo"), std::string(100000, 'x')}) {
    auto result = (*instance)->call("echo", {Value::string(text)});
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->text, text);
  }
}

TEST(ComponentEngine, RefusesACoreModule) {
  CORVANE_REQUIRE_FIXTURE(bytes, "echo_core.core.wasm");
  auto component = Component::compile(bytes);
  ASSERT_FALSE(component);
  EXPECT_EQ(component.error().code, k_error_invalid);
  EXPECT_NE(component.error().message.find("core WebAssembly module"), std::string::npos);
}

TEST(ComponentEngine, RefusesEmptyAndDamagedBytes) {
  std::vector<std::uint8_t> empty;
  EXPECT_FALSE(Component::compile(empty));
  std::vector<std::uint8_t> junk = {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00, 0x07, 0x05};
  auto result = Component::compile(junk);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, k_error_invalid);
}

}  // namespace
}  // namespace corvane::platform::wasm

namespace corvane::platform::wasm {
namespace {

TEST(ComponentEngine, NestedComponentsInstantiateAndExportInstances) {
  CORVANE_REQUIRE_FIXTURE(bytes, "agent_instance.wasm");
  auto component = Component::compile(bytes);
  ASSERT_TRUE(component) << component.error().message;
  Linker linker;
  Store store;
  auto instance = linker.instantiate(store, **component);
  ASSERT_TRUE(instance) << instance.error().message;
  const auto* target = (*instance)->find_export("skill-target");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->kind, ExportKind::instance);
  auto identity = (*instance)->call("identity", {});
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_EQ((*identity)->text, "{\"id\":\"fixture\"}");
  EXPECT_FALSE((*instance)->call("skill-target", {}));
}

}  // namespace
}  // namespace corvane::platform::wasm
