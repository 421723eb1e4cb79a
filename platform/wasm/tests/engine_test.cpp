/*
 * Takes components along the engine's public path and checks what they answer and how they are
 * refused. Bytes go through Component::compile, a Linker checks and instantiates the result in a
 * Store, and exports are then called by name with Value arguments. Each step gives either a value
 * or an error with a code and a message, so the tests check a step before they build on it. Tests
 * that read a fixture are skipped when it was not built; the damaged inputs are spelled out
 * inline.
 */
#include "corvane/platform/wasm/engine.hpp"

#include <gtest/gtest.h>

#include "fixture_support.hpp"

namespace corvane::platform::wasm {
namespace engine_test {

TEST(ComponentEngine, EchoReturnsItsInput) {
  CORVANE_REQUIRE_FIXTURE(bytes, "echo.wasm");
  auto component = Component::compile(bytes);
  ASSERT_TRUE(component) << component.error().message;
  Linker linker;
  // check takes no store: it matches the component against the linker and lists the exports with
  // their types before anything is instantiated.
  auto exports = linker.check(**component);
  ASSERT_TRUE(exports) << exports.error().message;
  ASSERT_TRUE(exports->contains("echo"));
  EXPECT_EQ(to_string(*exports->at("echo").func_type), "func(input: string) -> string");
  Store store;
  auto instance = linker.instantiate(store, **component);
  ASSERT_TRUE(instance) << instance.error().message;
  // One instance serves all three texts: one of zero length, one with a character of several UTF-8
  // bytes, and one of 100,000 bytes.
  for (std::string text : {std::string(), std::string("héllo"), std::string(100000, 'x')}) {
    auto result = (*instance)->call("echo", {Value::string(text)});
    ASSERT_TRUE(result) << result.error().message;
    // A call can succeed without a value, so the optional inside the result is checked apart from
    // the error.
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->text, text);
  }
}

TEST(ComponentEngine, RefusesArgumentsThatDoNotFitTheExport) {
  CORVANE_REQUIRE_FIXTURE(bytes, "echo.wasm");
  auto component = Component::compile(bytes);
  ASSERT_TRUE(component);
  Linker linker;
  Store store;
  auto instance = linker.instantiate(store, **component);
  ASSERT_TRUE(instance);
  struct Case {
    const char* what;
    std::vector<Value> args;
  };
  const Case cases[] = {
      {"no argument", {}},
      {"two arguments", {Value::string("a"), Value::string("b")}},
      {"a number for a string", {Value::u32(1)}},
      {"invalid UTF-8", {Value::string("\xff\xfe")}},
  };
  // The rows fail on count, type or encoding and share one instance, so a refusal must leave it
  // able to take the next call.
  for (const auto& c : cases) {
    auto result = (*instance)->call("echo", c.args);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code, k_error_export) << c.what;
  }
  EXPECT_EQ((*instance)->call("missing", {}).error().code, k_error_export);
  // None of this entered the guest, which still answers.
  auto ok = (*instance)->call("echo", {Value::string("still here")});
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->text, "still here");
}

TEST(ComponentEngine, RefusesACoreModule) {
  CORVANE_REQUIRE_FIXTURE(bytes, "echo_core.core.wasm");
  auto component = Component::compile(bytes);
  ASSERT_FALSE(component);
  EXPECT_EQ(component.error().code, k_error_invalid);
  // The code alone would also fit damaged bytes; the message shows that the module was recognised
  // for what it is.
  EXPECT_NE(component.error().message.find("core WebAssembly module"), std::string::npos);
}

TEST(ComponentEngine, RefusesEmptyAndDamagedBytes) {
  std::vector<std::uint8_t> empty;
  EXPECT_FALSE(Component::compile(empty));
  std::vector<std::uint8_t> junk = {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00, 0x07, 0x05};
  auto result = Component::compile(junk);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, k_error_invalid);
  // Well-formed sections whose alias names an instance that does not exist.
  std::vector<std::uint8_t> dangling = {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00,
                                        0x06, 0x06, 0x01, 0x01, 0x00, 0x05, 0x01, 0x78};
  auto refused = Component::compile(dangling);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, k_error_invalid);
  EXPECT_NE(refused.error().message.find("instance index 5 out of bounds"), std::string::npos)
      << refused.error().message;
}

}  // namespace engine_test
}  // namespace corvane::platform::wasm

namespace corvane::platform::wasm {
namespace engine_test {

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
  // An export that is an instance can be found by name but not called.
  EXPECT_FALSE((*instance)->call("skill-target", {}));
}

}  // namespace engine_test
}  // namespace corvane::platform::wasm
