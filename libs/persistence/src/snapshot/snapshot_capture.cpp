/*
 * Builds an account snapshot from the database in three steps. read_capture_rows copies the rows
 * and records where reading stopped, inspect_capture_content checks each skill's stored folder
 * against its hash, and capture_account_snapshot assembles and validates the result without
 * touching the database. A read failure travels inside the rows and is reported only when assembly
 * reaches that point, so a bad row before it is reported first. Skill contents stay beside the
 * snapshot, under the same keys, because its own file entries carry no bytes.
 */
#include "corvane/persistence/snapshot/snapshot_capture.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/base/shared_work.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/records/portable_source_configuration.hpp"
#include "corvane/persistence/records/preference_overrides.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/records/source_provider_error.hpp"
#include "corvane/snapshot_format/safe_paths.hpp"
#include "corvane/snapshot_format/snapshot_codes.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"

namespace corvane::persistence {
namespace {

namespace sf = snapshot_format;
using Kind = SnapshotCaptureError::Kind;
using sync_contracts::UnsafeSkillPath;

constexpr std::string_view k_preferences_sql =
    "SELECT overrides_json FROM desktop_preferences WHERE id=1";
constexpr std::string_view k_sources_sql =
    "SELECT id, provider_id, provider_key, name, locator, revision, provider_state_json, "
    "metadata_json, portable_configuration_json FROM sources ORDER BY id";
// The left joins keep items that have no decision or translation: such an item reads as 'pending'
// with null translation columns. read_capture_candidate_row takes the columns by position, so the
// order of this list and its indices belong together.
constexpr std::string_view k_candidates_sql =
    "SELECT i.kind, i.name, i.description, i.relative_path, COALESCE(d.decision, 'pending'), "
    "t.draft_text, t.draft_target_language, t.draft_source_hash, t.confirmed_text, "
    "t.confirmed_target_language, t.confirmed_source_hash FROM items i LEFT JOIN decisions d ON "
    "d.item_id=i.id LEFT JOIN candidate_description_translations t ON t.item_id=i.id WHERE "
    "i.source_id=?1 ORDER BY i.kind, i.relative_path";
// Sorted by the same normalized name that keys the snapshot's skills, so the rows, and the first
// error found among them, come in a stable order.
constexpr std::string_view k_skills_sql =
    "SELECT c.id, c.name, c.normalized_name, c.artifact_hash, t.confirmed_text, "
    "t.target_language, t.source_hash FROM centers c LEFT JOIN center_description_translations t "
    "ON t.center_id=c.id WHERE c.kind='skill' ORDER BY c.normalized_name";
// A snapshot holds at most one origin a skill. A candidate of the same name and content that
// joined the skill is one more of its origins here (so that releasing it finds its skill); the
// snapshot keeps the skill's first, and an import links such a managed candidate to the skill of
// its name again.
constexpr std::string_view k_origins_sql =
    "SELECT i.source_id, i.kind, i.relative_path FROM origins o JOIN items i ON i.id=o.item_id "
    "WHERE o.center_id=?1 ORDER BY o.rowid LIMIT 1";
constexpr std::string_view k_subagents_sql =
    "SELECT id, name, normalized_name, description, role_prompt FROM subagents ORDER BY "
    "normalized_name";
constexpr std::string_view k_members_sql =
    "SELECT skill_name_key FROM subagent_skills WHERE subagent_id=?1 ORDER BY skill_name_key";
constexpr std::string_view k_agents_sql = "SELECT agent_id FROM account_agents ORDER BY agent_id";
// An applied skill with no explicit intent counts as wanted; an explicit intent always wins.
constexpr std::string_view k_intents_sql =
    "SELECT i.agent_id, c.normalized_name, i.enabled FROM agent_skill_intents i JOIN centers c ON "
    "c.id=i.center_id UNION ALL SELECT a.agent_id, c.normalized_name, 1 FROM agent_applications a "
    "JOIN centers c ON c.id=a.center_id WHERE NOT EXISTS (SELECT 1 FROM agent_skill_intents x "
    "WHERE x.center_id=a.center_id AND x.agent_id=a.agent_id) ORDER BY 1, 2";

constexpr std::string_view k_skill_kind = "skill";

SnapshotCaptureError capture_failed() { return SnapshotCaptureError{.kind = Kind::Failed}; }

SnapshotCaptureError capture_invalid(std::string code) {
  return SnapshotCaptureError{.kind = Kind::Invalid, .invalid_code = std::move(code)};
}

SnapshotCaptureError capture_invalid(const sf::SnapshotFormatError& error) {
  return capture_invalid(error.detail().empty() ? error.text() : error.detail());
}

// The part of a content path a snapshot refuses: the path up to and including its first segment
// that breaks the rules, and whether that segment is named ".git". Empty when none does.
std::optional<UnsafeSkillPath> refused_part(std::string_view path) {
  // For "a/.git/config", "a" passes and ".git" fails, so the result is "a/.git" with `git_folder`
  // set; "config" is not looked at.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    if (!sf::validate_safe_relative_path(segment)) {
      const std::size_t stop = end == std::string_view::npos ? path.size() : end;
      return UnsafeSkillPath{.path = std::string(path.substr(0, stop)),
                             .git_folder = content_contracts::name_key(segment) == ".git"};
    }
    // The last segment has passed, so no single part is to blame.
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

// Every Skill, in key order, with a content path a snapshot cannot carry (a ".git" folder, a
// name Windows refuses): the records an "unsafe_path" refusal is about, for the user to name
// them all at once. Of each, its first such path in path order, or its first ".git" where it has
// one: whatever else it holds, such a skill cannot go into a backup while it is in the library.
std::vector<UnsafeSkillPath> skills_with_unsafe_paths(const sf::PortableSnapshot& snapshot) {
  std::vector<UnsafeSkillPath> found;
  for (const auto& [key, skill] : snapshot.skills) {
    std::optional<UnsafeSkillPath> first;
    const auto consider = [&](const std::string& path) {
      if (sf::validate_safe_relative_path(path)) return;
      std::optional<UnsafeSkillPath> part = refused_part(path);
      // The whole path can be refused although each segment passes on its own; there is then no
      // part to name and the path adds nothing to the list.
      if (!part) return;
      // A ".git" part beats any other, and between two of the same sort the smaller path wins.
      // With refused parts "b/x", "z/.git" and "a/x" met in that order, "z/.git" replaces "b/x"
      // and "a/x" does not replace it.
      const bool before =
          !first ||
          (part->git_folder != first->git_folder ? part->git_folder : part->path < first->path);
      if (before) first = std::move(part);
    };
    for (const auto& path : std::views::keys(skill.content)) consider(path);
    // A refused folder with nothing in it appears in no file path, so the empty folders are
    // checked as well.
    for (const std::string& path : skill.empty_directories.empty_directories) consider(path);
    if (first) {
      // refused_part knows only the path, so the skill's name is filled in once its one entry has
      // been chosen.
      first->skill_name = skill.object.name;
      found.push_back(std::move(*first));
    }
  }
  return found;
}

// Every Skill, then every Subagent, in key order, whose name a snapshot cannot carry as its
// folder's key: too long once each byte outside a-z, 0-9, "-" and "_" is written as three, or a
// name other systems cannot keep. The records such a refusal is about.
std::vector<UnsafeSkillPath> records_with_unkeyable_names(const sf::PortableSnapshot& snapshot) {
  std::vector<UnsafeSkillPath> found;
  for (const auto& skill : std::views::values(snapshot.skills)) {
    auto key = sf::object_key_from_name(skill.object.name);
    if (key) continue;
    // Only this code means too long; whatever else the key function refuses is reported as an
    // unportable name.
    const bool too_long = key.error().detail() == sf::codes::name_segment_too_long;
    found.push_back(UnsafeSkillPath{
        .skill_name = skill.object.name, .long_name = too_long, .unportable_name = !too_long});
  }
  for (const auto& subagent : std::views::values(snapshot.subagents)) {
    // For a subagent the entry says only that its name was refused, not which of the two reasons
    // applied.
    if (!sf::object_key_from_name(subagent.object.name)) {
      found.push_back(UnsafeSkillPath{.skill_name = subagent.object.name, .subagent = true});
    }
  }
  return found;
}

SnapshotCaptureError capture_content_error(Kind kind, const std::string& skill_name) {
  return SnapshotCaptureError{.kind = kind, .skill_name = skill_name};
}

SnapshotCaptureError capture_database_error(DatabaseError error) {
  return capture_error_from_store(StateStoreError::from_database(std::move(error)));
}

// ---- reading --------------------------------------------------------------------------------

struct CaptureRowFailure {
  // Counts the rows accepted before the failure, which is also the index of the row that failed.
  std::size_t rows_read = 0;
  SnapshotCaptureError error;
};

// Hands each row of the statement to `read` (Row -> DbResult<void>); a failing statement or row
// comes back with the number of rows read before it.
template <typename Read, typename... Args>
std::optional<CaptureRowFailure> for_each_capture_row(Connection& connection, std::string_view sql,
                                                      Read&& read, const Args&... values) {
  // The returned optional holds a failure, so an empty one means that all rows were read. Errors
  // in preparing or binding count as zero rows.
  auto statement = connection.prepare_cached(sql);
  if (!statement) return CaptureRowFailure{0, capture_database_error(std::move(statement).error())};
  if (auto bound = statement->bind(values...); !bound) {
    return CaptureRowFailure{0, capture_database_error(std::move(bound).error())};
  }
  for (std::size_t count = 0;; ++count) {
    auto has_row = statement->step();
    if (!has_row)
      return CaptureRowFailure{count, capture_database_error(std::move(has_row).error())};
    if (!*has_row) return std::nullopt;
    if (auto done = read(statement->row()); !done) {
      // The failing row is not counted: when the third row cannot be read, `count` is 2.
      return CaptureRowFailure{count, capture_database_error(std::move(done).error())};
    }
  }
}

template <typename T, typename Map, typename... Args>
std::optional<CaptureRowFailure> collect_capture_rows(Connection& connection, std::string_view sql,
                                                      std::vector<T>& out, Map&& map,
                                                      const Args&... values) {
  return for_each_capture_row(
      connection, sql,
      [&](const Row& row) -> DbResult<void> {
        // The row is converted before anything is added, so a failure leaves `out` with just the
        // rows before it.
        out.push_back(CORVANE_TRY(map(row)));
        return {};
      },
      values...);
}

// The parents of one group, then the children of each parent in turn. Keeps the rows up to the
// first failure and records where it happened.
template <typename Parent, typename Map, typename Children>
void read_capture_group(Connection& connection, std::string_view sql, CaptureStep step, Map&& map,
                        Children&& read_children, std::vector<Parent>& out,
                        std::optional<CaptureReadStop>& stop) {
  // All parents are read before any children, and a failure among the parents is held back. The
  // children of the parents that did arrive are read first, because a failure there belongs to an
  // earlier row and has to win.
  const std::optional<CaptureRowFailure> failure = collect_capture_rows(connection, sql, out, map);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (std::optional<CaptureRowFailure> child = read_children(connection, out[i])) {
      // Parent i stays, with the children read before the failure, and later parents go. If the
      // children of index 2 fail among five parents, three remain and the stop names row 2; a
      // held-back parent failure is dropped, as it lies further on.
      out.resize(i + 1);
      stop = CaptureReadStop{step, i, true, std::move(child->error)};
      return;
    }
  }
  // Reached only when every parent read so far has its children, so those rows are complete.
  if (failure) stop = CaptureReadStop{step, failure->rows_read, false, std::move(failure->error)};
}

// For groups without child rows: the empty optional tells read_capture_group that nothing failed.
constexpr auto no_capture_children = [](Connection&, const auto&) {
  return std::optional<CaptureRowFailure>();
};

// Takes three neighbouring columns starting at `first`. Any mix of nulls passes here;
// read_optional_translation decides later whether the mix is allowed.
DbResult<TranslationColumns> read_capture_translation_columns(const Row& row, int first) {
  TranslationColumns columns;
  columns.text = CORVANE_TRY(row.optional_text(first));
  columns.target_language = CORVANE_TRY(row.optional_text(first + 1));
  columns.source_hash = CORVANE_TRY(row.optional_text(first + 2));
  return columns;
}

// The indices are positions in the column list of k_sources_sql, so a column moved there has to
// move here too. Only the portable configuration may be null.
DbResult<CaptureSourceRow> read_capture_source_row(const Row& row) {
  CaptureSourceRow source;
  source.id = CORVANE_TRY(row.text(0));
  source.provider_id = CORVANE_TRY(row.text(1));
  source.provider_key = CORVANE_TRY(row.text(2));
  source.name = CORVANE_TRY(row.text(3));
  source.locator = CORVANE_TRY(row.text(4));
  source.revision = CORVANE_TRY(row.text(5));
  source.provider_state_json = CORVANE_TRY(row.text(6));
  source.metadata_json = CORVANE_TRY(row.text(7));
  source.portable_configuration_json = CORVANE_TRY(row.optional_text(8));
  return source;
}

DbResult<CaptureCandidateRow> read_capture_candidate_row(const Row& row) {
  CaptureCandidateRow candidate;
  candidate.kind = CORVANE_TRY(row.text(0));
  candidate.name = CORVANE_TRY(row.text(1));
  candidate.description = CORVANE_TRY(row.optional_text(2));
  candidate.relative_path = CORVANE_TRY(row.text(3));
  candidate.decision = CORVANE_TRY(row.text(4));
  // The draft takes columns 5 to 7 and the confirmed translation 8 to 10.
  candidate.draft = CORVANE_TRY(read_capture_translation_columns(row, 5));
  candidate.confirmed = CORVANE_TRY(read_capture_translation_columns(row, 8));
  return candidate;
}

DbResult<CaptureSkillRow> read_capture_skill_row(const Row& row) {
  CaptureSkillRow skill;
  skill.id = CORVANE_TRY(row.text(0));
  skill.name = CORVANE_TRY(row.text(1));
  skill.normalized_name = CORVANE_TRY(row.text(2));
  skill.artifact_hash = CORVANE_TRY(row.text(3));
  // Covers columns 4 to 6, the ones that are null for a skill without a translation.
  skill.confirmed = CORVANE_TRY(read_capture_translation_columns(row, 4));
  return skill;
}

DbResult<CaptureOriginRow> read_capture_origin_row(const Row& row) {
  CaptureOriginRow origin;
  origin.source_id = CORVANE_TRY(row.text(0));
  origin.kind = CORVANE_TRY(row.text(1));
  origin.relative_path = CORVANE_TRY(row.text(2));
  return origin;
}

DbResult<CaptureSubagentRow> read_capture_subagent_row(const Row& row) {
  CaptureSubagentRow subagent;
  subagent.id = CORVANE_TRY(row.text(0));
  subagent.name = CORVANE_TRY(row.text(1));
  subagent.normalized_name = CORVANE_TRY(row.text(2));
  subagent.description = CORVANE_TRY(row.text(3));
  subagent.role_prompt = CORVANE_TRY(row.text(4));
  return subagent;
}

DbResult<CaptureIntentRow> read_capture_intent_row(const Row& row) {
  CaptureIntentRow intent;
  intent.agent_id = CORVANE_TRY(row.text(0));
  intent.name_key = CORVANE_TRY(row.text(1));
  // Rows from the second half of k_intents_sql carry the literal 1, so an applied skill without an
  // explicit intent reads as enabled.
  intent.enabled = CORVANE_TRY(row.boolean(2));
  return intent;
}

// ---- content --------------------------------------------------------------------------------

bool is_capture_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "v2-" and 64 hex digits, or the 64 digits alone, with the digits in lower case: the store's
// folders are named that way, and stored hashes may carry either case.
std::optional<std::string> normalized_capture_hash(std::string_view hash) {
  std::string normalized;
  // The prefix has to match as it stands; only the digits are folded. A hash without the prefix
  // stays without it, so both forms remain distinct after this step.
  if (hash.starts_with(content_contracts::k_content_hash_prefix)) {
    normalized = content_contracts::k_content_hash_prefix;
    hash.remove_prefix(content_contracts::k_content_hash_prefix.size());
  }
  // Checked after the prefix is removed, so both forms need exactly 64 digits; an empty hash also
  // ends here.
  if (hash.size() != 64) return std::nullopt;
  for (char c : hash) {
    if (!is_capture_hex_digit(c)) return std::nullopt;
    // Shifts by the distance between the letter cases: 'C' is 67, and 67 - 65 + 97 gives 99, which
    // is 'c'.
    normalized.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return normalized;
}

// The folders of the content with no folder and no file below them.
std::set<std::string> capture_empty_directories(const content_contracts::ContentBundle& bundle) {
  // Files and folders share one sorted set, so a single lookup tells whether anything lies below a
  // folder. With folders "a", "a/b" and "c" and the file "c/x", the search for "a/" finds "a/b"
  // and the one for "c/" finds "c/x", while "a/b/" lands on "c", so only "a/b" is empty.
  std::set<std::string> paths(bundle.directories.begin(), bundle.directories.end());
  for (const auto& file : bundle.files) paths.insert(file.path);
  std::set<std::string> empty;
  for (const std::string& directory : bundle.directories) {
    // The slash keeps a neighbour such as "ab" from counting as something inside "a".
    const std::string inside = directory + "/";
    auto next = paths.lower_bound(inside);
    if (next == paths.end() || !next->starts_with(inside)) empty.insert(directory);
  }
  return empty;
}

void inspect_capture_skill(CaptureSkillRow& skill, const std::filesystem::path& content_root,
                           CapturedBytes bytes) {
  using InspectionKind = CapturedContentInspection::Kind;
  CapturedContentInspection& inspection = skill.content;
  // Clears what an earlier inspection left. A malformed hash returns with this blank value, and
  // capture_skills tests the hash itself before it looks at the content.
  inspection = CapturedContentInspection{};
  const std::optional<std::string> hash = normalized_capture_hash(skill.artifact_hash);
  if (!hash) return;
  // Set before the folder is read, so it is known even when the inspection then fails.
  inspection.folder = artifact_path(content_root, *hash);
  ContentObservation seen = inspect_stored_artifact(content_root, *hash, skill.name, "snapshot");
  if (seen.kind != ContentObservation::Kind::observed) {
    inspection.kind = InspectionKind::unavailable;
    return;
  }
  // The folder could be read, but its contents must still give the hash the database holds. A
  // mismatch is kept apart from an unreadable folder because the two are reported as different
  // errors.
  if (!content_contracts::matches_content_hash(seen.bundle, *hash)) {
    inspection.kind = InspectionKind::not_saved;
    return;
  }
  for (auto& file : seen.bundle.files) {
    CapturedContentFile listed;
    // Taken before the bytes may be moved out below, after which the size would be lost.
    listed.size = file.bytes.size();
    // Held bytes are written as they are: the digest that would check a second read is not
    // needed.
    if (bytes == CapturedBytes::held) {
      listed.bytes = std::move(file.bytes);
    } else {
      // Without held bytes the size and this digest are all that a later read of the file can be
      // checked against.
      listed.sha256 = base::sha256_hex(file.bytes);
    }
    // The path is copied, not moved: the next line needs it, and so does capture_empty_directories
    // after the loop. That function looks only at paths, so the bytes moved out above do not
    // matter to it.
    inspection.files.emplace(file.path, std::move(listed));
    if (file.executable) inspection.executable_files.insert(file.path);
  }
  inspection.empty_directories = capture_empty_directories(seen.bundle);
  // Set last, so a skill counts as listed only once its files, flags and empty folders are all in
  // place.
  inspection.kind = InspectionKind::listed;
}

// ---- the snapshot ---------------------------------------------------------------------------

std::optional<sf::Theme> captured_theme(std::optional<Theme> theme) {
  // No stored theme stays no theme in the snapshot. The two enums are matched name by name, so
  // neither depends on the other's numeric values.
  if (!theme) return std::nullopt;
  switch (*theme) {
    case Theme::system:
      return sf::Theme::system;
    case Theme::light:
      return sf::Theme::light;
    case Theme::dark:
      return sf::Theme::dark;
  }
  // Reached only by a value outside the named ones, which then counts as not set.
  return std::nullopt;
}

std::optional<sf::Language> captured_language(std::optional<Language> language) {
  if (!language) return std::nullopt;
  switch (*language) {
    case Language::system:
      return sf::Language::system;
    case Language::zh_cn:
      return sf::Language::zh_cn;
    case Language::en:
      return sf::Language::en;
  }
  return std::nullopt;
}

std::optional<sf::CandidateDisposition> captured_disposition(std::string_view text) {
  // Compares with the format's own spellings, so the stored text has to match one of them exactly.
  // Other text gives an empty result, which capture_sources turns into a failure.
  for (auto disposition : {sf::CandidateDisposition::pending, sf::CandidateDisposition::managed,
                           sf::CandidateDisposition::ignored}) {
    if (sf::candidate_disposition_text(disposition) == text) return disposition;
  }
  return std::nullopt;
}

// The portable settings of the stored overrides; the device's own settings stay behind.
CaptureResult<void> capture_portable_preferences(const CaptureRows& rows,
                                                 AccountSnapshot& snapshot) {
  // A database with no preferences row is a failure here, not a set of defaults.
  if (!rows.overrides_json) return std::unexpected(capture_failed());
  auto overrides = decode_stored_record<PreferenceOverrides>(*rows.overrides_json);
  if (!overrides) return std::unexpected(capture_failed());
  sf::PortablePreferences& preferences = snapshot.preferences;
  preferences.theme = captured_theme(overrides->theme);
  preferences.language = captured_language(overrides->language);
  preferences.source_scan_concurrency = overrides->source_scan_concurrency;
  preferences.agent_invocation_concurrency = overrides->agent_invocation_concurrency;
  preferences.default_invocation_agent_id = overrides->default_invocation_agent_id;
  // Keeps "nothing configured" apart from "configured with no agents", since an empty map adds no
  // agent entry that would show the difference.
  preferences.agent_arguments_configured = overrides->agent_invocation_arguments.has_value();
  if (overrides->agent_invocation_arguments) {
    for (const auto& [agent_id, arguments] : *overrides->agent_invocation_arguments) {
      std::vector<sf::AgentCliArgument> invocation;
      invocation.reserve(arguments.size());
      for (const auto& argument : arguments) {
        invocation.push_back(sf::AgentCliArgument{argument.flag, argument.value});
      }
      // Creates the agent's entry when it is missing; run() later adds the listed agents without
      // replacing it.
      snapshot.agents[agent_id].invocation = std::move(invocation);
    }
  }
  // Every entry made here has an invocation, so none is left empty.
  return {};
}

CaptureResult<json::Value> parse_capture_json_column(const std::string& text) {
  auto value = json::json_value_from_slice(text);
  if (!value) return std::unexpected(capture_failed());
  return std::move(*value);
}

// Assembles one snapshot and is used for one run, since run() moves the result out. The order of
// its steps matters: skills look up the keys that sources left in `source_keys`, and subagents
// look up the captured skills.
class CaptureAssembly {
 public:
  // With `owned` (the same rows), the content lists are moved out of them rather than copied.
  CaptureAssembly(const CaptureRows& rows, SourceConfigurationExporter& exporter,
                  CaptureRows* owned = nullptr)
      : rows_(rows), exporter_(exporter), owned_(owned) {}

  CaptureResult<SnapshotCapture> run() {
    if (const auto* failure = stops_after(CaptureStep::preferences)) return fail(*failure);
    CORVANE_TRY(capture_portable_preferences(rows_, capture_.snapshot));
    CORVANE_TRY(capture_sources());
    CORVANE_TRY(capture_skills());
    CORVANE_TRY(capture_subagents());
    // try_emplace leaves an entry made by the preferences alone, so its invocation is kept, and a
    // listed agent with no settings still appears.
    for (const std::string& agent_id : rows_.agent_ids)
      capture_.snapshot.agents.try_emplace(agent_id);
    if (const auto* failure = stops_after(CaptureStep::agents)) return fail(*failure);
    for (const CaptureIntentRow& intent : rows_.intents) {
      // An intent may name an agent that has no entry yet, and this creates it.
      capture_.snapshot.agents[intent.agent_id].skill_intents.insert_or_assign(intent.name_key,
                                                                               intent.enabled);
    }
    if (const auto* failure = stops_after(CaptureStep::intents)) return fail(*failure);
    // Runs once everything is in place, so it sees the snapshot as a whole. The checks before it
    // cover what only the database rows can show, such as a saved key that does not fit its name.
    if (auto valid = sf::validate_snapshot(capture_.snapshot); !valid) {
      SnapshotCaptureError invalid = capture_invalid(valid.error());
      // Every record the refusal can be about, whichever of them the check met first.
      if (invalid.invalid_code == sf::codes::unsafe_path) {
        invalid.unsafe_skills = skills_with_unsafe_paths(capture_.snapshot);
      }
      // The name list is added to the path list, not put in its place, so after an "unsafe_path"
      // refusal one error can carry both sorts of entries.
      if (invalid.invalid_code == sf::codes::unsafe_path ||
          invalid.invalid_code == sf::codes::name_segment_too_long ||
          invalid.invalid_code == sf::codes::invalid_name) {
        std::ranges::move(records_with_unkeyable_names(capture_.snapshot),
                          std::back_inserter(invalid.unsafe_skills));
      }
      // Skills with unsafe paths were added first, so the error takes its name from one of them
      // when there is one, and otherwise from the first record with a refused name.
      if (!invalid.unsafe_skills.empty()) {
        invalid.skill_name = invalid.unsafe_skills.front().skill_name;
      }
      return std::unexpected(std::move(invalid));
    }
    return std::move(capture_);
  }

 private:
  static std::unexpected<SnapshotCaptureError> fail(const SnapshotCaptureError& error) {
    return std::unexpected(error);
  }

  // The failure of reading the group's parent rows, once the rows before it are checked.
  const SnapshotCaptureError* stops_after(CaptureStep step) const {
    // A stop inside the children is left to stops_in_children, which can tell which row it belongs
    // to.
    if (rows_.stop && rows_.stop->step == step && !rows_.stop->in_children) {
      return &rows_.stop->error;
    }
    return nullptr;
  }
  // The failure of reading the children of row `row` of the group.
  const SnapshotCaptureError* stops_in_children(CaptureStep step, std::size_t row) const {
    // The row has to match as well, because the parents before it have complete children and must
    // be assembled normally.
    if (rows_.stop && rows_.stop->step == step && rows_.stop->in_children &&
        rows_.stop->row == row) {
      return &rows_.stop->error;
    }
    return nullptr;
  }

  CaptureResult<content_contracts::SourceObject> source_object(const CaptureSourceRow& row) {
    // Both columns are parsed even when a stored configuration makes them unnecessary, so broken
    // JSON in either fails the capture in both cases.
    json::Value provider_state = CORVANE_TRY(parse_capture_json_column(row.provider_state_json));
    json::Value metadata = CORVANE_TRY(parse_capture_json_column(row.metadata_json));
    std::optional<content_contracts::PortableSourceConfiguration> stored;
    if (row.portable_configuration_json) {
      auto configuration = parse_portable_source_configuration(*row.portable_configuration_json);
      if (!configuration) return fail(capture_failed());
      stored = std::move(*configuration);
    }
    // Comes before both ways of building the object, so an unknown provider fails whether or not a
    // configuration is stored.
    if (!parse_source_provider_id(row.provider_id)) return fail(capture_failed());
    // A stored configuration wins, and the exporter is then not asked.
    if (stored)
      return content_contracts::portable_source_object(*stored, row.provider_id, row.name);
    const SavedSource saved{
        row.id,       row.provider_key,          row.name,           row.locator,
        row.revision, std::move(provider_state), std::move(metadata)};
    auto exported = exporter_.export_source_configuration(row.provider_id, saved);
    if (!exported) {
      // Carries the provider and its error code, so this failure can be told from a general one.
      return fail(SnapshotCaptureError{.kind = Kind::SourceConfigurationUnavailable,
                                       .provider_id = row.provider_id,
                                       .provider_error_code = exported.error().code});
    }
    return std::move(*exported);
  }

  CaptureResult<void> capture_sources() {
    for (std::size_t i = 0; i < rows_.sources.size(); ++i) {
      const CaptureSourceRow& row = rows_.sources[i];
      sf::PortableSource source{CORVANE_TRY(source_object(row)), {}};
      // The object may come from the exporter, so its provider is compared with the row's before a
      // key is made from it.
      if (source.object.provider_id != row.provider_id) {
        return fail(capture_invalid(std::string(k_source_provider_mismatch)));
      }
      auto key = sf::source_key(source.object);
      if (!key) return fail(capture_invalid(key.error()));
      // Comes after the source itself has been checked but before its candidates: that list is
      // incomplete when reading stopped here, so the read failure is reported rather than anything
      // found in the part that arrived.
      if (const auto* failure = stops_in_children(CaptureStep::sources, i)) return fail(*failure);
      for (const CaptureCandidateRow& candidate : row.candidates) {
        const auto decision = captured_disposition(candidate.decision);
        if (!decision) return fail(capture_failed());
        sf::CandidateObject object;
        object.kind = candidate.kind;
        object.name = candidate.name;
        object.description = candidate.description;
        object.relative_path = candidate.relative_path;
        object.decision = *decision;
        object.draft_translation = CORVANE_TRY(read_optional_translation(candidate.draft));
        object.confirmed_translation = CORVANE_TRY(read_optional_translation(candidate.confirmed));
        // Candidates are keyed by kind and relative path, so a second one with the same pair would
        // replace the first.
        source.candidates.insert_or_assign(
            sf::candidate_key(candidate.kind, candidate.relative_path), std::move(object));
      }
      // Two rows with different ids can describe the same portable source and so share a key. The
      // second is refused, as keeping one would lose the candidates of the other.
      if (!capture_.snapshot.sources.emplace(*key, std::move(source)).second) {
        return fail(capture_invalid(std::string(k_duplicate_portable_source)));
      }
      // Row ids mean something only in this database; capture_skills uses this map to turn an
      // origin's source id into the portable key.
      capture_.source_keys.insert_or_assign(row.id, *key);
    }
    if (const auto* failure = stops_after(CaptureStep::sources)) return fail(*failure);
    return {};
  }

  CaptureResult<void> capture_skills() {
    using InspectionKind = CapturedContentInspection::Kind;
    for (std::size_t i = 0; i < rows_.skills.size(); ++i) {
      const CaptureSkillRow& row = rows_.skills[i];
      sf::PortableSkill skill;
      skill.object.name = row.name;
      skill.object.description_translation = CORVANE_TRY(read_optional_translation(row.confirmed));
      // The snapshot is keyed by the stored normalized name, so it has to be the key that the name
      // itself gives; otherwise lookups by name would miss the skill.
      if (content_contracts::name_key(row.name) != row.normalized_name) {
        return fail(capture_invalid(std::string(k_invalid_saved_name_key)));
      }
      // Stands before the content checks because inspect_capture_skill inspects nothing for a
      // malformed hash, and the fault is then in the row and not in the folder.
      if (!normalized_capture_hash(row.artifact_hash)) return fail(capture_failed());
      const CapturedContentInspection& content = row.content;
      if (content.kind == InspectionKind::not_saved) {
        return fail(capture_content_error(Kind::ContentNotSaved, row.name));
      }
      if (content.kind != InspectionKind::listed) {
        return fail(capture_content_error(Kind::ContentUnavailable, row.name));
      }
      if (const auto* failure = stops_in_children(CaptureStep::skills, i)) return fail(*failure);
      for (const CaptureOriginRow& origin : row.origins) {
        auto key = capture_.source_keys.find(origin.source_id);
        // An origin that names a source outside the capture has no portable key to refer to, so
        // the capture fails instead of dropping it.
        if (key == capture_.source_keys.end()) return fail(capture_failed());
        skill.object.origins.insert(
            sf::OriginReference{key->second, origin.kind, origin.relative_path});
      }
      for (const auto& [path, file] : content.files) {
        // Only the path and the executable flag go into the snapshot; the size with its digest or
        // bytes goes into `capture_.content` below.
        skill.content.emplace(path, sf::SnapshotFile{{}, content.executable_files.contains(path)});
      }
      skill.empty_directories.empty_directories = content.empty_directories;
      if (!capture_.snapshot.skills.emplace(row.normalized_name, std::move(skill)).second) {
        return fail(capture_invalid(std::string(k_duplicate_saved_name)));
      }
      CapturedSkillContent captured{row.name, content.folder, {}};
      if (owned_ != nullptr) {
        // `content` refers to this same row, so its file list is empty from here on. The loop over
        // content.files above therefore has to come first.
        captured.files = std::move(owned_->skills[i].content.files);
      } else {
        captured.files = content.files;
      }
      // Uses the same key as the snapshot's skills, so the content of a skill is found by that
      // skill's key.
      capture_.content.emplace(row.normalized_name, std::move(captured));
    }
    if (const auto* failure = stops_after(CaptureStep::skills)) return fail(*failure);
    return {};
  }

  CaptureResult<void> capture_subagents() {
    for (std::size_t i = 0; i < rows_.subagents.size(); ++i) {
      const CaptureSubagentRow& row = rows_.subagents[i];
      if (content_contracts::name_key(row.name) != row.normalized_name) {
        return fail(capture_invalid(std::string(k_invalid_saved_name_key)));
      }
      if (const auto* failure = stops_in_children(CaptureStep::subagents, i)) return fail(*failure);
      sf::PortableSubagent subagent;
      subagent.object.name = row.name;
      subagent.object.description = row.description;
      subagent.prompt = row.role_prompt;
      for (const std::string& key : row.member_keys) {
        // A subagent may refer only to skills of this snapshot, which is why the skills are
        // captured first. A member key without its skill fails the capture.
        if (!capture_.snapshot.skills.contains(key)) return fail(capture_failed());
        subagent.object.skills.insert(sf::SkillReference{std::string(k_skill_kind), key});
      }
      capture_.snapshot.subagents.insert_or_assign(row.normalized_name, std::move(subagent));
    }
    if (const auto* failure = stops_after(CaptureStep::subagents)) return fail(*failure);
    return {};
  }

  // Held by reference, so the rows have to outlive the assembly.
  const CaptureRows& rows_;
  SourceConfigurationExporter& exporter_;
  // Null when the rows belong to the caller and must stay as they are; otherwise it points to the
  // same object as `rows_`.
  CaptureRows* owned_;
  SnapshotCapture capture_;
};

}  // namespace

SnapshotCaptureError capture_error_from_store(const StateStoreError& error) {
  // Keeps apart the two store states that have error kinds of their own, busy and needing
  // recovery; everything else becomes a general failure.
  switch (classify_store_error(error)) {
    case StoreErrorClass::busy:
      return SnapshotCaptureError{.kind = Kind::Busy};
    case StoreErrorClass::recovery_required:
      return SnapshotCaptureError{.kind = Kind::RecoveryRequired};
    case StoreErrorClass::failed:
      break;
  }
  return capture_failed();
}

CaptureResult<std::optional<sf::PortableTranslation>> read_optional_translation(
    const TranslationColumns& columns) {
  // A translation is whole or absent. Three nulls mean none, while a text and a language without a
  // source hash count 2 and fail, since a partial translation cannot be carried.
  const int present = int{columns.text.has_value()} + int{columns.target_language.has_value()} +
                      int{columns.source_hash.has_value()};
  if (present == 0) return std::nullopt;
  if (present != 3) return std::unexpected(capture_failed());
  return sf::PortableTranslation{*columns.text, *columns.target_language, *columns.source_hash};
}

// Reads the groups in the order CaptureAssembly uses them and returns at the first stop, leaving
// later groups empty. That is not mistaken for an empty library, because the assembly reports the
// stop before it gets to those groups.
CaptureRows read_capture_rows(Connection& connection) {
  CaptureRows rows;
  auto overrides = connection.query_optional(k_preferences_sql, read_first_column<std::string>);
  if (!overrides) {
    rows.stop = CaptureReadStop{CaptureStep::preferences, 0, false,
                                capture_database_error(std::move(overrides).error())};
    return rows;
  }
  // Stays empty without a stop when there is no such row; capture_portable_preferences refuses
  // that case.
  rows.overrides_json = std::move(*overrides);

  read_capture_group(
      connection, k_sources_sql, CaptureStep::sources, read_capture_source_row,
      [](Connection& c, CaptureSourceRow& source) {
        return collect_capture_rows(c, k_candidates_sql, source.candidates,
                                    read_capture_candidate_row, source.id);
      },
      rows.sources, rows.stop);
  if (rows.stop) return rows;
  read_capture_group(
      connection, k_skills_sql, CaptureStep::skills, read_capture_skill_row,
      [](Connection& c, CaptureSkillRow& skill) {
        return collect_capture_rows(c, k_origins_sql, skill.origins, read_capture_origin_row,
                                    skill.id);
      },
      rows.skills, rows.stop);
  if (rows.stop) return rows;
  read_capture_group(
      connection, k_subagents_sql, CaptureStep::subagents, read_capture_subagent_row,
      [](Connection& c, CaptureSubagentRow& subagent) {
        return collect_capture_rows(c, k_members_sql, subagent.member_keys, read_text_row,
                                    subagent.id);
      },
      rows.subagents, rows.stop);
  if (rows.stop) return rows;
  read_capture_group(connection, k_agents_sql, CaptureStep::agents, read_text_row,
                     no_capture_children, rows.agent_ids, rows.stop);
  if (rows.stop) return rows;
  read_capture_group(connection, k_intents_sql, CaptureStep::intents, read_capture_intent_row,
                     no_capture_children, rows.intents, rows.stop);
  // A stop in the last group needs no test of its own, as `rows` already carries it.
  return rows;
}

// Belongs between reading the rows and capturing the snapshot, which takes its file lists from the
// results stored here. `bytes` decides whether each file keeps its contents in memory or only a
// digest.
void inspect_capture_content(CaptureRows& rows, const std::filesystem::path& content_root,
                             CapturedBytes bytes) {
  // Each skill's stored folder is read and checked on its own while the caller holds the store's
  // lock; a large library's skills are shared out to a few threads, each taking the next skill.
  constexpr std::size_t k_skills_per_thread = 64;
  constexpr std::size_t k_most_threads = 4;
  const std::size_t count = rows.skills.size();
  base::share_out(0, count, base::shared_work_threads(count, k_skills_per_thread, k_most_threads),
                  [&](std::size_t index, bool) {
                    // Each call changes only the skill at its own index, so the threads need no
                    // lock among themselves.
                    inspect_capture_skill(rows.skills[index], content_root, bytes);
                    // A skill that cannot be read keeps that result in its own row and the others
                    // are still inspected; capture_skills then reports the first bad one in row
                    // order, whichever thread finished first.
                    return true;
                  });
}

// Copies the file lists, held bytes included, so the caller's rows stay whole and can be captured
// again.
CaptureResult<SnapshotCapture> capture_account_snapshot(const CaptureRows& rows,
                                                        SourceConfigurationExporter& exporter) {
  return CaptureAssembly(rows, exporter).run();
}

CaptureResult<SnapshotCapture> capture_account_snapshot(CaptureRows&& rows,
                                                        SourceConfigurationExporter& exporter) {
  // A named parameter is an lvalue, so both arguments refer to the caller's object. Its skills'
  // file lists are moved into the result, which spares a second copy of held bytes but leaves the
  // rows unfit for another capture.
  return CaptureAssembly(rows, exporter, &rows).run();
}

}  // namespace corvane::persistence
