// The local-directory provider ("Local path"): a folder the user picked on this machine.
// Adding it scans the folder for skill folders; refreshing scans the saved folders again;
// reading and checking go through the candidates' read tokens. No discovery, no browse folder,
// no web address.
//
// Sources are identified by the canonical POSIX path of their root (provider key = locator =
// that text). Immutable after construction; safe to call from several threads at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_local_path_name = "Local path";
inline constexpr std::string_view k_path_field = "path";
inline constexpr std::string_view k_field_required = "source field is required: ";
inline constexpr std::string_view k_local_source_must_be_absolute =
    "local source must use an absolute path";
inline constexpr std::string_view k_home_is_not_project_root = "home is not a project root";
inline constexpr std::string_view k_source_not_found = "source was not found: ";

// The value of `key`, or "invalid_input" (field = key) when it is missing or only white space.
// A present value is answered untrimmed.
ProviderResult<std::string> required_input_field(const SourceInput& input, std::string_view key);

// The canonical folder of an absolute path that is a real folder (not a link).
ProviderResult<std::filesystem::path> resolve_local_source_root(std::string_view path);

class LocalDirectoryProvider final : public SourceProvider {
 public:
  // `home` is canonicalised here; when that fails it is held as given.
  explicit LocalDirectoryProvider(std::filesystem::path home);

  const std::filesystem::path& home() const { return home_; }

  SourceProviderDescriptor descriptor() const override;
  ProviderResult<RestoredSourceConfiguration> restore_configuration(
      const SourceObject& object, const std::optional<std::string>& mapping) const override;
  ProviderResult<SourceObject> export_configuration(const SavedSourceRecord& source) const override;
  ProviderResult<ProviderSourceRecord> add_with_progress(
      const SourceInput& input, SourceOperationContext& context) const override;
  ProviderResult<AddManyOutcome> add_many(const std::vector<SourceInput>& inputs,
                                          SourceOperationContext& context) const override;
  ProviderResult<RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
      SourceOperationContext& context) const override;
  ProviderResult<ContentBundle> read(const CandidateReference& reference,
                                     const CancellationFlag& cancellation) const override;
  ProviderResult<CandidateCheckOutcome> check(const CandidateCheckRequest& request,
                                              const CancellationFlag& cancellation) const override;

 private:
  std::filesystem::path home_;
};

}  // namespace corvane::source_providers
