// Portable configurations of local-directory sources: the folder relative to the home folder
// where it lies below it, else its absolute path; no configuration members.
#include "corvane/source_providers/local/local_directory_provider.hpp"
#include "corvane/source_providers/portable/configuration_export.hpp"
#include "corvane/source_providers/portable/configuration_restore.hpp"
#include "corvane/source_providers/source_provider_id.hpp"

namespace corvane::source_providers {

ProviderResult<RestoredSourceConfiguration> LocalDirectoryProvider::restore_configuration(
    const SourceObject& object, const std::optional<std::string>& mapping) const {
  auto checked = check_saved_source_object(object, k_local_directory_provider_id, {});
  if (!checked) return std::unexpected(std::move(checked.error()));
  return build_restored_source(object, home_, mapping);
}

ProviderResult<SourceObject> LocalDirectoryProvider::export_configuration(
    const SavedSourceRecord& source) const {
  return export_portable_configuration(source, home_, k_local_directory_provider_id, {});
}

}  // namespace corvane::source_providers
