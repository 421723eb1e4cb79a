// Hostile components: each is the smallest component that once crashed, exhausted or
// confused the engine, and each must now end in the engine's error value.
#include <gtest/gtest.h>

#include "component_bytes.hpp"
#include "corvane/platform/wasm/engine.hpp"

namespace corvane::platform::wasm {
namespace {

using namespace testing;

// A core module with a memory, a table and a function returning a string's pointer pair.
constexpr std::string_view k_items_module = R"((module
  (memory (export "m") 1)
  (table (export "t") 1 funcref)
  (func (export "f") (result i32) (i32.const 0))))";

// Instantiates the module, aliases `name` as `sort` and lifts `f` as `func() -> string`,
// with the aliased item as the memory option when `sort` is a memory, or lifts the aliased
// item itself when `sort` is a function.
Bytes aliased_component(std::uint8_t sort, std::string_view name) {
  bool as_memory = sort != k_core_func;
  return component({
      core_module_section(k_items_module),
      vec_section(2, {core_instantiate(0)}),
      as_memory ? vec_section(
                      6, {alias_core_export(k_core_func, 0, "f"), alias_core_export(sort, 0, name)})
                : vec_section(6, {alias_core_export(sort, 0, name)}),
      vec_section(7, {func_type({}, as_memory ? k_string : k_u32)}),
      vec_section(8, {as_memory ? canon_lift(0, {opt_memory(0)}, 0) : canon_lift(0, {}, 0)}),
      vec_section(11, {export_func("run", 0)}),
  });
}

struct AliasCase {
  const char* label;
  std::uint8_t sort;
  const char* name;
};

class CoreAliasSort : public ::testing::TestWithParam<AliasCase> {};

TEST_P(CoreAliasSort, AnItemAliasedAsAnotherSortIsRefusedAtCompile) {
  auto bytes = aliased_component(GetParam().sort, GetParam().name);
  auto compiled = Component::compile(bytes);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().code, k_error_invalid) << compiled.error().message;
}

INSTANTIATE_TEST_SUITE_P(Hostile, CoreAliasSort,
                         ::testing::Values(AliasCase{"memory_as_function", k_core_func, "m"},
                                           AliasCase{"table_as_function", k_core_func, "t"},
                                           AliasCase{"table_as_string_memory", k_core_memory, "t"},
                                           AliasCase{"function_as_string_memory", k_core_memory,
                                                     "f"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CoreAliasSort, TheRightSortsStillCompileAndRun) {
  auto bytes = aliased_component(k_core_memory, "m");
  auto compiled = Component::compile(bytes);
  ASSERT_TRUE(compiled) << compiled.error().message;
  Store store;
  auto instance = Linker{}.instantiate(store, **compiled);
  ASSERT_TRUE(instance) << instance.error().message;
  auto result = (*instance)->call("run", {});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)->text, "");
}

}  // namespace
}  // namespace corvane::platform::wasm
