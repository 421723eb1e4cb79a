/*
 * Runs guests against the bounds of a Store (fuel, deadline, interrupt, memory), then checks how a
 * Linker matches imports, how host resources travel as handles, and when a kept instance can be
 * rewound. load compiles the bytes and pairs them with an empty Linker; tests add host interfaces
 * to it where needed and then instantiate in a Store. Fuel and deadline belong to the Store, so
 * they cover what runs in it and not one call. A trapped instance takes no further calls, which
 * decides the order of steps in several tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "corvane/platform/wasm/engine.hpp"
#include "fixture_support.hpp"

namespace corvane::platform::wasm {
namespace limits_test {

using namespace std::chrono_literals;

struct Loaded {
  std::shared_ptr<const Component> component;
  Linker linker;
};

// Compiling and linking are kept apart so that a test can define host interfaces between load and
// instantiate.
Loaded load(const std::vector<std::uint8_t>& bytes) {
  auto component = Component::compile(bytes);
  EXPECT_TRUE(component) << component.error().message;
  return Loaded{*component, Linker{}};
}

TEST(ComponentLimits, EndlessLoopRunsOutOfFuel) {
  CORVANE_REQUIRE_FIXTURE(bytes, "limits.wasm");
  auto loaded = load(bytes);
  Store store;
  // Set before instantiation, so code that runs at start-up would draw on the same fuel as the
  // call.
  store.set_fuel(2'000'000);
  auto instance = loaded.linker.instantiate(store, *loaded.component);
  ASSERT_TRUE(instance) << instance.error().message;
  auto result = (*instance)->call("spin", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, k_error_trap);
  EXPECT_EQ(result.error().message, "all fuel consumed by WebAssembly");
  EXPECT_EQ(store.fuel(), 0u);
  // The instance is not entered again after a trap, even with fuel refilled.
  store.set_fuel(1'000'000);
  // Growing by 0 pages asks for nothing that a limit could refuse, so the error comes from the
  // earlier trap.
  auto again = (*instance)->call("grow", {Value::u32(0)});
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("cannot enter component instance"), std::string::npos);
}

TEST(ComponentLimits, EndlessLoopStopsAtTheDeadline) {
  CORVANE_REQUIRE_FIXTURE(bytes, "limits.wasm");
  auto loaded = load(bytes);
  Store store;
  // A fixed point in time, not a span per call; with no fuel set, the clock alone can stop `spin`.
  store.set_deadline(Store::Clock::now() + 200ms);
  auto instance = loaded.linker.instantiate(store, *loaded.component);
  ASSERT_TRUE(instance);
  auto start = Store::Clock::now();
  auto result = (*instance)->call("spin", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "wasm trap: interrupt");
  // Five seconds is slack for a slow machine; the guest should stop soon after the 200 ms.
  EXPECT_LT(Store::Clock::now() - start, 5s);
}

TEST(ComponentLimits, InterruptFromAnotherThreadEndsTheGuest) {
  CORVANE_REQUIRE_FIXTURE(bytes, "limits.wasm");
  auto loaded = load(bytes);
  Store store;
  auto instance = loaded.linker.instantiate(store, *loaded.component);
  ASSERT_TRUE(instance);
  // Neither fuel nor a deadline is set, so only this interrupt can end `spin`.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    store.interrupt();
  });
  auto result = (*instance)->call("spin", {});
  // Joined before the first ASSERT: an early return with the thread still joinable would end the
  // whole program.
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "wasm trap: interrupt");
}

TEST(ComponentLimits, MemoryGrowthPastTheLimitFailsInsideTheGuest) {
  CORVANE_REQUIRE_FIXTURE(bytes, "limits.wasm");
  auto loaded = load(bytes);
  Store store;  // 64 MiB per memory
  auto instance = loaded.linker.instantiate(store, *loaded.component);
  ASSERT_TRUE(instance);
  // 1024 pages of 64 KiB are the full 64 MiB by themselves, and the guest already has some. The
  // refusal is an answer of -1 and not a trap, so the same instance can go on to ask for 16 pages.
  auto refused = (*instance)->call("grow", {Value::u32(1024)});
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(static_cast<std::int32_t>((*refused)->bits), -1);
  auto granted = (*instance)->call("grow", {Value::u32(16)});
  ASSERT_TRUE(granted);
  // A granted growth answers the size before it, in pages, which is above 0 for a guest that
  // starts with memory.
  EXPECT_GT(static_cast<std::int32_t>((*granted)->bits), 0);
}

TEST(ComponentLimits, MemoryThatStartsAboveTheLimitIsNotInstantiated) {
  CORVANE_REQUIRE_FIXTURE(bytes, "limits.wasm");
  auto loaded = load(bytes);
  StoreLimits limits;
  limits.max_memory_bytes = 64 * 1024;  // one page: the guest starts with more
  Store store(limits);
  auto instance = loaded.linker.instantiate(store, *loaded.component);
  ASSERT_FALSE(instance);
  EXPECT_EQ(instance.error().code, k_error_instantiate);
  EXPECT_NE(instance.error().message.find("exceeds memory limits"), std::string::npos);
}

TEST(ComponentLimits, FuelIsSharedByNestedReallocCalls) {
  CORVANE_REQUIRE_FIXTURE(bytes, "echo.wasm");
  auto loaded = load(bytes);
  Store store;
  store.set_fuel(1'000'000);
  auto instance = loaded.linker.instantiate(store, *loaded.component);
  ASSERT_TRUE(instance);
  ASSERT_TRUE((*instance)->call("echo", {Value::string("abc")}));
  auto left = *store.fuel();
  EXPECT_LT(left, 1'000'000u);  // the host's call of cabi_realloc was counted
}

TEST(ComponentLinking, ImportWithAnotherTypeFailsToLink) {
  CORVANE_REQUIRE_FIXTURE(bytes, "mismatch.wasm");
  auto loaded = load(bytes);
  auto host = std::make_shared<HostInterface>("corvane:test-host/host@1.0.0");
  ASSERT_TRUE(
      host->add_function("platform", "func() -> string",
                         [](HostCall&, std::vector<Value>&) -> base::Result<std::optional<Value>> {
                           return Value::string("linux");
                         }));
  // Defining succeeds, as the linker has not seen the component yet; the types meet only in check
  // and in instantiate, and both refuse.
  ASSERT_TRUE(loaded.linker.define(host));
  auto checked = loaded.linker.check(*loaded.component);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, k_error_link);
  EXPECT_NE(checked.error().message.find("function `platform` has the wrong type"),
            std::string::npos)
      << checked.error().message;
  Store store;
  EXPECT_FALSE(loaded.linker.instantiate(store, *loaded.component));
}

TEST(ComponentLinking, MissingInterfaceFailsToLink) {
  CORVANE_REQUIRE_FIXTURE(bytes, "mismatch.wasm");
  auto loaded = load(bytes);
  auto checked = loaded.linker.check(*loaded.component);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message.find("corvane:test-host/host@1.0.0"), std::string::npos);
}

TEST(ComponentLinking, ParameterNamesDoNotMatter) {
  TypeNames names;
  auto a = parse_func_type("func(input: string) -> result<string, string>", names);
  auto b = parse_func_type("func(other: string) -> result<string, string>", names);
  auto c = parse_func_type("func(input: string) -> string", names);
  ASSERT_TRUE(a && b && c);
  // Types and result decide: `a` and `b` differ only in a parameter's name, `c` in its result.
  EXPECT_TRUE(same_func_type(**a, **b));
  EXPECT_FALSE(same_func_type(**a, **c));
}

TEST(ComponentLinking, LinkerRefusesAnInterfaceDefinedTwice) {
  Linker linker;
  ASSERT_TRUE(linker.define(std::make_shared<HostInterface>("wasi:io/error@0.2.6")));
  EXPECT_FALSE(linker.define(std::make_shared<HostInterface>("wasi:io/error@0.2.6")));
}

TEST(ComponentLinking, OtherMinorReleasesOfAnInterfaceUseTheSameDefinition) {
  Linker linker;
  ASSERT_TRUE(linker.define(std::make_shared<HostInterface>("wasi:io/error@0.2.6")));
  // A definition of 0.2.6 answers for a newer and an older 0.2 release, but not for 0.3.0, since
  // before 1.0 the second number marks incompatible releases.
  EXPECT_TRUE(linker.find("wasi:io/error@0.2.12"));
  EXPECT_TRUE(linker.find("wasi:io/error@0.2.0"));
  EXPECT_FALSE(linker.find("wasi:io/error@0.3.0"));
  EXPECT_FALSE(linker.find("wasi:io/streams@0.2.6"));
}

// A host resource with a per-run table of objects, as host interfaces keep them.
struct Blobs {
  // Keyed by the number the host gives each object, which is what Value::own carries; the guest
  // sees a handle index instead.
  std::map<std::uint32_t, std::string> objects;
  std::uint32_t next = 1;
  // Counts runs of the drop callback only: `consume` erases an object without touching it.
  int dropped = 0;
};

// The callbacks hold blobs by reference, so it has to outlive the interface and the instances
// linked with it.
std::shared_ptr<HostInterface> blob_interface(Blobs& blobs) {
  auto host = std::make_shared<HostInterface>("corvane:test-host/blobs@1.0.0");
  host->add_resource("blob", [&blobs](HostCall&, std::uint32_t rep) {
    blobs.objects.erase(rep);
    ++blobs.dropped;
  });
  using R = base::Result<std::optional<Value>>;
  EXPECT_TRUE(host->add_function("[constructor]blob", "func() -> own<blob>",
                                 [&blobs](HostCall&, std::vector<Value>&) -> R {
                                   auto rep = blobs.next++;
                                   blobs.objects[rep] = "";
                                   return Value::own(rep);
                                 }));
  EXPECT_TRUE(host->add_function("[method]blob.append", "func(self: borrow<blob>, b: u8)",
                                 [&blobs](HostCall&, std::vector<Value>& args) -> R {
                                   // args[0].bits is the number the constructor returned: the
                                   // engine has already turned the guest's handle back into it.
                                   blobs.objects.at(static_cast<std::uint32_t>(args[0].bits))
                                       .push_back(static_cast<char>(args[1].bits));
                                   return std::nullopt;
                                 }));
  EXPECT_TRUE(
      host->add_function("[method]blob.size", "func(self: borrow<blob>) -> u32",
                         [&blobs](HostCall&, std::vector<Value>& args) -> R {
                           return Value::u32(static_cast<std::uint32_t>(
                               blobs.objects.at(static_cast<std::uint32_t>(args[0].bits)).size()));
                         }));
  // An own parameter hands the object over, so the host erases it here; this path does not go
  // through the drop callback and leaves `dropped` as it was.
  EXPECT_TRUE(host->add_function("consume", "func(b: own<blob>) -> u32",
                                 [&blobs](HostCall&, std::vector<Value>& args) -> R {
                                   auto rep = static_cast<std::uint32_t>(args[0].bits);
                                   auto size = blobs.objects.at(rep).size();
                                   blobs.objects.erase(rep);
                                   return Value::u32(static_cast<std::uint32_t>(size));
                                 }));
  return host;
}

TEST(ComponentResources, GuestUsesHostResourceThroughHandles) {
  CORVANE_REQUIRE_FIXTURE(bytes, "resource.wasm");
  auto loaded = load(bytes);
  Blobs blobs;
  ASSERT_TRUE(loaded.linker.define(blob_interface(blobs)));
  Store store;
  auto instance = loaded.linker.instantiate(store, *loaded.component);
  ASSERT_TRUE(instance) << instance.error().message;
  auto result = (*instance)->call("run", {Value::u32(5)});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)->bits, 5u * 1000 + 10);
  EXPECT_EQ(blobs.dropped, 1);  // the kept blob, dropped by the guest
  EXPECT_TRUE(blobs.objects.empty());
}

TEST(ComponentResources, HandleGivenAwayCannotBeUsedAgain) {
  CORVANE_REQUIRE_FIXTURE(bytes, "resource.wasm");
  auto loaded = load(bytes);
  Blobs blobs;
  ASSERT_TRUE(loaded.linker.define(blob_interface(blobs)));
  Store store;
  auto instance = loaded.linker.instantiate(store, *loaded.component);
  ASSERT_TRUE(instance);
  auto result = (*instance)->call("misuse", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, k_error_trap);
  // Giving an own handle away removes it from the guest's table, so using its index again finds
  // nothing.
  EXPECT_EQ(result.error().message, "unknown handle index");
}

TEST(ComponentResources, ResourceOfAnotherInterfaceDoesNotSatisfyTheImport) {
  CORVANE_REQUIRE_FIXTURE(bytes, "resource.wasm");
  auto loaded = load(bytes);
  Blobs blobs;
  auto host = blob_interface(blobs);
  // Same name and shape, but `consume` takes a resource of another identity.
  auto other = std::make_shared<HostInterface>("corvane:test-host/blobs@1.0.0");
  other->add_resource("blob");
  // Shares only its name with the expected resource; types are matched by the ResourceType object,
  // not by the name.
  auto foreign = std::make_shared<ResourceType>();
  foreign->name = "blob";
  for (const auto& f : host->functions()) {
    if (f.name == "consume") {
      // Copied before the change, because f.type is shared with `host`.
      auto type = std::make_shared<FuncType>(*f.type);
      type->params[0].second = ValType::own(foreign);
      other->add_function(f.name, type, f.function);
    } else {
      other->add_function(f.name, f.type, f.function);
    }
  }
  ASSERT_TRUE(loaded.linker.define(other));
  auto checked = loaded.linker.check(*loaded.component);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, k_error_link);
}

TEST(ComponentLimits, LargeOutputsCrossTheBoundary) {
  CORVANE_REQUIRE_FIXTURE(bytes, "limits.wasm");
  auto loaded = load(bytes);
  Store store;
  auto instance = loaded.linker.instantiate(store, *loaded.component);
  ASSERT_TRUE(instance);
  auto result = (*instance)->call("fill", {Value::u32(1024 * 1024)});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)->text.size(), 1024u * 1024);
  EXPECT_EQ((*result)->text.substr(0, 3), "abc");
}

// A kept instance made fresh again between runs: the guest's bump allocator starts over each
// time (so a thousand allocations never grow its memory), and what cannot be put back (a
// memory that grew, a trapped call) makes it refuse.
TEST(InstanceRewind, EachRunStartsFromTheCheckpoint) {
  CORVANE_REQUIRE_FIXTURE(bytes, "limits.wasm");
  auto loaded = load(bytes);
  Store store;
  auto made = loaded.linker.instantiate(store, *loaded.component);
  ASSERT_TRUE(made) << made.error().message;
  Instance& instance = **made;
  EXPECT_FALSE(instance.rewind());  // nothing to go back to yet
  ASSERT_TRUE(instance.checkpoint());
  // Growing by 0 pages answers the current size and changes nothing.
  auto pages = [&instance] {
    auto size = instance.call("grow", {Value::u32(0)});
    EXPECT_TRUE(size) << size.error().message;
    return size ? static_cast<std::int32_t>((*size)->bits) : -1;
  };
  const std::int32_t at_start = pages();
  for (int run = 0; run < 1000; ++run) {
    // Rewinding comes before each run, so the effects of the last run remain and need the extra
    // rewind below before the size is read.
    ASSERT_TRUE(instance.rewind()) << "run " << run;
    auto filled = instance.call("fill", {Value::u32(1024)});
    ASSERT_TRUE(filled) << filled.error().message;
    EXPECT_EQ((*filled)->text.size(), 1024u);
  }
  ASSERT_TRUE(instance.rewind());
  EXPECT_EQ(pages(), at_start);

  // Without the rewinds the same allocations grow the memory: the state was really put back.
  for (int run = 0; run < 1000; ++run) ASSERT_TRUE(instance.call("fill", {Value::u32(1024)}));
  EXPECT_GT(pages(), at_start);
  EXPECT_FALSE(instance.rewind());  // grown: refused

  // Fuel belongs to the store, so a separate one keeps the small budget away from the first
  // instance.
  Store second_store;
  store.set_fuel(std::nullopt);
  second_store.set_fuel(100'000);
  auto second = loaded.linker.instantiate(second_store, *loaded.component);
  ASSERT_TRUE(second);
  // Taken before the trap, so the refusal below is due to the trap and not to a missing
  // checkpoint.
  ASSERT_TRUE((*second)->checkpoint());
  ASSERT_FALSE((*second)->call("spin", {}));
  EXPECT_FALSE((*second)->rewind());  // trapped: refused
}

}  // namespace limits_test
}  // namespace corvane::platform::wasm
