#include "corvane/host_services/account/export_manifest_records.hpp"

#include "corvane/json/record.hpp"

namespace corvane::host_services {

json::Status read_json(json::Reader& reader, ExportFile& out) {
  return json::RecordReader("ExportFile", json::UnknownFields::reject)
      .required("executable", out.executable)
      .required("bytes", out.bytes)
      .required("sha256", out.sha256)
      .read(reader);
}

json::Status export_file_map_visit(json::Reader& reader, std::map<std::string, ExportFile>& out) {
  out.clear();
  if (reader.peek() != '{') return std::unexpected(reader.invalid_type_here(k_export_file_map));
  return reader.read_object(k_export_file_map,
                            [&out](json::Reader& inner, std::string_view path) -> json::Status {
                              ExportFile file;
                              CORVANE_TRY(read_json(inner, file));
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

}  // namespace corvane::host_services
