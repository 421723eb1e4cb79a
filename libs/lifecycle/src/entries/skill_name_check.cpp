#include "corvane/lifecycle/entries/skill_name_check.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/lifecycle/entries/entry_backup_steps.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/lifecycle_lookups.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_store_error.hpp"

namespace corvane::lifecycle {

// The longest name a folder may have on the disks agents use.
constexpr std::size_t k_folder_name_limit = 255;

bool portable_skill_name(std::string_view name) {
  if (name.empty() || name.size() > k_folder_name_limit ||
      content_contracts::normalize_name(name) != name) {
    return false;
  }
  if (name.front() == '.' || name.back() == ' ' || name.back() == '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
    if (std::string_view("\"*/:<>?\\|").find(static_cast<char>(byte)) != std::string_view::npos) {
      return false;
    }
  }
  if (is_reserved_device_name(name)) return false;
  const std::filesystem::path as_path(name);
  return !as_path.has_root_path() && std::distance(as_path.begin(), as_path.end()) == 1 &&
         as_path != "." && as_path != "..";
}

base::MessageResult<std::filesystem::path> check_skill_name_free(
    persistence::StateDatabase& database, const persistence::AgentEntryPlan& entry,
    std::string_view name) {
  if (!portable_skill_name(name)) return persistence::fail(k_invalid_skill_name);
  {
    auto guard = database.lock_connection();
    if (!guard) return persistence::fail(persistence::store_error_message(guard.error()));
    auto owner = query_skill_name_owner(guard->connection(), content_contracts::name_key(name));
    if (!owner) return persistence::fail(owner.error().text());
    if (*owner) return persistence::fail(k_skill_name_conflict);
  }
  std::filesystem::path rename_path = entry.root_path / std::string(name);
  if (std::equal(rename_path.begin(), rename_path.end(), entry.entry_path.begin(),
                 entry.entry_path.end())) {
    return persistence::fail(k_agent_conflict_stale);
  }
  if (CORVANE_TRY(entry_exists(rename_path))) return persistence::fail(k_agent_conflict_stale);
  return rename_path;
}

}  // namespace corvane::lifecycle
