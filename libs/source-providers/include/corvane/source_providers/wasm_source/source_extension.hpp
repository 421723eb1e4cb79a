// The calls a source provider makes into its source-provider extension: one export per call,
// JSON text in and JSON text out, and whether a folder lies within the extension's file grant.
// The component engine answers them in the application; the interface lets the provider be
// driven by any extension that speaks the same documents.
//
// Thread-safety: implementations are immutable and called from several threads at once.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/adapter/source_component.hpp"

namespace corvane::source_providers {

class SourceExtension {
 public:
  virtual ~SourceExtension() = default;
  // One export call with the extension's own read grant: the answer, or the failure text (the
  // export's own, or the host's such as "input_too_large").
  virtual base::MessageResult<std::string> call(std::string_view operation,
                                                std::string_view input) const = 0;
  // "plan-refresh" with every host file function refused, for exporting and restoring.
  virtual base::MessageResult<std::string> call_plan_refresh_without_files(
      std::string_view input) const = 0;
  // The extension holds its file grant and `path` starts, part by part, with a granted root.
  virtual bool allows_path(const std::filesystem::path& path) const = 0;
};

// A prepared component of the extension engine.
class ComponentSourceExtension final : public SourceExtension {
 public:
  explicit ComponentSourceExtension(
      std::shared_ptr<const extension_runtime::adapter::SourceComponent> component);

  base::MessageResult<std::string> call(std::string_view operation,
                                        std::string_view input) const override;
  base::MessageResult<std::string> call_plan_refresh_without_files(
      std::string_view input) const override;
  bool allows_path(const std::filesystem::path& path) const override;

 private:
  std::shared_ptr<const extension_runtime::adapter::SourceComponent> component_;
};

}  // namespace corvane::source_providers
