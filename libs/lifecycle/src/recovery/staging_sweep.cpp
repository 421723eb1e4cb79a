#include "corvane/lifecycle/recovery/staging_sweep.hpp"

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "corvane/base/uuid.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/platform/fs/directory_walk.hpp"

namespace corvane::lifecycle::recovery {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_uuid_length = 36;

bool is_operation_id(std::string_view text) {
  if (text.size() != k_uuid_length) return false;
  auto parsed = base::Uuid::parse(text);
  return parsed && parsed->to_string() == text;
}

bool is_index(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The ids of the rows whose change may still need its staging.
base::MessageResult<std::set<std::string, std::less<>>> unfinished_ids(
    const persistence::StateStore& store) {
  auto rows = persistence::with_connection<persistence::StateStoreFamily>(
      store.database(),
      [](persistence::Connection& c) -> persistence::StoreResult<std::vector<std::string>> {
        return persistence::store_result(
            c.query_all("SELECT id FROM mutations WHERE state IN ('prepared', 'committed')",
                        persistence::read_first_column<std::string>));
      });
  if (!rows) return std::unexpected(rows.error().text());
  return std::set<std::string, std::less<>>(rows->begin(), rows->end());
}

bool named_by(std::string_view name, const std::set<std::string, std::less<>>& ids) {
  if (ids.contains(name)) return true;
  if (name.size() <= k_uuid_length + 1) return false;
  return ids.contains(name.substr(0, k_uuid_length));
}

// The names in `area`; none when it is missing or not a folder of its own.
base::MessageResult<std::vector<std::string>> names_in(const fs::path& area) {
  auto folder = platform::open_nofollow(area);
  if (!folder) {
    const int code = folder.error().code;
    if (folder.error().is_not_found() || code == ELOOP || code == ENOTDIR) {
      return std::vector<std::string>{};
    }
    return std::unexpected(area.string() + ": " + folder.error().message);
  }
  auto names = platform::list_directory_fd(folder->get());
  if (!names) return std::unexpected(area.string() + ": " + names.error().message);
  return std::move(*names);
}

}  // namespace

bool is_staging_name(std::string_view name) {
  if (is_operation_id(name)) return true;
  if (name.size() <= k_uuid_length + 1 || name[k_uuid_length] != '-') return false;
  return is_operation_id(name.substr(0, k_uuid_length)) && is_index(name.substr(k_uuid_length + 1));
}

base::MessageResult<void> sweep_unnamed_staging(const persistence::StateStore& store) {
  const fs::path& root = store.content_root();
  const auto ids = CORVANE_TRY(unfinished_ids(store));
  for (const fs::path& area :
       {root / persistence::k_staging_folder,
        root / persistence::k_file_modes_folder / persistence::k_staging_folder}) {
    for (const std::string& name : CORVANE_TRY(names_in(area))) {
      if (!is_staging_name(name) || named_by(name, ids)) continue;
      if (auto removed = persistence::remove_tree_if_present(area / name); !removed) {
        return std::unexpected(removed.error().message());
      }
    }
  }
  return {};
}

}  // namespace corvane::lifecycle::recovery
