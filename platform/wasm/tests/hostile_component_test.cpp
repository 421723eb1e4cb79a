// Hostile components: each is the smallest component that once crashed, exhausted or
// confused the engine, and each must now end in the engine's error value.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "canonical_abi.hpp"
#include "component_bytes.hpp"
#include "core_vm.hpp"
#include "corvane/platform/wasm/engine.hpp"
#include "corvane/platform/wasm/testing/component_wat.hpp"

namespace corvane::platform::wasm {
namespace hostile_component_test {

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
  // The lift refers to core function 0 in both shapes: with k_core_func that is the aliased item
  // itself, with another sort it is `f` and the item becomes memory 0. A table aliased as a memory
  // therefore arrives at opt_memory(0).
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

// The counterpart to the refusals: it shows that they do not come from a fault in the hand-built
// component itself.
TEST(CoreAliasSort, TheRightSortsStillCompileAndRun) {
  auto bytes = aliased_component(k_core_memory, "m");
  auto compiled = Component::compile(bytes);
  ASSERT_TRUE(compiled) << compiled.error().message;
  Store store;
  auto instance = Linker{}.instantiate(store, **compiled);
  ASSERT_TRUE(instance) << instance.error().message;
  // `f` returns address 0, where lifting expects the pointer and the length. Fresh memory is
  // zeroed, so both read as 0 and the text has no bytes.
  auto result = (*instance)->call("run", {});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)->text, "");
}

// ---- nesting and size of types ----

// One type nested `levels` deep inside itself: instance types, component types or core
// module types, each level declaring the next.
Bytes nested_type_component(std::uint8_t form, int levels) {
  // A level needs no closing byte, since its form is followed by a count of declarations. Two
  // levels of 0x42 give 42 01 01 42 01 01 42 00: the last type declares nothing and ends the
  // chain.
  Bytes type;
  for (int i = 0; i < levels; ++i) {
    if (form == 0x50) {
      append(type, {0x50, 0x01, 0x01});  // module type declaring one core type: the next
    } else {
      append(type, {form, 0x01, 0x01});  // instance or component type declaring the next
    }
  }
  append(type, {form, 0x00});
  Bytes content = leb(1);
  if (form == 0x50) {
    append(content, type);
    return component({section(3, content)});
  }
  append(content, type);
  return component({section(7, content)});
}

TEST(HostileTypes, DeeplyNestedTypesAreRefusedWithoutExhaustingTheStack) {
  // 30,000 levels are only about 90 kB of input, so a limit on size would hardly catch them, while
  // a reader that recursed once per level would need 30,000 frames.
  for (std::uint8_t form : {std::uint8_t{0x42}, std::uint8_t{0x41}, std::uint8_t{0x50}}) {
    auto compiled = Component::compile(nested_type_component(form, 30000));
    ASSERT_FALSE(compiled) << int(form);
    EXPECT_EQ(compiled.error().code, k_error_invalid) << compiled.error().message;
  }
  // A modest nesting is an ordinary component.
  auto fine = Component::compile(nested_type_component(0x42, 20));
  EXPECT_TRUE(fine) << fine.error().message;
}

// `count` types, each a record whose one field is the type before it (the first: u32).
Bytes record_chain_component(int count) {
  // With count 3 the types are t0 = record{a: u32}, t1 = record{a: t0} and t2 = record{a: t1}.
  // Unlike nested_type_component the encoding stays flat: the depth appears only when the indices
  // are followed.
  Bytes content = leb(count);
  for (int i = 0; i < count; ++i) {
    append(content, {0x72, 0x01});
    append(content, name("a"));
    // An index shares its place with the primitive type codes, so it is written signed: the codes
    // read as negative numbers. Index 64 therefore takes two bytes.
    append(content, i == 0 ? k_u32 : sleb(i - 1));
  }
  return component({section(7, content)});
}

TEST(HostileTypes, ALongChainOfRecordsIsRefusedWithoutExhaustingTheStack) {
  // Past the items a compile reads by default, so the nesting is checked under a larger budget.
  CompileLimits limits;
  limits.max_items = 1'000'000;
  auto compiled = Component::compile(record_chain_component(200000), limits);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().code, k_error_invalid) << compiled.error().message;
  // Under the default limits the same bytes stop at the item budget instead, which is reported as
  // k_error_instantiate and not as an invalid component.
  EXPECT_EQ(Component::compile(record_chain_component(200000)).error().code, k_error_instantiate);
  EXPECT_TRUE(Component::compile(record_chain_component(50)));
}

// Types t0 = tuple<u32, u32> and t(i) = tuple<t(i-1), t(i-1)>, then `func(p0: t(last))`
// lifted from a core function taking one i32 (the parameters travel in memory).
Bytes doubling_tuple_component(int doublings) {
  // The vector holds t0, the `doublings` tuples and the function type, hence the + 2. For 14
  // doublings the tuples are types 0 to 14, the function type is 15, and t14 holds 2^15 = 32768
  // u32 values.
  Bytes types = leb(doublings + 2);
  append(types, cat({{0x6f, 0x02}, k_u32, k_u32}));
  for (int i = 1; i <= doublings; ++i) append(types, cat({{0x6f, 0x02}, sleb(i - 1), sleb(i - 1)}));
  append(types, func_type({sleb(doublings)}));
  // Indices are counted per sort: although the memory is aliased between the two functions, `f` is
  // core function 0, `realloc` core function 1 and `m` memory 0. Swapping the functions would
  // change what the lift refers to.
  return component({
      core_module_section(R"((module (memory (export "m") 1)
        (func (export "f") (param i32))
        (func (export "realloc") (param i32 i32 i32 i32) (result i32) (i32.const 8))))"),
      vec_section(2, {core_instantiate(0)}),
      vec_section(6,
                  {alias_core_export(k_core_func, 0, "f"), alias_core_export(k_core_memory, 0, "m"),
                   alias_core_export(k_core_func, 0, "realloc")}),
      section(7, types),
      vec_section(8, {canon_lift(0, {opt_memory(0), opt_realloc(1)},
                                 static_cast<std::uint32_t>(doublings + 1))}),
      vec_section(11, {export_func("run", 0)}),
  });
}

// 41 tuples of four bytes each describe 2^41 u32 values, or 8 TiB, so compile cannot afford to
// visit the leaves one by one to measure the type.
TEST(HostileTypes, ATypeThatDoublesFortyTimesIsRefusedAtCompile) {
  auto compiled = Component::compile(doubling_tuple_component(40));
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().code, k_error_invalid) << compiled.error().message;
}

// The canonical ABI passes at most 16 flat parameters and puts more than that in memory behind one
// pointer, which is why `f` takes a single i32. The test ends at instantiation; `run` is not
// called.
TEST(HostileTypes, ALargeTypeWithinTheBoundsIsFlattenedOnlyToTheFlatLimit) {
  auto compiled = Component::compile(doubling_tuple_component(14));  // 32768 u32 fields
  ASSERT_TRUE(compiled) << compiled.error().message;
  Store store;
  auto instance = Linker{}.instantiate(store, **compiled);
  EXPECT_TRUE(instance) << instance.error().message;
}

// `levels` components, each defining the one below and instantiating it `fanout` times.
Bytes fanout_component(int levels, int fanout) {
  // Yields what follows the header of a component; level 0 is empty. The child is the only
  // component its parent defines, so it has index 0, and each three-byte entry instantiates it
  // without arguments. std::function lets the lambda call itself.
  std::function<Bytes(int)> body = [&](int level) -> Bytes {
    if (level == 0) return {};
    Bytes child{0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00};
    append(child, body(level - 1));
    Bytes instances = leb(fanout);
    for (int i = 0; i < fanout; ++i) append(instances, {0x00, 0x00, 0x00});
    return cat({section(4, child), section(5, instances)});
  };
  Bytes out{0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00};
  append(out, body(levels));
  return out;
}

// Five levels of 60 take about 1 kB but would make 60^5 = 777,600,000 instances at the lowest
// level alone. The small case makes 3 + 3 * 3 = 12.
TEST(HostileTypes, NestedInstantiationsThatMultiplyAreRefused) {
  auto bytes = fanout_component(5, 60);
  auto compiled = Component::compile(bytes);
  ASSERT_FALSE(compiled);
  EXPECT_NE(compiled.error().message.find("instance count"), std::string::npos)
      << compiled.error().message;
  // A few nested instances are fine, compiled and instantiated.
  auto small = Component::compile(fanout_component(2, 3));
  ASSERT_TRUE(small) << small.error().message;
  Store store;
  EXPECT_TRUE(Linker{}.instantiate(store, **small));
}

// ---- features the engine knows and refuses, and bytes that are no feature at all ----

// A core module: one type `func()`, then `sections` as given.
Bytes core_module(std::initializer_list<Bytes> sections) {
  // This is a core header, not a component's, so the cases below wrap the module in section 1 of a
  // component. Sections are appended as passed; the caller keeps them in the order the format
  // demands.
  Bytes out{0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  append(out, section(1, {0x01, 0x60, 0x00, 0x00}));
  for (const auto& s : sections) append(out, s);
  return out;
}

struct RefusalCase {
  const char* label;
  Bytes bytes;
  const char* code;
};

class RefusedBytes : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedBytes, AreRefusedWithTheRightCode) {
  auto compiled = Component::compile(GetParam().bytes);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().code, GetParam().code) << compiled.error().message;
}

const Bytes k_one_func = section(3, {0x01, 0x00});
// Despite its number, section 13 belongs before the code section, 10, which is why it stands ahead
// of body() in the `throw` case.
const Bytes k_one_tag = section(13, {0x01, 0x00, 0x00});
// One body: no locals, then `code`, then `end`.
Bytes body(std::initializer_list<std::uint8_t> code) {
  // The body is built first because its length precedes it. body({0xfe}) makes the bytes 00 fe 0b,
  // and the section content becomes 01 03 00 fe 0b: one body, three bytes long.
  Bytes b{0x00};
  b.insert(b.end(), code.begin(), code.end());
  b.push_back(0x0b);
  Bytes content{0x01};
  append(content, leb(b.size()));
  append(content, b);
  return section(10, content);
}

Bytes canon_only(std::uint8_t op) { return component({section(8, {0x01, op, 0x00})}); }

// `throw` and `throw_of_no_tag` run the same instruction and differ only in k_one_tag, which turns
// k_error_invalid into k_error_unsupported. Likewise canon 0x41 is recognised while 0x3f and 0x43
// are not.
INSTANTIATE_TEST_SUITE_P(
    Hostile, RefusedBytes,
    ::testing::Values(
        RefusalCase{"tag_section", component({section(1, core_module({k_one_tag}))}),
                    k_error_unsupported},
        RefusalCase{
            "throw",
            component({section(1, core_module({k_one_func, k_one_tag, body({0x08, 0x00})}))}),
            k_error_unsupported},
        RefusalCase{"try_block",
                    component({section(1, core_module({k_one_func, body({0x06, 0x40, 0x0b})}))}),
                    k_error_unsupported},
        // An exception instruction in a module that is broken anyway stays malformed.
        RefusalCase{"throw_of_no_tag",
                    component({section(1, core_module({k_one_func, body({0x08, 0x00})}))}),
                    k_error_invalid},
        RefusalCase{"unknown_opcode",
                    component({section(1, core_module({k_one_func, body({0xfe})}))}),
                    k_error_invalid},
        RefusalCase{"backpressure_builtin", canon_only(0x24), k_error_unsupported},
        RefusalCase{"thread_builtin", canon_only(0x41), k_error_unsupported},
        RefusalCase{"canon_0x07", canon_only(0x07), k_error_invalid},
        RefusalCase{"canon_0x08", canon_only(0x08), k_error_invalid},
        RefusalCase{"canon_0x2e", canon_only(0x2e), k_error_invalid},
        RefusalCase{"canon_0x3f", canon_only(0x3f), k_error_invalid},
        RefusalCase{"canon_0x43", canon_only(0x43), k_error_invalid}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- tables ----

// Lifts each export of the core module as `func() -> s32`.
Bytes lifted_s32_component(std::string_view wat, std::initializer_list<const char*> names) {
  // The three vectors grow in step, so alias, lift and export number i belong to the same name.
  // Each starts with its own count, which is why section() and not vec_section() wraps them below.
  Bytes aliases = leb(names.size()), canons = leb(names.size()), exports = leb(names.size());
  std::uint32_t i = 0;
  for (const char* n : names) {
    append(aliases, alias_core_export(k_core_func, 0, n));
    append(canons, canon_lift(i, {}, 0));
    append(exports, export_func(n, i));
    ++i;
  }
  return component({core_module_section(wat), vec_section(2, {core_instantiate(0)}),
                    section(6, aliases), vec_section(7, {func_type({}, Bytes{0x7a})}),
                    section(8, canons), section(11, exports)});
}

TEST(HostileTables, ATableLargerThanTheStoreAllowsFailsInstantiation) {
  auto compiled = Component::compile(lifted_s32_component(
      R"((module (table 0xffffffff funcref) (func (export "f") (result i32) (i32.const 0))))",
      {"f"}));
  ASSERT_TRUE(compiled) << compiled.error().message;
  Store store;
  auto instance = Linker{}.instantiate(store, **compiled);
  ASSERT_FALSE(instance);
  EXPECT_EQ(instance.error().code, k_error_instantiate) << instance.error().message;
}

// table.grow answers the old size, or -1 when it fails. Two tables let a test exceed the store's
// total with sizes that one table alone may have. `churn` has no way out of its loop, so only a
// trap ends it.
constexpr std::string_view k_table_module = R"((module
  (table $t 0 funcref)
  (table $u 0 funcref)
  (func (export "grow-huge") (result i32) (table.grow $t (ref.null func) (i32.const 0x7fffffff)))
  (func (export "grow-some") (result i32) (table.grow $t (ref.null func) (i32.const 600000)))
  (func (export "grow-other") (result i32) (table.grow $u (ref.null func) (i32.const 600000)))
  (func (export "fill") (result i32)
    (table.fill $t (i32.const 0) (ref.null func) (table.size $t)) (i32.const 0))
  (func (export "churn") (result i32)
    (loop
      (drop (table.grow $t (ref.null func) (i32.const 100000)))
      (table.fill $t (i32.const 0) (ref.null func) (table.size $t))
      (br 0))
    (i32.const 0))))";

// The store is held by pointer so that its address survives the return from table_run, since the
// instance keeps drawing on its fuel. Members are destroyed in reverse order, so declaring the
// store first lets it outlive the instance.
struct TableRun {
  std::unique_ptr<Store> store = std::make_unique<Store>();
  std::unique_ptr<Instance> instance;
};

// Each test gets a fresh store and instance, as a trapped instance cannot be entered again. The
// ASSERT macros do not work in a function that returns a value, hence the EXPECTs.
TableRun table_run() {
  TableRun run;
  auto compiled = Component::compile(lifted_s32_component(
      k_table_module, {"grow-huge", "grow-some", "grow-other", "fill", "churn"}));
  EXPECT_TRUE(compiled) << compiled.error().message;
  run.store->set_deadline(Store::Clock::now() + std::chrono::minutes(2));
  auto instance = Linker{}.instantiate(*run.store, **compiled);
  EXPECT_TRUE(instance) << instance.error().message;
  run.instance = std::move(*instance);
  return run;
}

TEST(HostileTables, GrowingPastTheStoreLimitFailsInsteadOfAllocating) {
  auto run = table_run();
  auto huge = run.instance->call("grow-huge", {});
  ASSERT_TRUE(huge) << huge.error().message;
  EXPECT_EQ(static_cast<std::int32_t>((*huge)->bits), -1);
  auto some = run.instance->call("grow-some", {});
  ASSERT_TRUE(some) << some.error().message;
  EXPECT_EQ((*some)->bits, 0u);
  // The second table would take the store past its elements.
  auto other = run.instance->call("grow-other", {});
  // 600,000 + 600,000 elements cross the store's total, and this time the call traps instead of
  // answering -1. It comes last because the instance takes no call after a trap.
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, k_error_trap);
  EXPECT_NE(other.error().message.find("table elements"), std::string::npos);
}

TEST(HostileTables, BulkTableInstructionsCostFuelPerElement) {
  auto run = table_run();
  ASSERT_TRUE(run.instance->call("grow-some", {}));
  // Set only after the growth, so the budget applies to `fill` alone.
  run.store->set_fuel(100000);  // far fewer than the 600,000 elements filled
  auto fill = run.instance->call("fill", {});
  ASSERT_FALSE(fill);
  EXPECT_EQ(fill.error().message, "all fuel consumed by WebAssembly");
}

TEST(HostileTables, ALoopThatGrowsAndFillsEndsWithinItsFuel) {
  auto run = table_run();
  run.store->set_fuel(20'000'000);
  auto churn = run.instance->call("churn", {});
  ASSERT_FALSE(churn);
  EXPECT_EQ(churn.error().code, k_error_trap) << churn.error().message;
  // The first turn fills 100,000 elements, the second 200,000. Whether fuel or the element limit
  // ends the loop is left open; this only rules out the deadline.
  EXPECT_NE(churn.error().message, "wasm trap: interrupt");
}

// ---- recursion ----

TEST(HostileRecursion, RecursionThroughHostCallsTrapsBeforeTheInterpreterRunsOutOfFrames) {
  // Each level calls the host first, then itself: near its own frame limit the interpreter
  // once left its value stack broken and read memory before it.
  auto bytes = component({
      vec_section(7, {func_type({}, Bytes{0x7a})}),
      vec_section(10, {cat({{0x00}, name("tick"), {0x01, 0x00}})}),
      vec_section(8, {cat({{0x01, 0x00}, leb(0), leb(0)})}),
      vec_section(2, {cat({{0x01}, leb(1), name("tick"), {k_core_func}, leb(0)})}),
      core_module_section(R"((module
        (import "host" "tick" (func $tick (result i32)))
        (func $down (export "down") (result i32)
          (drop (call $tick))
          (drop (call $down))
          (call $tick))))"),
      vec_section(2, {cat({{0x00}, leb(0), leb(1), name("host"), {0x12}, leb(0)})}),
      vec_section(6, {alias_core_export(k_core_func, 1, "down")}),
      vec_section(8, {canon_lift(1, {}, 0)}),
      vec_section(11, {export_func("down", 1)}),
  });
  // Indices in the bytes above follow section order. Component function 0 is the imported tick, 1
  // the lifted `down`; core function 0 is the lowered tick, 1 the aliased `down`; core instance 0
  // only offers tick to the module, 1 is the module's own. Moving a section can shift these
  // numbers.
  auto compiled = Component::compile(bytes);
  ASSERT_TRUE(compiled) << compiled.error().message;
  Linker linker;
  auto root = std::make_shared<HostInterface>("");
  ASSERT_TRUE(
      root->add_function("tick", "func() -> s32",
                         [](HostCall&, std::vector<Value>&) -> base::Result<std::optional<Value>> {
                           return Value::s32(1);
                         }));
  ASSERT_TRUE(linker.define(root));
  Store store;
  auto instance = linker.instantiate(store, **compiled);
  ASSERT_TRUE(instance) << instance.error().message;
  // `down` has no condition that ends it, and the store has neither fuel nor a deadline set, so
  // the depth of the calls is what has to stop it.
  auto result = (*instance)->call("down", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, k_error_trap);
  EXPECT_EQ(result.error().message, "call stack exhausted");
}

// There is no core module here: core function 0 is the lowered import itself, and lifting it makes
// component function 1, exported as `tock`. The call ends in the host function without a guest
// frame in between.
TEST(HostileCalls, AHostFunctionLiftedAgainAnswersItsResult) {
  // A lowered import lifted straight back: the host function is called from the host side.
  auto bytes = component({
      vec_section(7, {func_type({}, Bytes{0x7a})}),
      vec_section(10, {cat({{0x00}, name("tick"), {0x01, 0x00}})}),
      vec_section(8, {cat({{0x01, 0x00}, leb(0), leb(0)}), canon_lift(0, {}, 0)}),
      vec_section(11, {export_func("tock", 1)}),
  });
  auto compiled = Component::compile(bytes);
  ASSERT_TRUE(compiled) << compiled.error().message;
  Linker linker;
  auto root = std::make_shared<HostInterface>("");
  ASSERT_TRUE(
      root->add_function("tick", "func() -> s32",
                         [](HostCall&, std::vector<Value>&) -> base::Result<std::optional<Value>> {
                           return Value::s32(7);
                         }));
  ASSERT_TRUE(linker.define(root));
  Store store;
  auto instance = linker.instantiate(store, **compiled);
  ASSERT_TRUE(instance) << instance.error().message;
  auto result = (*instance)->call("tock", {});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(static_cast<std::int32_t>((*result)->bits), 7);
}

// ---- resources and post-return, written as text ----

std::shared_ptr<const Component> from_text(const std::string& text) {
  // The single form is assembled to bytes, which take the same compile path as binary input. A
  // failed compile is recorded and gives a null pointer, so callers assert on it before linking.
  std::string error;
  auto forms = read_sexprs(text, &error);
  EXPECT_TRUE(forms && forms->size() == 1) << error;
  auto assembled = assemble_component((*forms)[0], text, 1);
  EXPECT_EQ(assembled.status, Assembled::Status::ok) << assembled.message;
  auto compiled = Component::compile(assembled.bytes);
  EXPECT_TRUE(compiled) << compiled.error().message;
  return compiled ? *compiled : nullptr;
}

// A host with a `blob` resource and a `tick` function, in interface "host".
std::shared_ptr<HostInterface> blob_host() {
  auto host = std::make_shared<HostInterface>("host");
  host->add_resource("blob");
  EXPECT_TRUE(
      host->add_function("tick", "func() -> u32",
                         [](HostCall&, std::vector<Value>&) -> base::Result<std::optional<Value>> {
                           return Value::u32(1);
                         }));
  return host;
}

TEST(HostileHandles, ABorrowStillHeldWhenTheCallReturnsTraps) {
  auto component = from_text(R"((component
    (import "host" (instance $h (export "blob" (type (sub resource)))))
    (alias export $h "blob" (type $blob))
    (core module $m (func (export "keep") (param i32)))
    (core instance $i (instantiate $m))
    (func (export "keep") (param "b" (borrow $blob)) (canon lift (core func $i "keep")))))");
  ASSERT_TRUE(component);
  Linker linker;
  ASSERT_TRUE(linker.define(blob_host()));
  Store store;
  auto instance = linker.instantiate(store, *component);
  ASSERT_TRUE(instance) << instance.error().message;
  // 5 is the host's own number for the object; the guest gets an index into its handle table
  // instead. `keep` does not drop that handle, so one borrow is still open at the end.
  auto result = (*instance)->call("keep", {Value::borrow(5)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "borrow handles still remain at the end of the call");
}

TEST(HostileHandles, PostReturnMayNotCallOut) {
  auto component = from_text(R"((component
    (import "host" (instance $h (export "tick" (func (result u32)))))
    (core func $tick (canon lower (func $h "tick")))
    (core module $m
      (import "host" "tick" (func $tick (result i32)))
      (func (export "run") (result i32) (i32.const 3))
      (func (export "cleanup") (param i32) (drop (call $tick))))
    (core instance $i (instantiate $m (with "host" (instance (export "tick" (func $tick))))))
    (func (export "run") (result u32)
      (canon lift (core func $i "run") (post-return (core func $i "cleanup"))))))");
  ASSERT_TRUE(component);
  Linker linker;
  ASSERT_TRUE(linker.define(blob_host()));
  Store store;
  auto instance = linker.instantiate(store, *component);
  ASSERT_TRUE(instance) << instance.error().message;
  // `run` finishes with 3, and `cleanup` then receives that 3 as its parameter. Its call of tick
  // would leave the instance during post-return, so the whole call fails although a result had
  // been computed.
  auto result = (*instance)->call("run", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "cannot leave component instance");
}

// ---- lifting ----

// A guest memory of 64 MiB and a context lifting out of it.
struct LiftSetup {
  // cx points at store and handles in the same object, so a LiftSetup has to stay where it was
  // built and must not be copied or moved.
  core::CoreStore store;
  detail::HandleTable handles;
  detail::CanonContext cx;

  LiftSetup() {
    std::string error;
    // 1025 pages are 64 MiB and one page more. The list of handles below starts at byte 8 and is
    // 64 MiB long, so it reaches 8 bytes into that last page.
    auto bytes = assemble_core_module(R"((module (memory (export "m") 1025)))", &error);
    EXPECT_TRUE(bytes) << error;
    module = core::CoreModule::parse(bytes->data(), bytes->size(), &error);
    EXPECT_TRUE(module) << error;
    auto exports = store.instantiate(*module, {}, &error);
    EXPECT_TRUE(exports) << error;
    cx.store = &store;
    cx.memory = exports->at(0).second;
    cx.handles = &handles;
  }
  void put_u32(std::uint32_t ptr, std::uint32_t v) { std::memcpy(cx.data() + ptr, &v, 4); }

  std::shared_ptr<const core::CoreModule> module;
};

// Turns a thrown trap into its message and a completed lift into "lifted", so one comparison
// covers both. Changes to cx outlast the call: spent budget and lent handles carry over to the
// next lift.
std::string lift_trap(detail::CanonContext& cx, const ValTypePtr& type,
                      std::vector<std::uint64_t> flat) {
  detail::FlatReader in(flat);
  try {
    detail::lift_flat(cx, *type, in);
  } catch (const detail::CanonTrap& t) {
    return t.message;
  }
  return "lifted";
}

TEST(HostileLifts, ManyItemsThatRepeatOneHandleAreRefused) {
  LiftSetup setup;
  auto resource = std::make_shared<ResourceType>();
  auto index = setup.handles.add(detail::HandleEntry{resource, 7, true, 0});
  // 2^24 items of four bytes each. The guest pays 4 bytes for an item, while the host would have
  // to hold a whole Value for it.
  constexpr std::uint32_t count = 16u << 20;
  for (std::uint32_t i = 0; i < count; ++i) setup.put_u32(8 + 4 * i, index);
  EXPECT_EQ(lift_trap(setup.cx, ValType::list(ValType::borrow(resource)), {8, count}),
            "value too large for the host");
}

TEST(HostileLifts, ManyStringsThatShareOneTextAreRefused) {
  LiftSetup setup;
  // The guest spends 8 MiB on pointer pairs and 1 KiB on text, yet the lifted strings would add up
  // to 2^20 * 1024 bytes, or 1 GiB.
  constexpr std::uint32_t count = 1u << 20, text = 0x100, length = 1024;
  std::memset(setup.cx.data() + text, 'a', length);
  constexpr std::uint32_t list = 0x1000;
  for (std::uint32_t i = 0; i < count; ++i) {
    setup.put_u32(list + 8 * i, text);
    setup.put_u32(list + 8 * i + 4, length);
  }
  EXPECT_EQ(lift_trap(setup.cx, ValType::list(ValType::primitive(TypeKind::string)), {list, count}),
            "value too large for the host");
  // The same list, short enough, lifts in a call of its own.
  setup.cx.lift_budget = detail::k_max_lifted_bytes;
  EXPECT_EQ(lift_trap(setup.cx, ValType::list(ValType::primitive(TypeKind::string)), {list, 1000}),
            "lifted");
}

// ---- handles ----

TEST(HostileHandles, HandlesAreLiftedOnlyAsWhatTheyAre) {
  LiftSetup setup;
  auto& cx = setup.cx;
  auto r = std::make_shared<ResourceType>();
  auto other = std::make_shared<ResourceType>();
  auto own_index = setup.handles.add(detail::HandleEntry{r, 5, true, 0});
  detail::CallScope call;
  cx.call = &call;
  std::vector<std::uint64_t> lowered;
  detail::lower_flat(cx, *ValType::borrow(r), Value::borrow(6), lowered);
  EXPECT_EQ(call.borrow_count, 1u);
  // Lowering put the borrow in the handle table and gave out an index; that index, not the 6, is
  // what a guest would hold.
  auto borrow_index = static_cast<std::uint32_t>(lowered[0]);

  // An own taken from a borrowed handle, a borrow of an index never handed out or of another
  // resource's handle: each traps.
  EXPECT_EQ(lift_trap(cx, ValType::own(r), {borrow_index}),
            "cannot lift an owned handle from a borrowed one");
  EXPECT_EQ(lift_trap(cx, ValType::borrow(r), {99}), "unknown handle index");
  EXPECT_EQ(lift_trap(cx, ValType::borrow(other), {own_index}),
            "handle index refers to another resource type");

  // While lent, an owned handle cannot be taken.
  std::vector<detail::Lender> lenders;
  // Lifting a borrow from an owned handle records a lender here and raises the handle's lend
  // count, which blocks the own lift that follows.
  cx.lenders = &lenders;
  EXPECT_EQ(lift_trap(cx, ValType::borrow(r), {own_index}), "lifted");
  ASSERT_EQ(lenders.size(), 1u);
  EXPECT_EQ(lift_trap(cx, ValType::own(r), {own_index}), "cannot remove a handle that is lent out");
  // Gives the loan back by hand, there being no call here to end. The own lift then succeeds,
  // which also shows that the refused one left the handle in place.
  --setup.handles.get(own_index, r).lend_count;
  EXPECT_EQ(lift_trap(cx, ValType::own(r), {own_index}), "lifted");
}

}  // namespace hostile_component_test
}  // namespace corvane::platform::wasm
