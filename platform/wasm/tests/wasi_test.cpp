/*
 * Exercises the WASI host functions that a linker gains from add_wasi_to_linker, both through a
 * compiled guest and by direct calls. The guest tests compile a fixture, instantiate it in a store
 * with fuel and a deadline, and compare what its exports return. The direct tests look a function
 * up by interface and name and run it against a HostCall made for a store. Objects a guest would
 * hold are numbered per store, so a handle from one call is lent to a later call on that same
 * store. The deadline and the hooks are also set on the store, while the definitions come from the
 * linker.
 */
#include "corvane/platform/wasm/wasi.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixture_support.hpp"

namespace corvane::platform::wasm {
namespace wasi_test {

using namespace std::chrono_literals;

// Members are destroyed in reverse order, so the instance goes first, while the store, linker and
// component it was made from still exist. Keep the instance last.
struct WasiGuest {
  std::shared_ptr<const Component> component;
  Linker linker;
  Store store;
  std::unique_ptr<Instance> instance;
};

// Problems are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. If instantiation fails, the guest comes back with a null instance, so callers assert on
// it before calling an export.
std::unique_ptr<WasiGuest> start(const std::vector<std::uint8_t>& bytes) {
  // Held on the heap so that the store and linker keep their addresses when the guest is handed to
  // the caller.
  auto guest = std::make_unique<WasiGuest>();
  auto component = Component::compile(bytes);
  EXPECT_TRUE(component) << component.error().message;
  guest->component = *component;
  auto added = add_wasi_to_linker(guest->linker);
  EXPECT_TRUE(added) << added.error().message;
  guest->store.set_fuel(50'000'000);
  // The deadline is a point in time, not an allowance per call: instantiation and the later calls
  // share these five seconds until a test sets another one.
  guest->store.set_deadline(Store::Clock::now() + 5s);
  auto instance = guest->linker.instantiate(guest->store, *guest->component);
  EXPECT_TRUE(instance) << instance.error().message;
  if (instance) guest->instance = std::move(*instance);
  return guest;
}

TEST(WasiHost, DefinesEveryInterfaceOnce) {
  Linker linker;
  ASSERT_TRUE(add_wasi_to_linker(linker));
  // The loop below would pass on an empty or shortened list; the fixed count makes a lost or added
  // interface show.
  EXPECT_EQ(wasi_interface_names().size(), 27u);
  for (const auto& name : wasi_interface_names()) EXPECT_TRUE(linker.find(name)) << name;
  // Adding them again to the same linker is refused.
  EXPECT_FALSE(add_wasi_to_linker(linker));
}

TEST(WasiHost, UnstableFunctionsAreNotDefined) {
  Linker linker;
  ASSERT_TRUE(add_wasi_to_linker(linker));
  // The interface itself must be there, since the lookup result is dereferenced at once; only the
  // function may be absent. The check for "exit" shows that the same interface still offers its
  // other function.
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
  // Replaces the deadline from start, and is set after the short nap so that nap uses up none of
  // the 300 ms.
  guest->store.set_deadline(Store::Clock::now() + 300ms);
  auto begin = Store::Clock::now();
  auto long_nap = guest->instance->call("nap", {Value::u32(60'000)});
  ASSERT_FALSE(long_nap);
  // The text tells an interruption by the deadline from other ways the call could fail.
  EXPECT_EQ(long_nap.error().message, "wasm trap: interrupt");
  // A loose bound: the call should end near 300 ms, and the rest is room for a slow machine.
  EXPECT_LT(Store::Clock::now() - begin, 5s);
}

TEST(WasiHost, ExitEndsTheCallWhateverTheStatus) {
  CORVANE_REQUIRE_FIXTURE(bytes, "wasi.wasm");
  // Each status gets a new guest, because the call ends in a trap. Status 0 is included to show
  // that even a successful exit comes back as an error and not as a result.
  for (int code : {0, 3}) {
    auto guest = start(bytes);
    ASSERT_TRUE(guest->instance);
    auto result = guest->instance->call("quit", {Value::s32(code)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, k_error_trap);
    // The trap code alone would also fit other traps, so the message has to mention the exit.
    EXPECT_NE(result.error().message.find("exit"), std::string::npos);
  }
}

}  // namespace wasi_test
}  // namespace corvane::platform::wasm

namespace corvane::platform::wasm {
namespace wasi_test {

// Calls a WASI host function directly, as a guest's lowered import would.
class WasiCalls : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running with an unfilled linker.
  void SetUp() override { ASSERT_TRUE(add_wasi_to_linker(linker_)); }

  // Expects success: a missing function or a failed call marks the test as failed and yields an
  // empty Value. A function without a result yields the same empty Value, without a failure. The
  // interface must be defined, and tests that expect a refusal call the definition themselves.
  Value call(std::string_view iface, std::string_view fn, std::vector<Value> args = {}) {
    auto* def = linker_.find(iface)->function(fn);
    EXPECT_TRUE(def) << iface << " " << fn;
    if (!def) return Value{};
    // The HostCall lasts for one call, but it refers to the fixture's store, so handles returned
    // here stay usable in the next call.
    HostCall host{store_};
    auto result = def->function(host, args);
    EXPECT_TRUE(result) << result.error().message;
    // Two layers are unwrapped: whether the call succeeded, then whether it returned a value at
    // all.
    return result && *result ? **result : Value{};
  }

  Linker linker_;
  Store store_;
};

TEST_F(WasiCalls, ContextGrantsNothing) {
  EXPECT_TRUE(call("wasi:filesystem/preopens@0.2.6", "get-directories").items.empty());
  EXPECT_TRUE(call("wasi:cli/environment@0.2.6", "get-environment").items.empty());
  EXPECT_TRUE(call("wasi:cli/environment@0.2.6", "get-arguments").items.empty());
  EXPECT_EQ(call("wasi:cli/environment@0.2.6", "initial-cwd"), Value::none());
  for (auto [iface, fn] : {std::pair{"wasi:cli/terminal-stdin@0.2.6", "get-terminal-stdin"},
                           std::pair{"wasi:cli/terminal-stdout@0.2.6", "get-terminal-stdout"},
                           std::pair{"wasi:cli/terminal-stderr@0.2.6", "get-terminal-stderr"}})
    EXPECT_EQ(call(iface, fn), Value::none()) << fn;
}

TEST_F(WasiCalls, StandardStreamsHaveNoInputAndSwallowOutput) {
  // The returned handle's number is in bits; it is passed back as a borrow to name the stream in
  // the read.
  auto in = call("wasi:cli/stdin@0.2.6", "get-stdin");
  auto read = call("wasi:io/streams@0.2.6", "[method]input-stream.read",
                   {Value::borrow(static_cast<std::uint32_t>(in.bits)), Value::u64(100)});
  EXPECT_EQ(read, Value::err(Value::variant(1)));  // closed
  auto out = call("wasi:cli/stdout@0.2.6", "get-stdout");
  auto written =
      call("wasi:io/streams@0.2.6", "[method]output-stream.blocking-write-and-flush",
           {Value::borrow(static_cast<std::uint32_t>(out.bits)), Value::bytes("to nobody")});
  EXPECT_EQ(written, Value::ok());
}

TEST_F(WasiCalls, SocketsRefuseEveryAddressAndNamesNeverResolve) {
  auto network = call("wasi:sockets/instance-network@0.2.6", "instance-network");
  // Creating a socket succeeds; the refusal comes only when the guest tries to connect or bind it.
  auto tcp =
      call("wasi:sockets/tcp-create-socket@0.2.6", "create-tcp-socket", {Value::enumeration(0)});
  // Fatal, because the socket's handle is read from the payload of the ok case next.
  ASSERT_EQ(tcp.bits, 0u);  // ok
  auto socket = static_cast<std::uint32_t>(tcp.payload()->bits);
  auto loopback = Value::variant(
      0, Value::record({Value::u16(80),
                        Value::tuple({Value::u8(127), Value::u8(0), Value::u8(0), Value::u8(1)})}));
  auto refused = Value::err(Value::enumeration(1));  // access-denied
  EXPECT_EQ(call("wasi:sockets/tcp@0.2.6", "[method]tcp-socket.start-connect",
                 {Value::borrow(socket), Value::borrow(static_cast<std::uint32_t>(network.bits)),
                  loopback}),
            refused);
  EXPECT_EQ(call("wasi:sockets/tcp@0.2.6", "[method]tcp-socket.start-bind",
                 {Value::borrow(socket), Value::borrow(static_cast<std::uint32_t>(network.bits)),
                  loopback}),
            refused);
  auto udp =
      call("wasi:sockets/udp-create-socket@0.2.6", "create-udp-socket", {Value::enumeration(0)});
  ASSERT_EQ(udp.bits, 0u);
  EXPECT_EQ(call("wasi:sockets/udp@0.2.6", "[method]udp-socket.start-bind",
                 {Value::borrow(static_cast<std::uint32_t>(udp.payload()->bits)),
                  Value::borrow(static_cast<std::uint32_t>(network.bits)), loopback}),
            refused);
  auto lookup =
      call("wasi:sockets/ip-name-lookup@0.2.6", "resolve-addresses",
           {Value::borrow(static_cast<std::uint32_t>(network.bits)), Value::string("localhost")});
  EXPECT_EQ(lookup.bits, 1u);  // err
}

TEST_F(WasiCalls, RandomRequestsAreBounded) {
  EXPECT_EQ(call("wasi:random/random@0.2.6", "get-random-bytes", {Value::u64(64)}).text.size(),
            64u);
  // Called without the fixture's helper, which would report the expected refusal as a failure.
  auto* def = linker_.find("wasi:random/random@0.2.6")->function("get-random-bytes");
  HostCall host{store_};
  // 2^40 is 1,099,511,627,776 bytes, a request to be refused rather than filled. The ull suffix
  // matters, as shifting a 32-bit int by 40 is undefined.
  std::vector<Value> huge{Value::u64(1ull << 40)};
  EXPECT_FALSE(def->function(host, huge));
}

// Only the clocks' readings and chance make a run depend on more than its input.
TEST(WasiHooks, TellWhenTheGuestTakesTimeOrChance) {
  struct Case {
    const char* iface;
    const char* fn;
    std::vector<Value> args;
    bool outside;
  };
  // Resolution is expected to stay silent although it sits beside now in the same interfaces,
  // while subscribing to a timer counts as taking time. The insecure random functions count as
  // chance like the others.
  const std::vector<Case> cases = {
      {"wasi:clocks/wall-clock@0.2.6", "now", {}, true},
      {"wasi:clocks/wall-clock@0.2.6", "resolution", {}, false},
      {"wasi:clocks/monotonic-clock@0.2.6", "now", {}, true},
      {"wasi:clocks/monotonic-clock@0.2.6", "resolution", {}, false},
      {"wasi:clocks/monotonic-clock@0.2.6", "subscribe-duration", {Value::u64(1)}, true},
      {"wasi:clocks/monotonic-clock@0.2.6", "subscribe-instant", {Value::u64(1)}, true},
      {"wasi:random/random@0.2.6", "get-random-bytes", {Value::u64(4)}, true},
      {"wasi:random/random@0.2.6", "get-random-u64", {}, true},
      {"wasi:random/insecure@0.2.6", "get-insecure-random-bytes", {Value::u64(4)}, true},
      {"wasi:random/insecure@0.2.6", "get-insecure-random-u64", {}, true},
      {"wasi:random/insecure-seed@0.2.6", "insecure-seed", {}, true},
      {"wasi:cli/environment@0.2.6", "get-environment", {}, false},
      {"wasi:cli/stdin@0.2.6", "get-stdin", {}, false},
      {"wasi:filesystem/preopens@0.2.6", "get-directories", {}, false},
  };
  // A new linker, store and counter for each case keep one case's calls from showing up in the
  // next.
  for (const Case& c : cases) {
    int told = 0;
    Linker linker;
    ASSERT_TRUE(add_wasi_to_linker(linker));
    Store store;
    // The hook holds a reference to told, which is declared before the store and so outlives it.
    set_wasi_hooks(store, {[&told] { ++told; }});
    HostCall host{store};
    std::vector<Value> args = c.args;
    ASSERT_TRUE(linker.find(c.iface)->function(c.fn)->function(host, args)) << c.fn;
    // Only whether the hook ran is compared, so a function may report more than once.
    EXPECT_EQ(told > 0, c.outside) << c.iface << " " << c.fn;
  }
}

// The definitions are shared by every linker; what one run's guest holds stays in its store.
TEST(WasiHost, EachStoreKeepsItsOwnObjectsAndHooks) {
  Linker first_linker, second_linker;
  ASSERT_TRUE(add_wasi_to_linker(first_linker));
  ASSERT_TRUE(add_wasi_to_linker(second_linker));
  EXPECT_EQ(first_linker.find("wasi:io/poll@0.2.6"), second_linker.find("wasi:io/poll@0.2.6"));

  Store first, second;
  int first_told = 0, second_told = 0;
  set_wasi_hooks(first, {[&first_told] { ++first_told; }});
  set_wasi_hooks(second, {[&second_told] { ++second_told; }});
  // Every call goes through first_linker, so the store passed in is the only thing that separates
  // the two runs.
  auto run = [&](Store& store, std::string_view iface, std::string_view fn,
                 std::vector<Value> args) {
    HostCall host{store};
    auto result = first_linker.find(iface)->function(fn)->function(host, args);
    EXPECT_TRUE(result) << result.error().message;
    return result && *result ? **result : Value{};
  };
  auto ready = [&](Store& store, std::uint32_t rep) {
    return run(store, "wasi:io/poll@0.2.6", "[method]pollable.ready", {Value::borrow(rep)});
  };

  // 3600 times 1'000'000'000 ns is one hour, so the timer cannot come due during the test. The ull
  // keeps the product from overflowing an int.
  const auto timer =
      static_cast<std::uint32_t>(run(first, "wasi:clocks/monotonic-clock@0.2.6",
                                     "subscribe-duration", {Value::u64(3600ull * 1'000'000'000)})
                                     .bits);
  EXPECT_EQ(first_told, 1);
  EXPECT_EQ(second_told, 0);
  EXPECT_EQ(ready(first, timer), Value::boolean(false));
  // The other store has no such pollable (an unknown one counts as ready) and numbers its own
  // objects from the start.
  EXPECT_EQ(ready(second, timer), Value::boolean(true));
  // Each store has handed out one object so far, so the numbers match. The order matters: the
  // check above needs this number still unused in the second store.
  EXPECT_EQ(run(second, "wasi:cli/stdin@0.2.6", "get-stdin", {}).bits, timer);
  EXPECT_EQ(second_told, 0);

  // Dropping that handle in the other store leaves the first store's timer alone.
  auto pollable = first_linker.find("wasi:io/poll@0.2.6")->resource("pollable");
  ASSERT_TRUE(pollable && pollable->destructor);
  HostCall in_second{second};
  // The same number is passed, but the HostCall names the second store, so only that store's
  // object may go.
  pollable->destructor(in_second, timer);
  EXPECT_EQ(ready(first, timer), Value::boolean(false));
  HostCall in_first{first};
  pollable->destructor(in_first, timer);
  // Ready now because the handle is unknown after the drop, not because the hour has passed.
  EXPECT_EQ(ready(first, timer), Value::boolean(true));
}

TEST(WasiHost, GuestsRunOnSeveralThreadsAtOnce) {
  CORVANE_REQUIRE_FIXTURE(bytes, "wasi.wasm");
  // Compiled once and shared by the threads; each run makes its own linker, store and instance.
  auto component = Component::compile(bytes);
  ASSERT_TRUE(component) << component.error().message;
  constexpr int k_threads = 4, k_runs = 5;
  // Sized before the threads start, so each thread appends only to its own inner vector and no
  // lock is needed. Resizing the outer vector while they run would break that.
  std::vector<std::vector<std::string>> seen(k_threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds because the threads are joined before those locals go.
    threads.emplace_back([&, t] {
      for (int i = 0; i < k_runs; ++i) {
        Linker linker;
        if (!add_wasi_to_linker(linker)) return;
        Store store;
        store.set_fuel(50'000'000);
        store.set_deadline(Store::Clock::now() + 20s);
        auto instance = linker.instantiate(store, **component);
        if (!instance) return;
        auto result = (*instance)->call("probe", {});
        // A failed call leaves a text that cannot match the expected one, so the comparison after
        // the join reports it.
        seen[t].push_back(result && *result ? (*result)->text : std::string("failed"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& results : seen) {
    // A thread that gave up early has fewer than five results, so its silent return is caught
    // here.
    ASSERT_EQ(results.size(), static_cast<std::size_t>(k_runs));
    for (const auto& text : results)
      EXPECT_EQ(text, "wall=1 entropy=0 random=1 env=0 printed=21 file=none mono=1");
  }
}

TEST_F(WasiCalls, TheInsecureSeedStaysForTheRun) {
  auto first = call("wasi:random/insecure-seed@0.2.6", "insecure-seed");
  EXPECT_EQ(call("wasi:random/insecure-seed@0.2.6", "insecure-seed"), first);
  // Guards against a constant generator; two even 64-bit draws would agree by chance about once in
  // 2^64.
  EXPECT_NE(call("wasi:random/insecure@0.2.6", "get-insecure-random-u64"),
            call("wasi:random/insecure@0.2.6", "get-insecure-random-u64"));
}

TEST_F(WasiCalls, PollWaitsForTimersButNotPastTheDeadline) {
  auto soon =
      call("wasi:clocks/monotonic-clock@0.2.6", "subscribe-duration", {Value::u64(10'000'000)});
  auto later = call("wasi:clocks/monotonic-clock@0.2.6", "subscribe-duration",
                    {Value::u64(3600ull * 1'000'000'000)});
  // The one-hour timer is listed first and the 10 ms timer second, so the answer is index 1. Poll
  // returns positions in the list, not handles.
  auto ready = call("wasi:io/poll@0.2.6", "poll",
                    {Value::list({Value::borrow(static_cast<std::uint32_t>(later.bits)),
                                  Value::borrow(static_cast<std::uint32_t>(soon.bits))})});
  EXPECT_EQ(ready, Value::list({Value::u32(1)}));
  // Set only after the first poll, which has to end by its timer. The second poll waits on the
  // one-hour timer alone, so it can end in time only by failing at this deadline.
  store_.set_deadline(Store::Clock::now() + std::chrono::milliseconds(100));
  auto* poll = linker_.find("wasi:io/poll@0.2.6")->function("poll");
  HostCall host{store_};
  std::vector<Value> only_later{
      Value::list({Value::borrow(static_cast<std::uint32_t>(later.bits))})};
  auto begin = Store::Clock::now();
  EXPECT_FALSE(poll->function(host, only_later));
  EXPECT_LT(Store::Clock::now() - begin, std::chrono::seconds(5));
}

}  // namespace wasi_test
}  // namespace corvane::platform::wasm
