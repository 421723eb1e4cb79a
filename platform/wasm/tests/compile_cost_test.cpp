// Components whose checks once cost far more than their size: a compile stays proportional to
// what the component stores, and every compile ends within its work budget and deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "corvane/platform/wasm/engine.hpp"
#include "corvane/platform/wasm/testing/component_wat.hpp"

namespace corvane::platform::wasm {
namespace {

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

}  // namespace
}  // namespace corvane::platform::wasm
