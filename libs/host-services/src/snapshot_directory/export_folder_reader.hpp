// The verified reading of an export folder, shared by the exporter's read and by the check of
// a staged export before it is moved into place.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "corvane/host_services/account/export_manifest_records.hpp"
#include "corvane/host_services/snapshot_directory/snapshot_exporter.hpp"

namespace corvane::host_services {

// What a staged export was written from: the files and the manifest built from them.
struct WrittenExport {
  const SnapshotFiles& files;
  const ExportManifest& manifest;
};

// With `written`, every file read must be that map's file (else "export_verification_failed")
// and nothing is kept: the answer is an empty map. A file read back as the bytes it was written
// from is not hashed again: its digest is the one its manifest entry was built with. With
// `manifest_sha256`, a read that passes every check gives there the SHA-256 of the manifest.
std::expected<SnapshotFiles, SnapshotExportError> read_export_folder(
    const std::filesystem::path& folder, const ExportObserver* observer,
    const ExportProgress* progress = nullptr, const WrittenExport* written = nullptr,
    std::string* manifest_sha256 = nullptr);

// The manifest against what one snapshot may hold (limits.hpp): at most 128 segments per path,
// files and the folders on their way at most 100,000 entries, listed bytes at most 268,435,456;
// "export_size_overflow" otherwise.
std::expected<void, SnapshotExportError> check_export_manifest_limits(
    const ExportManifest& manifest);

}  // namespace corvane::host_services
