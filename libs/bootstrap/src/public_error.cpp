#include "corvane/bootstrap/public_error.hpp"

#include "corvane/base/utf8.hpp"

namespace corvane::bootstrap {

const std::vector<PublicMessageRow>& public_message_rows() {
  // Scanned in order; the table is small enough that a linear scan beats building a map.
  static const std::vector<PublicMessageRow> rows = {
      {{"snapshot_backup_folder_invalid"}, "Choose a valid name for the new backup folder."},
      {{"snapshot_export_destination_managed"},
       "Choose a backup folder outside product storage and managed Agent configuration "
       "directories."},
      {{"snapshot_import_device_conflict"},
       "An Agent entry changed or is occupied. Resolve the local conflict before importing."},
      {{"snapshot_import_source_operations_unavailable"},
       "Source operations could not be coordinated. Retry after completing active source work."},
      {{"snapshot_import_stale"},
       "The preview or local state has changed. Preview the import again."},
      {{"snapshot_import_source_mapping_conflict"},
       "Two saved sources resolve to the same source on this device. Choose distinct mappings."},
      {{"snapshot_source_mapping_invalid"},
       "Choose a mapping for a source contained in this backup."},
      {{"snapshot_export_destination_exists"},
       "The backup destination already exists. Choose a new folder."},
      {{"snapshot_backup_storage_unavailable"}, "The backup folder could not be read or written."},
      {{"snapshot_backup_invalid"}, "The backup is incomplete, changed or unsupported."},
      {{"snapshot_content_not_saved"},
       "Save the current Skill content before exporting the account snapshot."},
      {{"snapshot_content_unavailable"},
       "Restore the missing or unreadable Skill content before exporting the account snapshot."},
      {{"snapshot_source_configuration_unavailable"},
       "Restore the source Provider before exporting its saved configuration."},
      {{"snapshot_invalid"},
       "Resolve invalid account objects or references before exporting the account snapshot."},
      {{"extension_agent_required"}, "Keep at least one Agent extension enabled."},
      {{"agent_extension_inactive"},
       "Enable the required Agent extensions before changing this Skill."},
      {{"subagent_description_required"}, "A subagent description is required."},
      {{"subagent_description_too_long"}, "The subagent description exceeds 64 KiB."},
      {{"subagent_name_invalid", "subagent_native_name_invalid"},
       "The subagent name is invalid for this Agent."},
      {{"subagent_name_conflict"}, "Another subagent already uses this name."},
      {{"subagent_not_found"}, "The subagent was not found."},
      {{"subagent_prompt_invalid"}, "The role prompt must be valid text of at most 1 MiB."},
      {{"subagent_member_unavailable"}, "A referenced Skill is missing or unavailable."},
      {{"subagent_dependencies_not_enabled"},
       "Enable all required Skills in this Agent and repair their entries before installing."},
      {{"subagent_skill_referenced"},
       "Remove the Skill references from the listed subagents before removing the Skill."},
      {{"subagent_state_stale"},
       "The subagent or its installations changed. Refresh and try again."},
      {{"subagent_configuration_occupied"},
       "The native configuration is occupied by unmanaged content."},
      {{"subagent_configuration_changed"},
       "The managed native configuration was modified externally."},
      {{"subagent_recovery_conflict"},
       "External changes prevent recovery. Resolve the reported configuration conflict first."},
      {{"subagent_agent_unavailable", "subagent_unsupported"},
       "The Agent is unavailable or does not support native subagents."},
      {{"subagent_native_setup_required"},
       "Complete the Agent's native roster and default ownership setup first."},
      {{"subagent_empty_prompt_version_unsupported"},
       "This Agent version does not support an empty role prompt."},
      {{"subagent_native_config_invalid"}, "The native configuration is invalid."},
      {{"subagent_native_config_unsafe"}, "The native configuration path is unsafe."},
      {{"subagent_native_config_unreadable"}, "The native configuration could not be read."},
      {{"subagent_native_config_unwritable"}, "The native configuration could not be written."},
      {{"busy"}, "Managed state is busy. Retry the operation."},
      {{"unsupported_state"}, "The saved state version is not supported."},
      {{"state_incomplete"}, "Managed state recovery is required before making changes."},
      {{"state_failed"}, "Managed state could not be read or updated."},
      {{"state_database_damaged"},
       "The library database is empty or damaged and was left as it is. Restore it from a "
       "backup, or move it out of the data folder to start with an empty library."},
      {{"data_folder_link"},
       "A part of the data folder is a link to another place. Replace the link with the real "
       "folder or file, then start Corvane again."},
      {{"data_folder_unwritable"},
       "The data folder cannot be written: it or its disk is read-only, or it is a link to a "
       "place that is not there. Make it writable, or connect its disk, then start Corvane "
       "again."},
      {{"center_content_link"},
       "The library copy of this Skill holds a symbolic link. Remove the link, or put a copy of "
       "the file it points to in its place, then try again."},
      {{"center_content_name_invalid"},
       "A file or folder in the library copy of this Skill has a name that is not valid text. "
       "Rename or remove it, then try again."},
      {{"center_content_special_file"},
       "The library copy of this Skill holds a pipe, socket or device. Remove it, then try "
       "again."},
      {{"center_content_mount"},
       "A folder inside the library copy of this Skill is where another disk or folder is "
       "mounted. Corvane neither reads nor removes what is mounted there: unmount it, or move it "
       "out of the Skill, then try again."},
      {{"insufficient_space"},
       "There is not enough free space for this intake. Free up space on the disk that holds "
       "the library, then try again."},
      {{"insufficient_file_slots"},
       "The disk that holds the library has no room for more files. Remove files you no longer "
       "need there, then try again."},
      {{"source_conflict_stale", "preview_stale", "source_check_stale"},
       "The confirmed state has changed. Refresh the preview and try again."},
      {{"skill_name_conflict"}, "Another Skill already uses this name."},
      {{"source_conflict_requires_git", "git_unavailable"}, "Git is required for this operation."},
      {{"skill_not_found"}, "The Skill was not found."},
      {{"agent_not_found"}, "The Agent was not found."},
      {{"target_occupied"}, "The target is occupied by unmanaged content."},
      {{"confirmation_required"}, "Confirmation is required."},
      {{"cancelled"}, "The operation was cancelled."},
      {{"network"}, "The source could not be reached."},
      {{"source_io"}, "The source could not be read."},
  };
  return rows;
}

std::string public_message(std::string_view code) {
  for (const auto& row : public_message_rows()) {
    for (auto row_code : row.codes) {
      if (row_code.size() == code.size() && row_code == code) return std::string(row.message);
    }
  }
  return std::string(k_default_public_message);
}

namespace {

const sync_contracts::SnapshotCaptureError* capture_error_of(const ServiceError& error) {
  if (const auto* content = error.get_if<ServiceError::SnapshotContent>()) return &content->error;
  if (const auto* backup = error.get_if<ServiceError::SnapshotBackup>()) {
    if (const auto* capture = backup->error.capture_error()) return capture;
    if (const auto* import = backup->error.import_error()) return import->capture_error();
  }
  return nullptr;
}

// How many skills a refusal lists by name, and how many characters of each name and path it
// keeps: the page names ten and counts the rest, and the whole list stays short enough to be
// sent whole (the shell cuts an error's field at its refusal limit).
constexpr std::size_t k_listed_skills = 10;
constexpr std::size_t k_listed_characters = 40;

// A name or path of the skills' list below, cut after `k_listed_characters` characters (with an
// ellipsis), each control character (tab and line feed among them) as U+FFFD, so that it cannot
// break the list's lines and columns.
void append_listed(std::string& out, std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte & 0xC0) != 0x80 && characters++ == k_listed_characters) {
      out += "\xE2\x80\xA6";
      return;
    }
    if (byte < 0x20 || byte == 0x7f) {
      out += "\xEF\xBF\xBD";
    } else {
      out += text[at];
    }
  }
}

// The last `characters` characters of a path (an ellipsis in front where more came before: a
// path's end names the file), bytes that are not UTF-8 and control characters as U+FFFD, so
// that it stays one readable column of a list.
void append_path_end(std::string& out, std::string_view text, std::size_t characters) {
  const std::string path = base::replace_invalid_utf8(text);
  std::size_t kept = 0;
  std::size_t start = path.size();
  while (start > 0 && kept < characters) {
    --start;
    if ((static_cast<unsigned char>(path[start]) & 0xC0) != 0x80) ++kept;
  }
  if (start > 0) out += "\xE2\x80\xA6";
  for (char c : std::string_view(path).substr(start)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
}

// What the page is told of a refused capture of the library, in `field`: the Skill it is about
// (content missing or not saved), by its name alone; for content paths a snapshot cannot carry,
// the first ten such Skills, one a line ("\n" between them), each as three columns split by a
// tab: its name, its first such path (up to the file or folder refused) and "git" where that is
// a folder or file named ".git", "long" where its own name is too long for a snapshot to carry
// it, "own" where its own name is one other systems cannot keep, "subagent" where the record is
// a Subagent whose name a snapshot cannot carry (the path empty for these three), else "name"
// (a name other systems cannot keep); when there are more, a last line with an empty name and
// the numbers of the others of each kind ("\t3\t2\t0": three more with ".git", two with such a
// name, none with a name too long; then, where there are any, those of the last two kinds). The
// page (frontend/src/ui/errors.ts) reads a field without a tab as one name, as it was once sent.
std::optional<std::string> captured_skills(const ServiceError& error) {
  const sync_contracts::SnapshotCaptureError* capture = capture_error_of(error);
  if (capture == nullptr) return std::nullopt;
  if (!capture->unsafe_skills.empty()) {
    std::string lines;
    std::size_t more_git = 0;
    std::size_t more_names = 0;
    std::size_t more_long = 0;
    std::size_t more_own = 0;
    std::size_t more_subagents = 0;
    for (std::size_t index = 0; index < capture->unsafe_skills.size(); ++index) {
      const sync_contracts::UnsafeSkillPath& skill = capture->unsafe_skills[index];
      std::size_t& more = skill.subagent          ? more_subagents
                          : skill.git_folder      ? more_git
                          : skill.long_name       ? more_long
                          : skill.unportable_name ? more_own
                                                  : more_names;
      if (index >= k_listed_skills) {
        ++more;
        continue;
      }
      if (!lines.empty()) lines += '\n';
      append_listed(lines, skill.skill_name);
      lines += '\t';
      append_listed(lines, skill.path);
      lines += skill.subagent          ? "\tsubagent"
               : skill.git_folder      ? "\tgit"
               : skill.long_name       ? "\tlong"
               : skill.unportable_name ? "\town"
                                       : "\tname";
    }
    if (more_git + more_names + more_long + more_own + more_subagents > 0) {
      lines += "\n\t" + std::to_string(more_git) + "\t" + std::to_string(more_names) + "\t" +
               std::to_string(more_long);
      if (more_own + more_subagents > 0) {
        lines += "\t" + std::to_string(more_own) + "\t" + std::to_string(more_subagents);
      }
    }
    return lines;
  }
  if (!capture->skill_name.empty()) return capture->skill_name;
  return std::nullopt;
}

// How many characters of a refused file's path a refusal of a candidate keeps after its id: the
// shell sends the first 128 characters of such a field.
constexpr std::size_t k_refused_entry_characters = 80;

// How many entries in the way a refused import lists, and how many characters of each path it
// keeps: the list stays within what the shell sends of a field whole.
constexpr std::size_t k_listed_entries = 8;
constexpr std::size_t k_listed_path_characters = 96;

// What the page is told of an import refused for entries of the agents' folders in the way, in
// `field`: the first eight, one a line ("\n" between them), each as two columns split by a tab:
// the agent and the entry's path (its last characters kept where it is long, with an ellipsis
// in front, no control character and nothing that is not UTF-8); when there are more, a last
// line with an empty agent and the number of the others ("\t3").
std::optional<std::string> entries_in_the_way(const ServiceError& error) {
  const auto* backup = error.get_if<ServiceError::SnapshotBackup>();
  if (backup == nullptr) return std::nullopt;
  const auto* import = backup->error.import_error();
  if (import == nullptr || import->entries_in_the_way().empty()) return std::nullopt;
  const auto& entries = import->entries_in_the_way();
  std::string lines;
  for (std::size_t index = 0; index < entries.size() && index < k_listed_entries; ++index) {
    if (!lines.empty()) lines += '\n';
    append_listed(lines, entries[index].agent_id);
    lines += '\t';
    append_path_end(lines, entries[index].path, k_listed_path_characters);
  }
  if (entries.size() > k_listed_entries) {
    lines += "\n\t" + std::to_string(entries.size() - k_listed_entries);
  }
  return lines;
}

}  // namespace

PublicError public_error(const ServiceError& error) {
  if (const auto* wrapped = error.get_if<ServiceError::Protected>()) {
    PublicError form = public_error(*wrapped->inner);
    form.protection = wrapped->receipt;
    return form;
  }
  if (const auto* restore = error.get_if<ServiceError::HistoryRestore>()) {
    PublicError form = public_error(*restore->inner);
    form.protection = restore->progress->protection;
    form.history_restore = *restore->progress;
    return form;
  }

  PublicError form;
  form.code = error.code();
  form.message = public_message(form.code);
  form.retryable = error.is_retryable();
  form.operation_id = error.operation_id();
  form.blocked_agent_ids = error.blocked_agent_ids();

  if (const auto* coded = error.get_if<ServiceError::Coded>()) form.field = coded->field;
  if (const auto* extension = error.get_if<ServiceError::Extension>()) {
    if (const auto& path = extension->error.path()) form.field = *path;
  }

  if (const auto* backup = error.get_if<ServiceError::SnapshotBackup>()) {
    if (const auto* receipt = backup->error.protection()) form.protection = *receipt;
  }
  if (auto skills = captured_skills(error)) form.field = std::move(*skills);
  if (auto entries = entries_in_the_way(error)) form.field = std::move(*entries);

  const SourceLifecycleError* source = nullptr;
  if (const auto* s = error.get_if<ServiceError::Source>()) source = &s->error;
  if (const auto* s = error.get_if<ServiceError::SourceOperation>()) source = &s->error;
  if (source) {
    if (const auto* provider = source->provider_error()) form.field = provider->field;
  }

  if (const auto* discovery = error.get_if<ServiceError::Discovery>()) {
    const DiscoveryError& d = discovery->error;
    // The candidate a refusal is about, for the page to name it beside the reason, and after a
    // tab the file or folder of its content that was refused, where there was one.
    if (const auto* item = d.get_if<DiscoveryError::ItemFailed>(); item != nullptr) {
      const bool candidate = item->target != discovery::k_discovery_target;
      if (candidate) form.field = item->target;
      if (item->entry) {
        std::string field = candidate ? item->target : std::string();
        field += '\t';
        append_path_end(field, *item->entry, k_refused_entry_characters);
        form.field = std::move(field);
      }
    }
    if (const auto* failed = d.get_if<DiscoveryError::BatchFailed>()) {
      const auto& progress = failed->progress;
      form.progress = BatchProgress{progress.completed, progress.failed, progress.not_started};
      if (failed->field) form.field = failed->field;
    } else if (const auto* named = d.get_if<DiscoveryError::NameConflict>()) {
      const auto& conflict = named->conflict;
      const auto& existing = conflict.existing;
      std::optional<std::string> relation;
      if (conflict.relation)
        relation = std::string(discovery::conflict_relation_text(*conflict.relation));
      form.conflict = DiscoveryConflict{
          conflict.item_id, conflict.candidate_name, conflict.candidate_hash,
          CenterSnapshot{existing.id, std::string(persistence::stored_name(existing.kind)),
                         existing.name, existing.artifact_hash, existing.origin_item_id},
          std::move(relation)};
    }
  }
  return form;
}

SourceProviderError publicize_issue(const SourceProviderError& issue) {
  SourceProviderError copy = issue;
  copy.message = public_message(issue.code);
  return copy;
}

}  // namespace corvane::bootstrap
