// The verified reading of an export folder, shared by the exporter's read and by the check of
// a staged export before it is moved into place.
#pragma once

#include <expected>
#include <filesystem>

#include "corvane/host_services/snapshot_directory/snapshot_exporter.hpp"

namespace corvane::host_services {

std::expected<SnapshotFiles, SnapshotExportError> read_export_folder(
    const std::filesystem::path& folder, const ExportObserver* observer);

}  // namespace corvane::host_services
