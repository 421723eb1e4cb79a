// The runtime cell: builds the desktop runtime once, on first use, keeps the outcome (the
// runtime or its build error) for every later caller, and tells an exit when it may proceed.
//
// Thread-safe. The build runs on the thread of the first `ensure_runtime` caller, outside
// every lock of the cell; concurrent callers wait for it. The gate never builds or waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "corvane/shell/api_error.hpp"

namespace corvane::bootstrap {
class DesktopRuntime;
}

namespace corvane::shell {

// What the shell needs of the assembled runtime to govern an exit. The runtime itself
// offers one operation per command besides these.
class DesktopRuntime {
 public:
  virtual ~DesktopRuntime() = default;
  // Marks the runtime closing and stops its workers; repeating it has no further effect.
  virtual void begin_shutdown() = 0;
  // True when no lease is active and every worker is idle.
  virtual bool is_quiescent() = 0;
  // The assembled back end whose operations the commands call; none for a stand-in.
  virtual std::shared_ptr<bootstrap::DesktopRuntime> services() const { return nullptr; }
};

using RuntimeOutcome = std::expected<std::shared_ptr<DesktopRuntime>, ApiError>;

// Builds the runtime; used once, then dropped.
class RuntimeFactory {
 public:
  virtual ~RuntimeFactory() = default;
  virtual RuntimeOutcome build() = 0;
};

struct OperationState {
  std::uint64_t active = 0;
  bool closing = false;
};

inline constexpr std::string_view k_runtime_initializing = "runtime_initializing";
inline constexpr std::string_view k_runtime_closing = "runtime_closing";

class RuntimeCell {
 public:
  explicit RuntimeCell(std::unique_ptr<RuntimeFactory> factory);

  // The runtime, building it on first use; "runtime_closing" once an exit has begun.
  RuntimeOutcome ensure_runtime();
  // The runtime when it is built, else "runtime_initializing" or the stored build error.
  RuntimeOutcome gate() const;

  void begin_runtime_close();
  // True when the process may exit now: closing, nobody inside ensure_runtime, and the
  // runtime (if one was built) quiescent.
  bool poll_runtime_shutdown();

  OperationState operations() const;

 private:
  void build_runtime_from_factory();

  std::once_flag build_once_;
  std::atomic<bool> complete_{false};
  // Written once by the build before `complete_` is released; read only after it is set.
  std::optional<RuntimeOutcome> outcome_;

  std::mutex factory_mutex_;
  std::unique_ptr<RuntimeFactory> factory_;

  mutable std::mutex operations_mutex_;
  OperationState operations_;
};

}  // namespace corvane::shell
