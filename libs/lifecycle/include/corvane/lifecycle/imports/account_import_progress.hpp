// The progress log of an account import: while its journal row is "prepared", every disk step
// of the import appends one record of its own size here (the identity of a created folder, the
// change of a staged target, the native publication as it stands) instead of rewriting the
// whole journal, so an import of n entries writes O(n) bytes, not O(n²). The journal's payload
// keeps the plan; the log completes it. Before the row can leave "prepared" the completed
// journal is written back into the payload once and the log goes, so a committed or completed
// row never needs it, and a row written without a log (an earlier build wrote every step into
// the payload) recovers as it always did.
//
// The log is `<content root>/.imports/<operation id>.progress`, one compact JSON object a line:
//   {"step":"directory","index":i,"value":<identity or null>}
//   {"step":"target","index":i,"value":<the target's change>}
//   {"step":"native","index":0,"value":<the native publication>}
// Later records of a step replace earlier ones. A last line without its line end (a write cut
// short) is ignored, like the identity of a step that never reached the journal; a record that
// names a step the journal does not have, or a change of another kind, makes the log unreadable.
//
// Records are appended without a flush of their own: a killed process loses none of them, and
// what a lost tail would leave (staging links at the import's own names, empty folders) the
// roll-back recognises without identities. Before the publication moves anything onto an entry
// path, the log is flushed once (after the last target's record); native records are flushed
// one by one, as the native files are.
//
// Not thread-safe; the import holds mutation.lock and runs its steps on one thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"
#include "corvane/lifecycle/imports/account_import_error.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::lifecycle {

std::filesystem::path account_import_progress_path(const persistence::StateStore& store,
                                                   std::string_view operation_id);

class AccountImportProgress {
 public:
  explicit AccountImportProgress(std::filesystem::path path);

  // The step of the entry writer that just ran, as the entries now stand. A failure to write is
  // a state failure.
  AccountImportResult<void> record_entries_step(const persistence::Entries& entries,
                                                import_entries::ImportEntriesStep step);
  AccountImportResult<void> record_native(const persistence::SubagentConfigJournal& publication);

  const std::filesystem::path& path() const { return path_; }

 private:
  AccountImportResult<void> append(std::string_view step, std::size_t index, std::string value,
                                   bool durable);

  std::filesystem::path path_;
  platform::UniqueFd file_;
  bool folder_synced_ = false;
  bool broken_ = false;
};

// The callback apply_import_entries records through; `progress` is shared with the native
// writer's callback of the same import.
import_entries::SaveImportJournal account_import_progress_saver(
    std::shared_ptr<AccountImportProgress> progress);

// Completes `journal` (read from the row's payload) with the records of the log at `path`;
// nothing to do when there is no log. The text of a failure says what was unreadable.
base::MessageResult<void> apply_account_import_progress(const std::filesystem::path& path,
                                                        persistence::AccountImportJournal& journal);

// Removes the log once the payload holds everything it recorded (or the row has left the states
// recovery reads), and its folder when no other log is left in it; a missing log is success.
base::MessageResult<void> remove_account_import_progress(const std::filesystem::path& path);

}  // namespace corvane::lifecycle
