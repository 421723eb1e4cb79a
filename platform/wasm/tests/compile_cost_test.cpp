// Components whose checks once cost far more than their size: a compile stays proportional to
// what the component stores, and every compile ends within its work budget and deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "component_bytes.hpp"
#include "corvane/platform/wasm/engine.hpp"
#include "corvane/platform/wasm/testing/component_wat.hpp"

namespace corvane::platform::wasm {
namespace compile_cost_test {

using namespace testing;

std::vector<std::uint8_t> assemble(const std::string& text) {
  std::string error;
  auto forms = read_sexprs(text, &error);
  EXPECT_TRUE(forms && forms->size() == 1) << error;
  if (!forms || forms->empty()) return {};
  auto assembled = assemble_component((*forms)[0], text, 1);
  EXPECT_EQ(assembled.status, Assembled::Status::ok) << assembled.message;
  return assembled.bytes;
}

// Types `$<prefix>0` = tuple<u32, u32> and `$<prefix>i` = tuple<$<prefix>(i-1) twice>: a few
// stored nodes that spell out to 2^(levels+1) nodes.
std::string doubling_types(const std::string& prefix, int levels) {
  std::string out = "(type $" + prefix + "0 (tuple u32 u32))\n";
  for (int i = 1; i < levels; ++i)
    out += "(type $" + prefix + std::to_string(i) + " (tuple $" + prefix + std::to_string(i - 1) +
           " $" + prefix + std::to_string(i - 1) + "))\n";
  return out;
}

// An inner component that defines its own copy of the large type and imports a type equal to
// it, instantiated `count` times with the outer component's copy.
std::string equal_types_component(int levels, int count) {
  std::string last = std::to_string(levels - 1);
  std::string text = "(component\n" + doubling_types("t", levels);
  text += "(component $inner\n" + doubling_types("u", levels) + "(import \"t\" (type (eq $u" +
          last + "))))\n";
  for (int i = 0; i < count; ++i)
    text += "(instance (instantiate $inner (with \"t\" (type $t" + last + "))))\n";
  return text + ")";
}

TEST(CompileCost, ManyInstantiationsOverLargeEqualTypesCompileWithinABudgetOfTheirSize) {
  // 18 levels spell out to half a million nodes, checked 5,000 times.
  auto bytes = assemble(equal_types_component(18, 5000));
  CompileLimits limits;
  limits.max_work = 2'000'000;
  auto compiled = Component::compile(bytes, limits);
  ASSERT_TRUE(compiled) << compiled.error().message;
}

TEST(CompileCost, AComponentPastItsWorkBudgetIsRefusedWithTheEngineError) {
  auto bytes = assemble(equal_types_component(18, 5000));
  CompileLimits limits;
  limits.max_work = 20'000;
  auto compiled = Component::compile(bytes, limits);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().code, k_error_instantiate);
  EXPECT_NE(compiled.error().message.find("resource limit exceeded"), std::string::npos)
      << compiled.error().message;
}

TEST(CompileCost, ACompilePastItsDeadlineIsRefusedWithTheEngineError) {
  auto bytes = assemble(equal_types_component(4, 10));
  CompileLimits limits;
  limits.time_limit = std::chrono::milliseconds(0);
  auto compiled = Component::compile(bytes, limits);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().code, k_error_instantiate);
  // The same component with time to spare compiles.
  EXPECT_TRUE(Component::compile(bytes));
}

// A type used as import must be named there, however large it spells out: the walk that
// checks it visits each stored node once and still finds the unnamed record at the bottom.
TEST(CompileCost, AnUnnamedRecordDeepInsideALargeSharedTypeIsStillFound) {
  std::string text = "(component\n(type $r (record (field \"a\" u32)))\n";
  text += "(type $t0 (tuple $r $r))\n";
  for (int i = 1; i < 18; ++i)
    text += "(type $t" + std::to_string(i) + " (tuple $t" + std::to_string(i - 1) + " $t" +
            std::to_string(i - 1) + "))\n";
  text += "(import \"f\" (func (param \"p\" $t17))))";
  CompileLimits limits;
  limits.max_work = 100'000;
  auto compiled = Component::compile(assemble(text), limits);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().code, k_error_invalid) << compiled.error().message;
  EXPECT_NE(compiled.error().message.find("not valid to be used as import"), std::string::npos)
      << compiled.error().message;
}

// The message of a mismatch names the types, but a type of a few stored nodes with a long
// label spells out to megabytes (to gigabytes with longer labels and more levels): its text
// is cut short, and the refusal stays as cheap as the check.
TEST(CompileCost, AMismatchOverALargeTypeIsReportedInAShortMessage) {
  const std::string label(1000, 'n');
  auto types = [&](const std::string& p, bool imported) {
    std::string record = "(record (field \"" + label + "\" u32))";
    std::string out = "(type $" + p + "d " + record + ")\n";
    out += imported ? "(import \"r\" (type $" + p + "r (eq $" + p + "d)))\n"
                    : "(type $" + p + "r " + record + ")\n";
    out += "(type $" + p + "0 (tuple $" + p + "r $" + p + "r))\n";
    for (int i = 1; i < 12; ++i)
      out += "(type $" + p + std::to_string(i) + " (tuple $" + p + std::to_string(i - 1) + " $" +
             p + std::to_string(i - 1) + "))\n";
    return out;
  };
  std::string text = "(component\n" + types("t", false) + "(type $other (tuple u32))\n";
  text += "(component $inner\n" + types("u", true) + "(import \"t\" (type (eq $u11))))\n";
  text += "(instance (instantiate $inner (with \"r\" (type $tr)) (with \"t\" (type $other))))\n)";
  auto compiled = Component::compile(assemble(text));
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().code, k_error_invalid);
  const auto& message = compiled.error().message;
  EXPECT_TRUE(message.starts_with("invalid component: type mismatch in type `t`: expected tuple<"))
      << message.substr(0, 200);
  EXPECT_NE(message.find("..., found tuple<u32>"), std::string::npos) << message.substr(0, 200);
  EXPECT_LT(message.size(), 4096u);
}

// The peak of this process's resident memory, in KiB, since the last `reset_peak_memory`.
long peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

long resident_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Components a few hundred kilobytes long whose reading alone once stored hundreds of
// megabytes: each item takes a byte or two to write and far more to keep. Reading counts what
// it stores against the compile's budget before storing it.
TEST(CompileCost, AComponentOfTooManyItemsIsRefusedBeforeTheyAreStored) {
  constexpr std::uint32_t n = 400'000;
  const Bytes bool_type{0x7f};
  Bytes types = leb(n), declarations{0x42}, fields{0x72};
  for (std::uint32_t i = 0; i < n; ++i) append(types, bool_type);
  append(declarations, leb(n));
  for (std::uint32_t i = 0; i < n; ++i) append(declarations, {0x01, 0x7f});
  append(fields, leb(n));
  for (std::uint32_t i = 0; i < n; ++i)
    append(fields, cat({name("f" + std::to_string(i)), {0x7f}}));
  Bytes core_types = leb(n);
  for (std::uint32_t i = 0; i < n; ++i) append(core_types, {0x60, 0x00, 0x00});
  Bytes core_module{0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  append(core_module, section(1, core_types));
  const struct {
    const char* label;
    Bytes bytes;
  } cases[] = {
      {"core module types", component({section(1, core_module)})},
      {"type definitions", component({section(7, types)})},
      {"instance type declarations", component({section(7, cat({leb(1), declarations}))})},
      {"record fields", component({section(7, cat({leb(1), fields}))})},
  };
  for (const auto& c : cases) {
    const long before = resident_memory_kib();
    reset_peak_memory();
    auto compiled = Component::compile(c.bytes);
    const long grown = peak_memory_kib() - before;
    ASSERT_FALSE(compiled) << c.label;
    EXPECT_EQ(compiled.error().code, k_error_instantiate) << c.label;
    EXPECT_EQ(compiled.error().message, "resource limit exceeded: component too costly to check")
        << c.label;
    if (before > 0 && grown >= 0) {
      EXPECT_LT(grown, 64 * 1024) << c.label << ": KiB";
    }
  }
  // Below the budget the same kind of component compiles, and a vector that says it holds
  // more items than bytes remain is refused before one is read.
  Bytes fewer = leb(50'000);
  for (int i = 0; i < 50'000; ++i) append(fewer, bool_type);
  EXPECT_TRUE(Component::compile(component({section(7, fewer)})));
  auto overlong = Component::compile(component({section(7, cat({leb(4'000'000'000u), {0x7f}}))}));
  ASSERT_FALSE(overlong);
  EXPECT_EQ(overlong.error().code, k_error_invalid);
  auto large = Component::compile(Bytes(17 * 1024 * 1024, 0));
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().code, k_error_instantiate);
}

}  // namespace compile_cost_test
}  // namespace corvane::platform::wasm
