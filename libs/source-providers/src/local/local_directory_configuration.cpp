// Portable configurations of local-directory sources. Exporting writes the root relative to
// the home folder where it lies below it; restoring maps it onto this device. Both rest on the
// shared export and restore of built-in sources, which are not in the tree yet: until then a
// local source has no portable form, and the caller treats it as such.
#include "corvane/source_providers/local/local_directory_provider.hpp"

namespace corvane::source_providers {
namespace {

constexpr std::string_view k_export_not_supported_code = "configuration_export_not_supported";
constexpr std::string_view k_restore_not_supported_code = "configuration_restore_not_supported";

}  // namespace

ProviderResult<RestoredSourceConfiguration> LocalDirectoryProvider::restore_configuration(
    const SourceObject& /*object*/, const std::optional<std::string>& /*mapping*/) const {
  return std::unexpected(SourceProviderError::make(
      k_restore_not_supported_code, "local source configurations cannot be restored yet", false));
}

ProviderResult<SourceObject> LocalDirectoryProvider::export_configuration(
    const SavedSourceRecord& /*source*/) const {
  return std::unexpected(SourceProviderError::make(
      k_export_not_supported_code, "local source configurations cannot be exported yet", false));
}

}  // namespace corvane::source_providers
