// The WASI 0.2 host: every interface of the 0.2.6 release with its exact types, against a
// context that grants nothing but clocks and random numbers.
#include <fmt/format.h>
#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <type_traits>
#include <unordered_map>

#include "corvane/platform/wasm/wasi.hpp"

namespace corvane::platform::wasm {

namespace {

using Clock = std::chrono::steady_clock;
using R = base::Result<std::optional<Value>>;

// The largest buffer a guest may ask the host to produce in one call.
constexpr std::uint64_t k_max_host_buffer = 16ull * 1024 * 1024;
// What an output stream accepts before the guest must call check-write again.
constexpr std::uint64_t k_write_budget = 1024 * 1024;

// An error in the outer Result, which fails the host call itself. Value::err is different: an
// ordinary value that the guest receives as the function's result.
R trap(std::string message) { return std::unexpected(base::Error{"wasi", std::move(message)}); }
// Success without a value, for functions whose signature has no result.
R nothing() { return std::optional<Value>(); }

// The objects a run's guest holds handles to, by representation.
struct Object {
  enum class Kind { pollable, input_stream, output_stream, error, network, tcp, udp, other };
  Kind kind = Kind::other;
  std::optional<Clock::time_point> ready_at;  // pollables: none means ready now
  // The index in the ip-address-family enum as the guest passed it: 0 for ipv4, 1 for ipv6.
  std::uint32_t family = 0;                   // sockets
  std::string text;                           // errors
};

std::string random_bytes(std::uint64_t len);

// Eight bytes from the system's random source, copied rather than cast because a string's buffer
// need not be aligned for a 64-bit integer.
std::uint64_t random_u64() {
  auto bytes = random_bytes(8);
  std::uint64_t v;
  std::memcpy(&v, bytes.data(), 8);
  return v;
}

// The state of one run: the objects behind its handles, its pseudo-random source and its hook. It
// lives in the store, which lets the interface definitions be shared between runs.
struct Context {
  std::unordered_map<std::uint32_t, Object> objects;
  // Numbers count up from 1 and a dropped one is not handed out again at once, so a leftover
  // number does not soon name a newer object.
  std::uint32_t next = 1;
  // Called each time the guest obtains outside information; may be empty, in which case nothing is
  // reported.
  std::function<void()> outside;
  // Seeded on first use: most runs never ask, and seeding costs more than a short run.
  std::optional<std::mt19937_64> insecure_source;
  // Drawn once and then kept, so repeated calls of insecure-seed in one run return the same pair.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> seed_value;

  // The guest learns something that does not follow from its input: the time, or chance.
  void note_outside() {
    if (outside) outside();
  }
  // Reports on every use, not just the first: each number drawn is chance the guest could not have
  // derived from its input.
  std::mt19937_64& insecure() {
    note_outside();
    if (!insecure_source) insecure_source.emplace(random_u64());
    return *insecure_source;
  }
  std::pair<std::uint64_t, std::uint64_t> seed() {
    note_outside();
    if (!seed_value) seed_value.emplace(random_u64(), random_u64());
    return *seed_value;
  }

  // Stores the object and returns its representation, the number that a handle given to the guest
  // carries.
  std::uint32_t add(Object object) {
    auto rep = next++;
    objects.emplace(rep, std::move(object));
    return rep;
  }
  // Dropping an unknown number does nothing.
  void drop(std::uint32_t rep) { objects.erase(rep); }
  // Null when no object has this number, so callers test before reading. The pointer refers into
  // the map and must not be kept past a drop of that object.
  Object* get(std::uint32_t rep) {
    auto it = objects.find(rep);
    return it == objects.end() ? nullptr : &it->second;
  }
  // Creates a new pollable object and an owned handle to it. Without a time it is ready from the
  // start.
  Value pollable(std::optional<Clock::time_point> at = std::nullopt) {
    return Value::own(add(Object{Object::Kind::pollable, at, 0, {}}));
  }
};

// The key of a store's WASI context.
constexpr char k_context_key = 0;

// The run's context, made when the store's guest first needs it.
Context& context_of(Store& store) {
  // `state` is a reference to the store's slot, so assigning to it keeps the new context in the
  // store. The slot has no type of its own, and the cast is right because this function alone
  // fills it under this key.
  auto& state = store.host_state(&k_context_key);
  if (!state) state = std::make_shared<Context>();
  return *static_cast<Context*>(state.get());
}

// Nanoseconds on the steady clock, which does not jump when the system time is changed. The
// guest's instants use this same scale.
std::uint64_t monotonic_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

// Turns a guest's instant back into a time point, taking the number as ticks of the clock, which
// therefore has to count in nanoseconds. The guest may pass any 64-bit number, and a large one
// would turn negative in the signed tick count and look long past. Clamping to half the maximum
// keeps it in the far future, with room left for further arithmetic.
Clock::time_point from_monotonic(std::uint64_t ns) {
  auto max = static_cast<std::uint64_t>(Clock::duration::max().count());
  return Clock::time_point(Clock::duration(static_cast<Clock::rep>(std::min(ns, max / 2))));
}

// Pollables one poll may wait on: the list is scanned on every wake-up.
constexpr std::size_t k_max_pollables = 4096;

// A missing object counts as ready, so waiting on it returns instead of blocking. A pollable with
// a time becomes ready once the clock reaches it and stays so.
bool pollable_ready(const Object* object) {
  return !object || !object->ready_at || Clock::now() >= *object->ready_at;
}

// Waits for a pollable, but never past the run's deadline: a run that would wait longer fails
// like a guest that ran out of time.
base::Result<void> wait_for(HostCall& call, const Object* object) {
  if (pollable_ready(object)) return {};
  // ready_at can be read here because an object without one was ready above. A false return means
  // that the wait was ended before the time came.
  if (!call.store.wait_until(*object->ready_at))
    return base::make_error("wasi", "wasm trap: interrupt");
  return {};
}

// Repeats until the buffer is full, since getrandom may deliver fewer bytes than asked for or be
// interrupted by a signal. A length of 0 returns an empty string without a system call.
std::string random_bytes(std::uint64_t len) {
  std::string out(len, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    auto got = getrandom(out.data() + done, out.size() - done, 0);
    if (got > 0) done += static_cast<std::size_t>(got);
  }
  return out;
}

ValTypePtr prim(TypeKind k) { return ValType::primitive(k); }

// Collects the types, resources and functions of one interface. Errors are gathered rather than
// returned, so that definitions can be chained; done passes them on together. Types and resources
// are registered before the functions whose signatures name them.
class Builder {
 public:
  explicit Builder(std::string name) : iface_(std::make_shared<HostInterface>(std::move(name))) {}

  // Returns the builder so that several types can be declared in one chain.
  Builder& type(std::string name, ValTypePtr t) {
    iface_->add_type(std::move(name), std::move(t));
    return *this;
  }
  ValTypePtr parse(std::string_view text) {
    auto t = parse_type(text, iface_->names());
    if (!t) failures_.push_back(t.error().message);
    return t ? *t : prim(TypeKind::bool_);
  }
  // `f` is a host function, or one that also takes the run's context.
  template <class F>
  Builder& fn(std::string name, std::string_view sig, F f) {
    HostFunction function;
    // Chosen at compile time by the parameters `f` accepts. Functions that need no state are
    // stored as they are and do not cause a context to be made.
    if constexpr (std::is_invocable_v<F&, Context*, HostCall&, std::vector<Value>&>) {
      function = [f = std::move(f)](HostCall& call, std::vector<Value>& a) -> R {
        // The context is looked up at each call from the calling store. Capturing one here would
        // tie the shared definition to a single run.
        return f(&context_of(call.store), call, a);
      };
    } else {
      function = std::move(f);
    }
    // A refused definition is noted and building goes on; add_wasi_to_linker later turns it into
    // an error.
    if (auto added = iface_->add_function(std::move(name), sig, std::move(function)); !added)
      failures_.push_back(added.error().message);
    return *this;
  }
  // Declares a resource whose destructor removes the object from the context of the store it is
  // called for. The returned pointer is the identity of the resource: other interfaces must be
  // given this one through `use`, because a second resource of the same name would be a different
  // type.
  ResourceTypePtr resource(std::string name) {
    return iface_->add_resource(std::move(name), [](HostCall& call, std::uint32_t rep) {
      context_of(call.store).drop(rep);
    });
  }
  // Makes a resource owned by another interface known here under a name, so that signatures can
  // mention it.
  void use(std::string name, ResourceTypePtr r) {
    iface_->use_resource(std::move(name), std::move(r));
  }
  // Adds this builder's failures to the common list and shares the finished interface.
  std::shared_ptr<HostInterface> done(std::vector<std::string>& failures) {
    failures.insert(failures.end(), failures_.begin(), failures_.end());
    return iface_;
  }
  HostInterface& iface() { return *iface_; }

 private:
  std::shared_ptr<HostInterface> iface_;
  std::vector<std::string> failures_;
};

// The interfaces offered to a linker, in the order they are defined there. Each entry needs a
// definition under exactly the same name in build_definitions, since the lookup by name throws
// when there is none.
const char* const k_names[] = {
    "wasi:clocks/wall-clock@0.2.6",
    "wasi:clocks/monotonic-clock@0.2.6",
    "wasi:filesystem/preopens@0.2.6",
    "wasi:random/random@0.2.6",
    "wasi:random/insecure@0.2.6",
    "wasi:random/insecure-seed@0.2.6",
    "wasi:cli/exit@0.2.6",
    "wasi:cli/environment@0.2.6",
    "wasi:cli/stdin@0.2.6",
    "wasi:cli/stdout@0.2.6",
    "wasi:cli/stderr@0.2.6",
    "wasi:cli/terminal-input@0.2.6",
    "wasi:cli/terminal-output@0.2.6",
    "wasi:cli/terminal-stdin@0.2.6",
    "wasi:cli/terminal-stdout@0.2.6",
    "wasi:cli/terminal-stderr@0.2.6",
    "wasi:sockets/tcp-create-socket@0.2.6",
    "wasi:sockets/udp-create-socket@0.2.6",
    "wasi:sockets/instance-network@0.2.6",
    "wasi:sockets/network@0.2.6",
    "wasi:sockets/ip-name-lookup@0.2.6",
    "wasi:io/error@0.2.6",
    "wasi:io/poll@0.2.6",
    "wasi:io/streams@0.2.6",
    "wasi:filesystem/types@0.2.6",
    "wasi:sockets/tcp@0.2.6",
    "wasi:sockets/udp@0.2.6",
};

// Network error codes, by their index in the enum.
enum NetError : std::uint32_t {
  // These numbers must agree with the positions in the `net_error` list in build_definitions:
  // "invalid-state" is the tenth case there and so has index 9. Inserting a case in that list
  // shifts the ones after it.
  net_unknown = 0,
  net_access_denied = 1,
  net_not_supported = 2,
  net_invalid_argument = 3,
  net_invalid_state = 9,
  net_not_in_progress = 7,
  net_permanent_resolver_failure = 20,
};

// The error case of a result whose error type is the network error-code enum. The call succeeds,
// and the guest can handle the refusal.
R net_err(std::uint32_t code) { return Value::err(Value::enumeration(code)); }

}  // namespace

const std::vector<std::string>& wasi_interface_names() {
  // Built at the first call and then shared; the returned reference stays valid for the rest of
  // the program.
  static const std::vector<std::string> names(std::begin(k_names), std::end(k_names));
  return names;
}

namespace {

// Every interface, built once: their functions keep nothing of a run, which finds its own
// objects in its store.
struct Definitions {
  std::map<std::string, std::shared_ptr<const HostInterface>> built;
  // Messages of definitions that were refused; empty when all of them fit together.
  std::vector<std::string> failures;
};

// The order follows the resources: an interface that creates a resource comes before those that
// borrow it, so io comes first, then clocks, random, cli, filesystem and sockets. Host functions
// here outlive this call, so whatever they capture is captured by value.
Definitions build_definitions() {
  Definitions out;
  auto& failures = out.failures;
  auto& built = out.built;
  // Files the finished interface under its own name. It is called after the last definition on a
  // builder, as it also collects the failures noted up to then.
  auto keep = [&](Builder& b) { built[b.iface().name()] = b.done(failures); };

  // wasi:io
  Builder error("wasi:io/error@0.2.6");
  auto error_r = error.resource("error");
  error.fn("[method]error.to-debug-string", "func(self: borrow<error>) -> string",
           [](Context* cx, HostCall&, std::vector<Value>& a) -> R {
             // The first argument of a method is the handle `self`, and its bits hold the
             // representation under which the object was stored. A number without an object gives
             // a general text instead of a failure.
             auto* o = cx->get(static_cast<std::uint32_t>(a[0].bits));
             return Value::string(o ? o->text : std::string("error"));
           });
  keep(error);

  Builder poll("wasi:io/poll@0.2.6");
  auto pollable_r = poll.resource("pollable");
  poll.fn("[method]pollable.ready", "func(self: borrow<pollable>) -> bool",
          [](Context* cx, HostCall&, std::vector<Value>& a) -> R {
            return Value::boolean(pollable_ready(cx->get(static_cast<std::uint32_t>(a[0].bits))));
          });
  poll.fn("[method]pollable.block", "func(self: borrow<pollable>)",
          [](Context* cx, HostCall& call, std::vector<Value>& a) -> R {
            // Returns at once for a pollable that is ready. An interrupted wait leaves through the
            // macro and fails the call.
            CORVANE_TRY(wait_for(call, cx->get(static_cast<std::uint32_t>(a[0].bits))));
            return nothing();
          });
  poll.fn("poll", "func(in: list<borrow<pollable>>) -> list<u32>",
          [](Context* cx, HostCall& call, std::vector<Value>& a) -> R {
            const auto& list = a[0].items;
            // With an empty list there would be no time to wait for, and `earliest` below would
            // have no value.
            if (list.empty()) return trap("poll needs at least one pollable");
            if (list.size() > k_max_pollables) return trap("too many pollables");
            for (;;) {
              // Checked on each round, so an interrupted run ends here even when a pollable has
              // become ready.
              if (call.store.interrupted()) return trap("wasm trap: interrupt");
              std::vector<Value> ready;
              std::optional<Clock::time_point> earliest;
              // One pass gathers the indexes of all ready pollables and the nearest time among the
              // others. With pollables due in 5 ms and 20 ms and none ready, the wait is for the
              // one due in 5 ms, and the next pass reports its index.
              for (std::size_t i = 0; i < list.size(); ++i) {
                auto* o = cx->get(static_cast<std::uint32_t>(list[i].bits));
                if (pollable_ready(o))
                  ready.push_back(Value::u32(static_cast<std::uint32_t>(i)));
                else if (!earliest || *o->ready_at < *earliest)
                  earliest = o->ready_at;
              }
              if (!ready.empty()) return Value::list(std::move(ready));
              // Nothing was ready, so every object had a time and `earliest` is set. After the
              // wait the whole list is checked again, since several may have come due together.
              if (!call.store.wait_until(*earliest)) return trap("wasm trap: interrupt");
            }
          });
  keep(poll);

  Builder streams("wasi:io/streams@0.2.6");
  // Stream errors and pollables are the resources made above, which lets the io/error and io/poll
  // methods take the handles that streams give out.
  streams.use("error", error_r);
  streams.use("pollable", pollable_r);
  // Case 0 carries an error handle and case 1 has no payload. `closed` below refers to case 1 by
  // its index, so the order matters.
  streams.type("stream-error", ValType::variant({{"last-operation-failed", ValType::own(error_r)},
                                                 {"closed", nullptr}}));
  auto input_r = streams.resource("input-stream");
  auto output_r = streams.resource("output-stream");
  // Input streams hold no data: reading and skipping report the stream as closed, which a guest
  // sees as the end of input.
  auto closed = [] { return Value::err(Value::variant(1)); };
  auto closed_fn = [closed](HostCall&, std::vector<Value>&) -> R { return closed(); };
  // Streams and sockets have no waiting to do here, so the pollable has no time and is ready
  // immediately. Each call creates its own object, which goes away with its handle.
  auto subscribe_ready = [](Context* cx, HostCall&, std::vector<Value>&) -> R {
    return cx->pollable();
  };
  // The blocking variants share the functions of the plain ones, because there is nothing to block
  // on.
  for (const char* m : {"read", "blocking-read"})
    streams.fn(fmt::format("[method]input-stream.{}", m),
               "func(self: borrow<input-stream>, len: u64) -> result<list<u8>, stream-error>",
               closed_fn);
  for (const char* m : {"skip", "blocking-skip"})
    streams.fn(fmt::format("[method]input-stream.{}", m),
               "func(self: borrow<input-stream>, len: u64) -> result<u64, stream-error>",
               closed_fn);
  streams.fn("[method]input-stream.subscribe", "func(self: borrow<input-stream>) -> own<pollable>",
             subscribe_ready);
  // The answer is the same on each call: nothing is buffered, so no space is ever used up.
  streams.fn(
      "[method]output-stream.check-write",
      "func(self: borrow<output-stream>) -> result<u64, stream-error>",
      [](HostCall&, std::vector<Value>&) -> R { return Value::ok(Value::u64(k_write_budget)); });
  // Reports success without looking at the arguments, so output is discarded. A guest that prints
  // runs on as if the text had been written.
  auto accept = [](HostCall&, std::vector<Value>&) -> R { return Value::ok(); };
  for (const char* m : {"write", "blocking-write-and-flush"})
    streams.fn(fmt::format("[method]output-stream.{}", m),
               "func(self: borrow<output-stream>, contents: list<u8>) -> result<_, stream-error>",
               accept);
  for (const char* m : {"flush", "blocking-flush"})
    streams.fn(fmt::format("[method]output-stream.{}", m),
               "func(self: borrow<output-stream>) -> result<_, stream-error>", accept);
  streams.fn("[method]output-stream.subscribe",
             "func(self: borrow<output-stream>) -> own<pollable>", subscribe_ready);
  for (const char* m : {"write-zeroes", "blocking-write-zeroes-and-flush"})
    streams.fn(fmt::format("[method]output-stream.{}", m),
               "func(self: borrow<output-stream>, len: u64) -> result<_, stream-error>", accept);
  // Splicing reads from an input stream, and as those are closed the call reports closed as well,
  // although plain writes succeed.
  for (const char* m : {"splice", "blocking-splice"})
    streams.fn(fmt::format("[method]output-stream.{}", m),
               "func(self: borrow<output-stream>, src: borrow<input-stream>, len: u64) -> "
               "result<u64, stream-error>",
               closed_fn);
  keep(streams);

  // wasi:clocks
  auto datetime =
      ValType::record({{"seconds", prim(TypeKind::u64)}, {"nanoseconds", prim(TypeKind::u32)}});
  Builder wall("wasi:clocks/wall-clock@0.2.6");
  wall.type("datetime", datetime);
  wall.fn("now", "func() -> datetime", [](Context* cx, HostCall&, std::vector<Value>&) -> R {
    // The hook is told before the time is read, as the value cannot be derived from the guest's
    // input.
    cx->note_outside();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A system clock set before 1970 gives a negative count, which the unsigned conversion below
    // would turn into an enormous number of seconds.
    if (ns < 0) ns = 0;
    // Splits the count into whole seconds and the rest: 1,500,000,000 ns becomes 1 second and
    // 500,000,000 ns. The remainder is below one billion and so fits the u32 field.
    return Value::record({Value::u64(static_cast<std::uint64_t>(ns) / 1'000'000'000),
                          Value::u32(static_cast<std::uint32_t>(ns % 1'000'000'000))});
  });
  // A fixed one nanosecond, the unit of the values returned. Being a constant it tells the guest
  // nothing about the outside, so the hook is not called.
  wall.fn("resolution", "func() -> datetime", [](HostCall&, std::vector<Value>&) -> R {
    return Value::record({Value::u64(0), Value::u32(1)});
  });
  keep(wall);

  Builder mono("wasi:clocks/monotonic-clock@0.2.6");
  mono.use("pollable", pollable_r);
  // Both are plain u64 nanosecond counts under two names; type comparison sees no difference
  // between them.
  mono.type("instant", prim(TypeKind::u64)).type("duration", prim(TypeKind::u64));
  mono.fn("now", "func() -> instant", [](Context* cx, HostCall&, std::vector<Value>&) -> R {
    cx->note_outside();
    return Value::u64(monotonic_now());
  });
  mono.fn("resolution", "func() -> duration",
          [](HostCall&, std::vector<Value>&) -> R { return Value::u64(1); });
  mono.fn("subscribe-instant", "func(when: instant) -> own<pollable>",
          [](Context* cx, HostCall&, std::vector<Value>& a) -> R {
            // The guest receives no time here, but whether the pollable is ready will depend on
            // the clock. Reporting it now covers the later ready, block and poll calls, which
            // report nothing themselves.
            cx->note_outside();
            return cx->pollable(from_monotonic(a[0].bits));
          });
  mono.fn("subscribe-duration", "func(when: duration) -> own<pollable>",
          [](Context* cx, HostCall&, std::vector<Value>& a) -> R {
            cx->note_outside();
            auto now = monotonic_now();
            // `~now` is the largest duration that can be added without wrapping. With now = 10, a
            // duration of 2^64 - 5 exceeds ~now = 2^64 - 11, so the sum is replaced by the highest
            // value. Wrapping would give 5, a time already past, and a very long wait would end at
            // once.
            auto when = a[0].bits > ~now ? ~0ull : now + a[0].bits;
            return cx->pollable(from_monotonic(when));
          });
  keep(mono);

  // wasi:random
  Builder random("wasi:random/random@0.2.6");
  random.fn("get-random-bytes", "func(len: u64) -> list<u8>",
            [](Context* cx, HostCall&, std::vector<Value>& a) -> R {
              cx->note_outside();
              // The length comes from the guest, so it is checked before the buffer is allocated.
              // Exactly 16 MiB is still allowed.
              if (a[0].bits > k_max_host_buffer)
                return trap("get-random-bytes: too many bytes requested");
              return Value::bytes(random_bytes(a[0].bits));
            });
  random.fn("get-random-u64", "func() -> u64",
            [](Context* cx, HostCall&, std::vector<Value>&) -> R {
              cx->note_outside();
              return Value::u64(random_u64());
            });
  keep(random);

  Builder insecure("wasi:random/insecure@0.2.6");
  insecure.fn("get-insecure-random-bytes", "func(len: u64) -> list<u8>",
              [](Context* cx, HostCall&, std::vector<Value>& a) -> R {
                if (a[0].bits > k_max_host_buffer)
                  return trap("get-insecure-random-bytes: too many bytes requested");
                std::string out(a[0].bits, '\0');
                // Fetched once for the whole buffer, which also means one report to the hook
                // however many bytes are asked for.
                auto& source = cx->insecure();
                // Each byte takes a fresh 64-bit number and keeps its low 8 bits.
                for (auto& c : out) c = static_cast<char>(source());
                return Value::bytes(std::move(out));
              });
  insecure.fn("get-insecure-random-u64", "func() -> u64",
              [](Context* cx, HostCall&, std::vector<Value>&) -> R {
                // The first pair of parentheses gets the generator, the second draws a number from
                // it.
                return Value::u64(cx->insecure()());
              });
  keep(insecure);

  Builder seed("wasi:random/insecure-seed@0.2.6");
  seed.fn("insecure-seed", "func() -> tuple<u64, u64>",
          [](Context* cx, HostCall&, std::vector<Value>&) -> R {
            auto [first, second] = cx->seed();
            return Value::tuple({Value::u64(first), Value::u64(second)});
          });
  keep(seed);

  // wasi:cli
  Builder exit("wasi:cli/exit@0.2.6");
  exit.fn("exit", "func(status: result)", [](HostCall&, std::vector<Value>& a) -> R {
    // Leaving is expressed as a failed call for both outcomes, which stops the guest at this point
    // instead of returning to it. Case 0 of the result means ok, so the message still tells a
    // normal exit from a failed one.
    return trap(fmt::format("guest called exit with status {}", a[0].bits == 0 ? "ok" : "err"));
  });
  keep(exit);

  // The guest learns nothing about the host process: no variables, no arguments and no working
  // directory. Empty answers are valid values, so programs that ask at start-up keep running.
  Builder env("wasi:cli/environment@0.2.6");
  env.fn("get-environment", "func() -> list<tuple<string, string>>",
         [](HostCall&, std::vector<Value>&) -> R { return Value::list({}); });
  env.fn("get-arguments", "func() -> list<string>",
         [](HostCall&, std::vector<Value>&) -> R { return Value::list({}); });
  env.fn("initial-cwd", "func() -> option<string>",
         [](HostCall&, std::vector<Value>&) -> R { return Value::none(); });
  keep(env);

  // Defines a cli interface with a single getter. The resource comes from wasi:io/streams, so the
  // stream methods accept the handle. The local reference captures are used during building alone;
  // the stored function copies `kind`.
  auto std_stream = [&](const char* name, const char* getter, const char* resource,
                        ResourceTypePtr r, Object::Kind kind) {
    Builder b(name);
    b.use(resource, r);
    b.fn(getter, fmt::format("func() -> own<{}>", resource),
         [kind](Context* cx, HostCall&, std::vector<Value>&) -> R {
           // Every call makes a new stream object, so dropping one handle leaves the others
           // usable.
           return Value::own(cx->add(Object{kind, std::nullopt, 0, {}}));
         });
    keep(b);
  };
  std_stream("wasi:cli/stdin@0.2.6", "get-stdin", "input-stream", input_r,
             Object::Kind::input_stream);
  std_stream("wasi:cli/stdout@0.2.6", "get-stdout", "output-stream", output_r,
             Object::Kind::output_stream);
  std_stream("wasi:cli/stderr@0.2.6", "get-stderr", "output-stream", output_r,
             Object::Kind::output_stream);

  Builder term_in("wasi:cli/terminal-input@0.2.6");
  // The terminal resources have no methods. They exist so that the getters below can name them in
  // their signatures.
  auto term_in_r = term_in.resource("terminal-input");
  keep(term_in);
  Builder term_out("wasi:cli/terminal-output@0.2.6");
  auto term_out_r = term_out.resource("terminal-output");
  keep(term_out);
  // Answers that the stream is not a terminal. No handle to a terminal resource is created by
  // these getters.
  auto no_terminal = [&](const char* name, const char* getter, const char* resource,
                         ResourceTypePtr r) {
    Builder b(name);
    b.use(resource, r);
    b.fn(getter, fmt::format("func() -> option<own<{}>>", resource),
         [](HostCall&, std::vector<Value>&) -> R { return Value::none(); });
    keep(b);
  };
  no_terminal("wasi:cli/terminal-stdin@0.2.6", "get-terminal-stdin", "terminal-input", term_in_r);
  no_terminal("wasi:cli/terminal-stdout@0.2.6", "get-terminal-stdout", "terminal-output",
              term_out_r);
  no_terminal("wasi:cli/terminal-stderr@0.2.6", "get-terminal-stderr", "terminal-output",
              term_out_r);

  // wasi:filesystem: no descriptor can ever be obtained, so its methods are unreachable.
  Builder fs("wasi:filesystem/types@0.2.6");
  fs.use("input-stream", input_r);
  fs.use("output-stream", output_r);
  fs.use("error", error_r);
  // `datetime` is the same node the wall clock uses, so comparing the two types ends at once on
  // equal pointers.
  fs.type("datetime", datetime)
      .type("filesize", prim(TypeKind::u64))
      .type("link-count", prim(TypeKind::u64));
  // Kept in a variable since both descriptor-stat and directory-entry contain it.
  auto descriptor_type =
      ValType::enumeration({"unknown", "block-device", "character-device", "directory", "fifo",
                            "symbolic-link", "regular-file", "socket"});
  fs.type("descriptor-type", descriptor_type);
  fs.type("descriptor-flags",
          ValType::flags({"read", "write", "file-integrity-sync", "data-integrity-sync",
                          "requested-write-sync", "mutate-directory"}));
  fs.type("descriptor-stat",
          ValType::record({{"type", descriptor_type},
                           {"link-count", prim(TypeKind::u64)},
                           {"size", prim(TypeKind::u64)},
                           {"data-access-timestamp", ValType::option(datetime)},
                           {"data-modification-timestamp", ValType::option(datetime)},
                           {"status-change-timestamp", ValType::option(datetime)}}));
  fs.type("path-flags", ValType::flags({"symlink-follow"}));
  fs.type("open-flags", ValType::flags({"create", "directory", "exclusive", "truncate"}));
  fs.type("new-timestamp",
          ValType::variant({{"no-change", nullptr}, {"now", nullptr}, {"timestamp", datetime}}));
  fs.type("directory-entry",
          ValType::record({{"type", descriptor_type}, {"name", prim(TypeKind::string)}}));
  // An enum value travels as its position in this list, so the order is part of the interface just
  // as much as the labels are. The socket interfaces use the name "error-code" for another enum;
  // names are kept per interface, so the two do not collide.
  fs.type("error-code", ValType::enumeration({"access",
                                              "would-block",
                                              "already",
                                              "bad-descriptor",
                                              "busy",
                                              "deadlock",
                                              "quota",
                                              "exist",
                                              "file-too-large",
                                              "illegal-byte-sequence",
                                              "in-progress",
                                              "interrupted",
                                              "invalid",
                                              "io",
                                              "is-directory",
                                              "loop",
                                              "too-many-links",
                                              "message-size",
                                              "name-too-long",
                                              "no-device",
                                              "no-entry",
                                              "no-lock",
                                              "insufficient-memory",
                                              "insufficient-space",
                                              "not-directory",
                                              "not-empty",
                                              "not-recoverable",
                                              "unsupported",
                                              "no-tty",
                                              "no-such-device",
                                              "overflow",
                                              "not-permitted",
                                              "pipe",
                                              "read-only",
                                              "invalid-seek",
                                              "text-file-busy",
                                              "cross-device"}));
  fs.type("advice", ValType::enumeration(
                        {"normal", "sequential", "random", "will-need", "dont-need", "no-reuse"}));
  fs.type("metadata-hash-value",
          ValType::record({{"lower", prim(TypeKind::u64)}, {"upper", prim(TypeKind::u64)}}));
  // Kept for the preopens interface, whose get-directories mentions descriptors. It is registered
  // before the methods because their signatures borrow it.
  auto descriptor_r = fs.resource("descriptor");
  fs.resource("directory-entry-stream");
  // The methods must exist with exact types for a guest that imports them to link, even though
  // there is no descriptor to call them on. A call that did arrive would fail rather than return a
  // made-up answer.
  auto unreachable = [](HostCall&, std::vector<Value>&) -> R {
    return trap("no filesystem descriptor exists in this context");
  };
  // Each entry holds a method name and the rest of its signature after `self`. A rest that begins
  // with a parenthesis has no further parameters.
  const std::pair<const char*, const char*> descriptor_methods[] = {
      {"read-via-stream", "offset: filesize) -> result<own<input-stream>, error-code>"},
      {"write-via-stream", "offset: filesize) -> result<own<output-stream>, error-code>"},
      {"append-via-stream", ") -> result<own<output-stream>, error-code>"},
      {"advise", "offset: filesize, length: filesize, advice: advice) -> result<_, error-code>"},
      {"sync-data", ") -> result<_, error-code>"},
      {"get-flags", ") -> result<descriptor-flags, error-code>"},
      {"get-type", ") -> result<descriptor-type, error-code>"},
      {"set-size", "size: filesize) -> result<_, error-code>"},
      {"set-times",
       "data-access-timestamp: new-timestamp, data-modification-timestamp: new-timestamp) -> "
       "result<_, error-code>"},
      {"read", "length: filesize, offset: filesize) -> result<tuple<list<u8>, bool>, error-code>"},
      {"write", "buffer: list<u8>, offset: filesize) -> result<filesize, error-code>"},
      {"read-directory", ") -> result<own<directory-entry-stream>, error-code>"},
      {"sync", ") -> result<_, error-code>"},
      {"create-directory-at", "path: string) -> result<_, error-code>"},
      {"stat", ") -> result<descriptor-stat, error-code>"},
      {"stat-at", "path-flags: path-flags, path: string) -> result<descriptor-stat, error-code>"},
      {"set-times-at",
       "path-flags: path-flags, path: string, data-access-timestamp: new-timestamp, "
       "data-modification-timestamp: new-timestamp) -> result<_, error-code>"},
      {"link-at",
       "old-path-flags: path-flags, old-path: string, new-descriptor: borrow<descriptor>, "
       "new-path: string) -> result<_, error-code>"},
      {"open-at",
       "path-flags: path-flags, path: string, open-flags: open-flags, flags: descriptor-flags) -> "
       "result<own<descriptor>, error-code>"},
      {"readlink-at", "path: string) -> result<string, error-code>"},
      {"remove-directory-at", "path: string) -> result<_, error-code>"},
      {"rename-at",
       "old-path: string, new-descriptor: borrow<descriptor>, new-path: string) -> result<_, "
       "error-code>"},
      {"symlink-at", "old-path: string, new-path: string) -> result<_, error-code>"},
      {"unlink-file-at", "path: string) -> result<_, error-code>"},
      {"is-same-object", "other: borrow<descriptor>) -> bool"},
      {"metadata-hash", ") -> result<metadata-hash-value, error-code>"},
      {"metadata-hash-at",
       "path-flags: path-flags, path: string) -> result<metadata-hash-value, error-code>"},
  };
  for (const auto& [name, rest] : descriptor_methods) {
    std::string tail = rest;
    // Adds the common `self` parameter, with a comma only when others follow: ") -> bool" becomes
    // "func(self: borrow<descriptor>) -> bool", and "path: string) -> bool" becomes "func(self:
    // borrow<descriptor>, path: string) -> bool".
    std::string sig = tail.front() == ')' ? "func(self: borrow<descriptor>" + tail
                                          : "func(self: borrow<descriptor>, " + tail;
    fs.fn(fmt::format("[method]descriptor.{}", name), sig, unreachable);
  }
  fs.fn("[method]directory-entry-stream.read-directory-entry",
        "func(self: borrow<directory-entry-stream>) -> result<option<directory-entry>, error-code>",
        unreachable);
  // No stream error here comes from a file, so there is no filesystem code to give. This function
  // takes an error handle, not a descriptor, and therefore answers instead of failing.
  fs.fn("filesystem-error-code", "func(err: borrow<error>) -> option<error-code>",
        [](HostCall&, std::vector<Value>&) -> R { return Value::none(); });
  keep(fs);

  Builder preopens("wasi:filesystem/preopens@0.2.6");
  preopens.use("descriptor", descriptor_r);
  // An empty list means no directory was granted. As a guest gets its first descriptor from here,
  // this is what keeps the methods above out of reach.
  preopens.fn("get-directories", "func() -> list<tuple<own<descriptor>, string>>",
              [](HostCall&, std::vector<Value>&) -> R { return Value::list({}); });
  keep(preopens);

  // wasi:sockets: sockets exist, but every address is refused and no name resolves.
  Builder network("wasi:sockets/network@0.2.6");
  auto network_r = network.resource("network");
  // The positions are the codes in NetError above; both have to change together.
  auto net_error = ValType::enumeration({"unknown",
                                         "access-denied",
                                         "not-supported",
                                         "invalid-argument",
                                         "out-of-memory",
                                         "timeout",
                                         "concurrency-conflict",
                                         "not-in-progress",
                                         "would-block",
                                         "invalid-state",
                                         "new-socket-limit",
                                         "address-not-bindable",
                                         "address-in-use",
                                         "remote-unreachable",
                                         "connection-refused",
                                         "connection-reset",
                                         "connection-aborted",
                                         "datagram-too-large",
                                         "name-unresolvable",
                                         "temporary-resolver-failure",
                                         "permanent-resolver-failure"});
  auto family = ValType::enumeration({"ipv4", "ipv6"});
  auto u8t = prim(TypeKind::u8), u16t = prim(TypeKind::u16), u32t = prim(TypeKind::u32);
  auto ipv4 = ValType::tuple({u8t, u8t, u8t, u8t});
  // Eight 16-bit groups, against four single bytes for ipv4.
  auto ipv6 = ValType::tuple({u16t, u16t, u16t, u16t, u16t, u16t, u16t, u16t});
  auto ip_address = ValType::variant({{"ipv4", ipv4}, {"ipv6", ipv6}});
  auto ipv4_sock = ValType::record({{"port", u16t}, {"address", ipv4}});
  auto ipv6_sock =
      ValType::record({{"port", u16t}, {"flow-info", u32t}, {"address", ipv6}, {"scope-id", u32t}});
  auto ip_sock = ValType::variant({{"ipv4", ipv4_sock}, {"ipv6", ipv6_sock}});
  // Declares the shared names in a socket interface before its functions are added. The nodes and
  // resources are the same ones each time, so an address or a network handle has one type across
  // all of these interfaces.
  auto net_types = [&](Builder& b) {
    b.use("network", network_r);
    b.type("error-code", net_error)
        .type("ip-address-family", family)
        .type("ip-address", ip_address);
    b.type("ip-socket-address", ip_sock).type("duration", prim(TypeKind::u64));
    b.use("pollable", pollable_r);
    b.use("input-stream", input_r);
    b.use("output-stream", output_r);
  };
  keep(network);

  Builder instance_network("wasi:sockets/instance-network@0.2.6");
  net_types(instance_network);
  instance_network.fn(
      "instance-network", "func() -> own<network>",
      [](Context* cx, HostCall&, std::vector<Value>&) -> R {
        // The object carries no state. The guest needs a network handle to call bind, connect and
        // resolve-addresses, and getting one grants no access.
        return Value::own(cx->add(Object{Object::Kind::network, std::nullopt, 0, {}}));
      });
  keep(instance_network);

  Builder lookup("wasi:sockets/ip-name-lookup@0.2.6");
  net_types(lookup);
  lookup.resource("resolve-address-stream");
  // Fails at once with the permanent code rather than the temporary one, which could invite a
  // guest to try again. The name is not looked at.
  lookup.fn(
      "resolve-addresses",
      "func(network: borrow<network>, name: string) -> result<own<resolve-address-stream>, "
      "error-code>",
      [](HostCall&, std::vector<Value>&) -> R { return net_err(net_permanent_resolver_failure); });
  // No resolve-address-stream is handed out, as resolve-addresses returns an error each time. The
  // method is still defined, for the sake of guests that import it.
  lookup.fn(
      "[method]resolve-address-stream.resolve-next-address",
      "func(self: borrow<resolve-address-stream>) -> result<option<ip-address>, error-code>",
      [](HostCall&, std::vector<Value>&) -> R { return net_err(net_permanent_resolver_failure); });
  lookup.fn("[method]resolve-address-stream.subscribe",
            "func(self: borrow<resolve-address-stream>) -> own<pollable>", subscribe_ready);
  keep(lookup);

  // Makes a host function that answers with one fixed code. The code is copied into the inner
  // function, which lives on after this call has returned.
  auto refuse = [](std::uint32_t code) {
    return [code](HostCall&, std::vector<Value>&) -> R { return net_err(code); };
  };
  // Returns the family recorded when the socket was created; a number without an object falls back
  // to 0, ipv4. Used for both tcp and udp sockets, since the object has the same shape.
  auto socket_family = [](Context* cx, HostCall&, std::vector<Value>& a) -> R {
    auto* o = cx->get(static_cast<std::uint32_t>(a[0].bits));
    return Value::enumeration(o ? o->family : 0);
  };

  Builder tcp("wasi:sockets/tcp@0.2.6");
  net_types(tcp);
  tcp.type("shutdown-type", ValType::enumeration({"receive", "send", "both"}));
  auto tcp_r = tcp.resource("tcp-socket");
  // Same form as the descriptor table: a name and the signature after `self`. None of these
  // methods changes the socket, so the answers do not depend on earlier calls.
  const std::pair<const char*, const char*> tcp_methods[] = {
      {"start-bind",
       "network: borrow<network>, local-address: ip-socket-address) -> result<_, error-code>"},
      {"finish-bind", ") -> result<_, error-code>"},
      {"start-connect",
       "network: borrow<network>, remote-address: ip-socket-address) -> result<_, error-code>"},
      {"finish-connect", ") -> result<tuple<own<input-stream>, own<output-stream>>, error-code>"},
      {"start-listen", ") -> result<_, error-code>"},
      {"finish-listen", ") -> result<_, error-code>"},
      {"accept",
       ") -> result<tuple<own<tcp-socket>, own<input-stream>, own<output-stream>>, error-code>"},
      {"local-address", ") -> result<ip-socket-address, error-code>"},
      {"remote-address", ") -> result<ip-socket-address, error-code>"},
      {"set-listen-backlog-size", "value: u64) -> result<_, error-code>"},
      {"keep-alive-enabled", ") -> result<bool, error-code>"},
      {"set-keep-alive-enabled", "value: bool) -> result<_, error-code>"},
      {"keep-alive-idle-time", ") -> result<duration, error-code>"},
      {"set-keep-alive-idle-time", "value: duration) -> result<_, error-code>"},
      {"keep-alive-interval", ") -> result<duration, error-code>"},
      {"set-keep-alive-interval", "value: duration) -> result<_, error-code>"},
      {"keep-alive-count", ") -> result<u32, error-code>"},
      {"set-keep-alive-count", "value: u32) -> result<_, error-code>"},
      {"hop-limit", ") -> result<u8, error-code>"},
      {"set-hop-limit", "value: u8) -> result<_, error-code>"},
      {"receive-buffer-size", ") -> result<u64, error-code>"},
      {"set-receive-buffer-size", "value: u64) -> result<_, error-code>"},
      {"send-buffer-size", ") -> result<u64, error-code>"},
      {"set-send-buffer-size", "value: u64) -> result<_, error-code>"},
      {"shutdown", "shutdown-type: shutdown-type) -> result<_, error-code>"},
  };
  // With "tcp-socket" and "value: u8) -> result<_, error-code>" this gives "func(self:
  // borrow<tcp-socket>, value: u8) -> result<_, error-code>".
  auto method_sig = [](const char* resource, const std::string& tail) {
    return tail.front() == ')' ? fmt::format("func(self: borrow<{}>{}", resource, tail)
                               : fmt::format("func(self: borrow<{}>, {}", resource, tail);
  };
  for (const auto& [name, rest] : tcp_methods) {
    std::string n = name;
    // Binding and connecting are refused as access denied. As nothing was started, a finish- call
    // finds no operation in progress, and the others, such as accept or reading an option, report
    // an invalid state. The test at position 0 matches the prefix, not the word anywhere in the
    // name.
    auto code = (n == "start-bind" || n == "start-connect") ? net_access_denied
                : (n.rfind("finish-", 0) == 0)              ? net_not_in_progress
                                                            : net_invalid_state;
    tcp.fn(fmt::format("[method]tcp-socket.{}", name), method_sig("tcp-socket", rest),
           refuse(code));
  }
  // No listen call succeeds, so the answer is the constant false.
  tcp.fn("[method]tcp-socket.is-listening", "func(self: borrow<tcp-socket>) -> bool",
         [](HostCall&, std::vector<Value>&) -> R { return Value::boolean(false); });
  tcp.fn("[method]tcp-socket.address-family", "func(self: borrow<tcp-socket>) -> ip-address-family",
         socket_family);
  tcp.fn("[method]tcp-socket.subscribe", "func(self: borrow<tcp-socket>) -> own<pollable>",
         subscribe_ready);
  keep(tcp);

  Builder udp("wasi:sockets/udp@0.2.6");
  net_types(udp);
  auto ip_sock_t = ip_sock;
  udp.type("incoming-datagram",
           ValType::record({{"data", ValType::list(u8t)}, {"remote-address", ip_sock_t}}));
  udp.type("outgoing-datagram", ValType::record({{"data", ValType::list(u8t)},
                                                 {"remote-address", ValType::option(ip_sock_t)}}));
  // Kept for udp-create-socket further down. The two datagram streams need no variable, since the
  // functions that name them are all in this interface.
  auto udp_r = udp.resource("udp-socket");
  udp.resource("incoming-datagram-stream");
  udp.resource("outgoing-datagram-stream");
  const std::pair<const char*, const char*> udp_methods[] = {
      {"start-bind",
       "network: borrow<network>, local-address: ip-socket-address) -> result<_, error-code>"},
      {"finish-bind", ") -> result<_, error-code>"},
      {"stream",
       "remote-address: option<ip-socket-address>) -> result<tuple<own<incoming-datagram-stream>, "
       "own<outgoing-datagram-stream>>, error-code>"},
      {"local-address", ") -> result<ip-socket-address, error-code>"},
      {"remote-address", ") -> result<ip-socket-address, error-code>"},
      {"unicast-hop-limit", ") -> result<u8, error-code>"},
      {"set-unicast-hop-limit", "value: u8) -> result<_, error-code>"},
      {"receive-buffer-size", ") -> result<u64, error-code>"},
      {"set-receive-buffer-size", "value: u64) -> result<_, error-code>"},
      {"send-buffer-size", ") -> result<u64, error-code>"},
      {"set-send-buffer-size", "value: u64) -> result<_, error-code>"},
  };
  for (const auto& [name, rest] : udp_methods) {
    std::string n = name;
    // The same scheme as for tcp. Opening a datagram stream falls under the invalid state, because
    // the socket cannot have been bound.
    auto code = n == "start-bind"    ? net_access_denied
                : n == "finish-bind" ? net_not_in_progress
                                     : net_invalid_state;
    udp.fn(fmt::format("[method]udp-socket.{}", name), method_sig("udp-socket", rest),
           refuse(code));
  }
  udp.fn("[method]udp-socket.address-family", "func(self: borrow<udp-socket>) -> ip-address-family",
         socket_family);
  udp.fn("[method]udp-socket.subscribe", "func(self: borrow<udp-socket>) -> own<pollable>",
         subscribe_ready);
  udp.fn("[method]incoming-datagram-stream.receive",
         "func(self: borrow<incoming-datagram-stream>, max-results: u64) -> "
         "result<list<incoming-datagram>, "
         "error-code>",
         refuse(net_invalid_state));
  udp.fn("[method]incoming-datagram-stream.subscribe",
         "func(self: borrow<incoming-datagram-stream>) -> own<pollable>", subscribe_ready);
  // Asking how much may be sent reports an invalid state, while sending itself is refused as
  // access denied. Like the receive side, both are defined without a stream ever being handed out.
  udp.fn("[method]outgoing-datagram-stream.check-send",
         "func(self: borrow<outgoing-datagram-stream>) -> result<u64, error-code>",
         refuse(net_invalid_state));
  udp.fn("[method]outgoing-datagram-stream.send",
         "func(self: borrow<outgoing-datagram-stream>, datagrams: list<outgoing-datagram>) -> "
         "result<u64, "
         "error-code>",
         refuse(net_access_denied));
  udp.fn("[method]outgoing-datagram-stream.subscribe",
         "func(self: borrow<outgoing-datagram-stream>) -> own<pollable>", subscribe_ready);
  keep(udp);

  // Defines an interface with one function that creates a socket. It has to run after tcp and udp
  // were built, because it uses their resources.
  auto create = [&](const char* name, const char* fn_name, const char* resource, ResourceTypePtr r,
                    Object::Kind kind) {
    Builder b(name);
    net_types(b);
    b.use(resource, r);
    b.fn(fn_name,
         fmt::format("func(address-family: ip-address-family) -> result<own<{}>, error-code>",
                     resource),
         [kind](Context* cx, HostCall&, std::vector<Value>& a) -> R {
           // Creating a socket succeeds, and no system socket is opened: it is an entry in the
           // context that remembers its address family. The refusal comes later, at bind or
           // connect.
           return Value::ok(Value::own(
               cx->add(Object{kind, std::nullopt, static_cast<std::uint32_t>(a[0].bits), {}})));
         });
    keep(b);
  };
  create("wasi:sockets/tcp-create-socket@0.2.6", "create-tcp-socket", "tcp-socket", tcp_r,
         Object::Kind::tcp);
  create("wasi:sockets/udp-create-socket@0.2.6", "create-udp-socket", "udp-socket", udp_r,
         Object::Kind::udp);

  return out;
}

}  // namespace

base::Result<void> add_wasi_to_linker(Linker& linker) {
  // Built at the first call and shared by all linkers; C++ guarantees that a local static is
  // initialised once even when threads arrive together.
  static const Definitions definitions = build_definitions();
  // A failure lies in the definitions and not in the linker, so it shows up on every call, before
  // anything has been defined. The first message is enough to find the spot.
  if (!definitions.failures.empty()) {
    return base::make_error("wasi",
                            "WASI definitions are inconsistent: " + definitions.failures.front());
  }
  // Stops at the first interface the linker refuses; those defined before it remain in the linker.
  for (const auto& name : wasi_interface_names())
    CORVANE_TRY(linker.define(definitions.built.at(name)));
  return {};
}

void set_wasi_hooks(Store& store, WasiHooks hooks) {
  // Makes the context if the store has none yet, so hooks can be set before the guest runs. A
  // second call replaces the earlier hook, and an empty function turns the reports off. Values
  // obtained before this point are not reported afterwards.
  context_of(store).outside = std::move(hooks.on_outside_value);
}

}  // namespace corvane::platform::wasm
