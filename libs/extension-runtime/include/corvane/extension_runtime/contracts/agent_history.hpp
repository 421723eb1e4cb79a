// The agent extension's locate-history answer and the collection of usable project roots from
// it. Decoding is pure; collecting reads the file system (existence, canonical forms).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::extension_runtime {

struct HistoryCapability {
  std::string id;
  std::string name;

  friend bool operator==(const HistoryCapability&, const HistoryCapability&) = default;
};

enum class HistoryIndexStatus : std::uint8_t { available, missing, unreadable, incompatible };

struct HistoryIndexResult {
  HistoryCapability capability;
  HistoryIndexStatus status = HistoryIndexStatus::missing;
  std::vector<std::filesystem::path> projects;

  friend bool operator==(const HistoryIndexResult&, const HistoryIndexResult&) = default;
};

json::Status read_json(json::Reader& reader, HistoryCapability& out);
json::Status read_json(json::Reader& reader, HistoryIndexStatus& out);
json::Status read_json(json::Reader& reader, HistoryIndexResult& out);

json::Result<HistoryIndexResult> deserialize_history_index_result(std::string_view text);

// Keeps, in input order, the canonical forms of the absolute, existing folders that are not the
// home folder and lie below no build, dependency or repository folder.
std::vector<std::filesystem::path> collect_history_entries(
    std::vector<std::filesystem::path> projects, const std::filesystem::path& home);

}  // namespace corvane::extension_runtime
