#include "corvane/lifecycle/recovery/staging_sweep.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane/base/uuid.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_link.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/path_compare.hpp"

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

// Whether `name` is one of the working names a change gives a link of ours beside an entry of
// an agent's skills folder: ".corvane-", an operation id, "-", an index, then "-disabled" (the
// entry moved aside) or "-created" (the new link before it takes its place).
std::optional<std::string_view> working_link_operation(std::string_view name) {
  constexpr std::string_view k_prefix = ".corvane-";
  if (!name.starts_with(k_prefix)) return std::nullopt;
  name.remove_prefix(k_prefix.size());
  if (name.size() <= k_uuid_length + 1 || name[k_uuid_length] != '-') return std::nullopt;
  const std::string_view id = name.substr(0, k_uuid_length);
  std::string_view rest = name.substr(k_uuid_length + 1);
  for (std::string_view kind : {std::string_view("-disabled"), std::string_view("-created")}) {
    if (rest.ends_with(kind) && is_operation_id(id) &&
        is_index(rest.substr(0, rest.size() - kind.size()))) {
      return id;
    }
  }
  return std::nullopt;
}

// The agents' skills folders the library has entries in, each with the entries recorded there
// (the entry and the target its link is to lead to): of the skills applied there, and of the
// agents' folders kept as saved originals (no entry of those).
using RecordedEntries = std::vector<std::pair<fs::path, fs::path>>;
base::MessageResult<std::map<fs::path, RecordedEntries>> agent_skill_folders(
    const persistence::StateStore& store) {
  struct Row {
    std::string path;
    std::optional<std::string> target;
  };
  auto rows = persistence::with_connection<persistence::StateStoreFamily>(
      store.database(),
      [](persistence::Connection& c) -> persistence::StoreResult<std::vector<Row>> {
        return persistence::store_result(c.query_all(
            "SELECT entry_path, expected_target_path FROM managed_entries UNION ALL "
            "SELECT json_extract(record_json, '$.entry.root_path'), NULL FROM "
            "agent_original_contents WHERE json_valid(record_json) AND "
            "json_type(record_json, '$.entry.root_path') = 'text'",
            [](const persistence::Row& row) -> persistence::DbResult<Row> {
              auto [path, target] = CORVANE_TRY(
                  (persistence::read_columns<std::string, std::optional<std::string>>(row)));
              return Row{std::move(path), std::move(target)};
            }));
      });
  if (!rows) return std::unexpected(rows.error().text());
  std::map<fs::path, RecordedEntries> folders;
  for (const Row& row : *rows) {
    const fs::path path = fs::path(row.path).lexically_normal();
    const fs::path folder = row.target ? path.parent_path() : path;
    if (!folder.is_absolute() || folder == folder.root_path()) continue;
    RecordedEntries& entries = folders[folder];
    if (row.target) entries.emplace_back(path, fs::path(*row.target).lexically_normal());
  }
  return folders;
}

// A change that ended while the agent's skills folder was away (moved, renamed, unmounted) leaves
// its working link there once the folder is back: a link of ours into the library's content,
// under a hidden name no later change looks at. Such links of changes no unfinished row names
// are put right: the library's link moved aside, where the entry it was moved from is recorded
// with that target and nothing stands at its name, goes back there (the change that moved it was
// undone); any other such link goes. Only links that lead into the content root are taken: a
// folder at such a name (an agent's own folder moved aside) or any other entry is left as it is.
// The agents' folders are the user's: one that cannot be listed, or a link that cannot be moved
// or removed, is left for the next run rather than holding back the recovery of the library.
base::MessageResult<void> sweep_working_links(const persistence::StateStore& store,
                                              const std::set<std::string, std::less<>>& ids) {
  const fs::path& content = store.content_root();
  for (const auto& [folder, recorded] : CORVANE_TRY(agent_skill_folders(store))) {
    auto names = names_in(folder);
    if (!names) continue;
    for (const std::string& name : *names) {
      const auto operation = working_link_operation(name);
      if (!operation || ids.contains(*operation)) continue;
      auto target = platform::read_link_target(folder / name);
      if (!target || !target->is_absolute()) continue;
      const fs::path leads_to = target->lexically_normal();
      if (!platform::path_starts_with(leads_to, content)) continue;
      if (name.ends_with("-disabled")) {
        const auto back = std::ranges::find_if(recorded, [&](const auto& entry) {
          return entry.second == leads_to && !platform::inspect_entry(entry.first);
        });
        if (back != recorded.end() && platform::rename_no_replace(folder / name, back->first)) {
          continue;
        }
      }
      (void)platform::remove_link(folder / name);
    }
  }
  return {};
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
  return sweep_working_links(store, ids);
}

}  // namespace corvane::lifecycle::recovery
