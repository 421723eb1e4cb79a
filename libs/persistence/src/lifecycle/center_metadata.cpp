// The description and health of a skill's stored manifest, as the catalog port answers them.
#include <fstream>
#include <string_view>

#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/front_matter.hpp"
#include "corvane/persistence/catalog/catalog_lookups.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/lifecycle/catalog_port.hpp"
#include "corvane/persistence/lifecycle/conflicts/agent_conflict_facts.hpp"
#include "corvane/persistence/lifecycle/lifecycle_transaction.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::persistence {
namespace {

// The words of `text` (valid UTF-8) joined by single blanks.
std::string join_white_space_runs(std::string_view text) {
  std::string joined;
  std::size_t position = 0;
  bool blank_pending = false;
  while (position < text.size()) {
    const std::size_t start = position;
    const auto code_point = base::decode_utf8_at(text, position);
    if (!code_point) break;
    if (base::is_unicode_white_space(*code_point)) {
      blank_pending = !joined.empty();
      continue;
    }
    if (blank_pending) joined.push_back(' ');
    blank_pending = false;
    joined.append(text.substr(start, position - start));
  }
  return joined;
}

// At most `limit` + 1 bytes, so a file that grew past the limit since it was inspected still
// reads as too long.
std::optional<std::string> read_bounded(const std::filesystem::path& path, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(limit + 1), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

MessageResult<CenterMetadata> StateStoreCatalogPort::center_metadata(
    const CenterSnapshot& center) const {
  const std::filesystem::path manifest =
      CORVANE_TRY(artifact_path(center.artifact_hash)) / "SKILL.md";
  auto translation = with_connection<LifecycleFamily>(
      store_.database(), [&](Connection& c) -> MessageResult<std::optional<std::string>> {
        return statement_result(query_center_description(c, center.id));
      });
  if (!translation) return std::unexpected(std::move(translation).error());

  CenterMetadata metadata;
  if (*translation && !(*translation)->empty()) metadata.description = std::move(**translation);
  // The entry itself, so a manifest replaced by a link counts as missing content.
  auto status = platform::inspect_entry(manifest);
  if (!status || !status->is_regular_file()) {
    metadata.reason_code = std::string(conflicts::k_center_content_missing);
    return metadata;
  }
  if (status->size > k_center_manifest_max_bytes) {
    return std::unexpected(std::string(k_skill_metadata_unavailable));
  }
  auto text = read_bounded(manifest, k_center_manifest_max_bytes);
  if (!text || text->size() > k_center_manifest_max_bytes || !base::is_valid_utf8(*text)) {
    return std::unexpected(std::string(k_skill_metadata_unavailable));
  }
  if (metadata.description) return metadata;
  if (auto described = content_contracts::describe_skill_front_matter(*text)) {
    std::string joined = join_white_space_runs(*described);
    if (!joined.empty()) metadata.description = std::move(joined);
  }
  return metadata;
}

}  // namespace corvane::persistence
