// The shell's hold on the assembled back end: the runtime cell governs an exit through it and
// the commands reach the back end's operations through `services`.
//
// Thread-safe: it only forwards to the back end, which is.
#pragma once

#include <memory>

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/shell/runtime_cell.hpp"

namespace corvane::shell {

class AssembledRuntime final : public DesktopRuntime {
 public:
  explicit AssembledRuntime(std::shared_ptr<bootstrap::DesktopRuntime> runtime)
      : runtime_(std::move(runtime)) {}

  void begin_shutdown() override { runtime_->begin_shutdown(); }
  bool is_quiescent() override { return runtime_->is_quiescent(); }
  std::shared_ptr<bootstrap::DesktopRuntime> services() const override { return runtime_; }

 private:
  std::shared_ptr<bootstrap::DesktopRuntime> runtime_;
};

}  // namespace corvane::shell
