// The WASI 0.2 host offered to extension components.
//
// `add_wasi_to_linker` defines every interface of WASI 0.2.6 (clocks, random, cli, io,
// filesystem, sockets) with its exact types, served against a context that grants nothing:
// no environment, arguments or working directory, no preopened directories, standard input
// without data, standard output and error discarded, sockets that refuse every address and a
// name lookup that always fails. Clocks and random numbers are the host's. Imports of other
// 0.2.x releases are served by the same definitions as long as their types match.
//
// The two functions behind unstable feature gates, `exit-with-code` and
// `network-error-code`, are not defined, so a component importing them does not link.
//
// Every call is bounded: allocations the guest asks for are capped, and a wait (poll,
// blocking stream operations) ends at the store's deadline or interrupt, failing the run.
//
// The interfaces are built once per process and shared by every linker they are added to;
// what a run's guest holds (its streams, pollables, sockets, random source) lives in the
// run's store, so runs on different threads share nothing but the definitions.
#pragma once

#include <functional>

#include "corvane/base/error.hpp"
#include "corvane/platform/wasm/engine.hpp"

namespace corvane::platform::wasm {

// The interface names, in the order they are added.
const std::vector<std::string>& wasi_interface_names();

struct WasiHooks {
  // Called whenever the guest reads a clock's time, waits on one, or takes random numbers:
  // the only values this host gives that do not follow from what the guest was given.
  std::function<void()> on_outside_value;
};

base::Result<void> add_wasi_to_linker(Linker& linker);

// Tells `hooks` of what the guest of `store` takes from outside, for that store's run only.
void set_wasi_hooks(Store& store, WasiHooks hooks);

}  // namespace corvane::platform::wasm
