/*
 * Builds, reads and writes the manifest that lists each exported file with its size, executable
 * flag and SHA-256. Building hashes the files and pairs each checksum with its path; writing gives
 * either an indented or a compact text from the same code. The key names are spelled out in both
 * the readers and the writer, so a change to one needs the other.
 */
#include "corvane/host_services/account/export_manifest_records.hpp"

#include <string>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/base/shared_work.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/write.hpp"

namespace corvane::host_services {

// The checksum is read as plain text; neither its length nor its digits are checked here.
json::Status read_json(json::Reader& reader, ExportFile& out) {
  return json::RecordReader("ExportFile", json::UnknownFields::reject)
      .required("executable", out.executable)
      .required("bytes", out.bytes)
      .required("sha256", out.sha256)
      .read(reader);
}

// Reads an object whose keys are paths, which a record reader with fixed field names cannot do.
json::Status export_file_map_visit(json::Reader& reader, std::map<std::string, ExportFile>& out) {
  // Entries left from an earlier read would otherwise be mixed in or be taken for duplicates.
  out.clear();
  if (reader.peek() != '{') return std::unexpected(reader.invalid_type_here(k_export_file_map));
  return reader.read_object(k_export_file_map,
                            [&out](json::Reader& inner, std::string_view path) -> json::Status {
                              ExportFile file;
                              CORVANE_TRY(read_json(inner, file));
                              // A path that occurs twice fails the whole read instead of one entry
                              // silently winning.
                              if (!out.emplace(std::string(path), std::move(file)).second) {
                                return json::fail(k_duplicate_export_file);
                              }
                              return {};
                            });
}

json::Status read_json(json::Reader& reader, ExportManifest& out) {
  return json::RecordReader("ExportManifest", json::UnknownFields::reject)
      .required("formatVersion", out.format_version)
      .required("files", out.files, export_file_map_visit)
      .read(reader);
}

json::Result<ExportManifest> parse_export_manifest(std::string_view text) {
  return json::read_stored_record<ExportManifest>(text);
}

ExportManifest build_export_manifest(const snapshot_format::SnapshotFiles& files) {
  // The files' checksums are worked out on a few threads for a large library, then listed in
  // the files' order.
  constexpr std::size_t k_files_hashed_per_thread = 256;
  constexpr std::size_t k_most_hashing_threads = 4;
  // Each result must stand at its file's position, because the loop below pairs the two by
  // counting.
  std::vector<std::string> checksums =
      base::share_out_each(files, k_files_hashed_per_thread, k_most_hashing_threads,
                           [](const auto& entry) { return base::sha256_hex(entry.second.bytes); });
  ExportManifest manifest;
  manifest.format_version = k_export_format_version;
  std::size_t at = 0;
  for (const auto& [path, file] : files) {
    // Hinting at the end saves a search while paths arrive in ascending order. The checksum is
    // moved out, so each slot is used once.
    manifest.files.emplace_hint(
        manifest.files.end(), path,
        ExportFile{file.executable, file.bytes.size(), std::move(checksums[at++])});
  }
  return manifest;
}

namespace {

// One writer for both forms: `indent` empty gives the compact text.
std::optional<std::string> write_manifest(const ExportManifest& manifest, bool indented) {
  // Checked before anything is written, so the caller gets a complete text or nothing.
  for (const auto& [path, file] : manifest.files) {
    if (!base::is_valid_utf8(path) || !base::is_valid_utf8(file.sha256)) return std::nullopt;
  }
  std::string out;
  // Starts a new line with two spaces for each level: depth 2 gives four spaces. In compact form
  // it adds nothing.
  const auto line = [&](int depth) {
    if (!indented) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  const std::string_view colon = indented ? ": " : ":";
  out += '{';
  line(1);
  out += "\"formatVersion\"";
  out += colon;
  json::write_unsigned(out, manifest.format_version);
  out += ',';
  line(1);
  out += "\"files\"";
  out += colon;
  out += '{';
  bool first = true;
  for (const auto& [path, file] : manifest.files) {
    if (!first) out += ',';
    first = false;
    line(2);
    json::write_string(out, path);
    out += colon;
    out += '{';
    line(3);
    out += "\"executable\"";
    out += colon;
    json::write_bool(out, file.executable);
    out += ',';
    line(3);
    out += "\"bytes\"";
    out += colon;
    json::write_unsigned(out, file.bytes);
    out += ',';
    line(3);
    out += "\"sha256\"";
    out += colon;
    json::write_string(out, file.sha256);
    line(2);
    out += '}';
  }
  // An empty list stays on one line as "{}". With format version 1 the compact text is then
  // {"formatVersion":1,"files":{}}.
  if (!manifest.files.empty()) line(1);
  out += '}';
  line(0);
  out += '}';
  // Only the indented text ends in a newline.
  if (indented) out += '\n';
  return out;
}

}  // namespace

std::optional<std::string> export_manifest_text(const ExportManifest& manifest) {
  return write_manifest(manifest, true);
}

std::optional<std::string> export_manifest_compact_text(const ExportManifest& manifest) {
  return write_manifest(manifest, false);
}

}  // namespace corvane::host_services
