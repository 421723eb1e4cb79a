/*
 * Keeps a log of import steps beside the journal, one JSON line per step, so a step costs one
 * appended line and not a rewrite of the whole journal. The recording methods serialize the part
 * of the journal that changed and hand it to append, which forces the log to disk only where a
 * later action relies on it. Replay reads the lines in order and puts the values back by index, so
 * it needs a journal with the same folders and targets in the same order.
 */
#include "corvane/lifecycle/imports/account_import_progress.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/file_reading.hpp"
#include "corvane/platform/fs/private_file.hpp"

namespace corvane::lifecycle {
namespace {

namespace fs = std::filesystem;
using Kind = AccountImportError::Kind;

// These names are part of the log's format: append writes them and apply_record matches them. They
// go into the JSON without escaping, so they must not contain quotes or backslashes.
constexpr std::string_view k_directory_step = "directory";
constexpr std::string_view k_target_step = "target";
constexpr std::string_view k_native_step = "native";

struct ProgressRecord {
  std::string step;
  std::uint64_t index = 0;
  // Stays untyped until the step is known, because the step decides which type it is read as.
  json::Value value;
};

json::Status read_json(json::Reader& reader, ProgressRecord& out) {
  return json::RecordReader("ProgressRecord")
      .required("step", out.step)
      .required("index", out.index)
      .required("value", out.value)
      .read(reader);
}

std::unexpected<AccountImportError> not_recorded() {
  return std::unexpected(AccountImportError(Kind::state_failure));
}

std::unexpected<std::string> unreadable(std::string why) {
  return std::unexpected("unreadable import progress: " + std::move(why));
}

// The log's text; none when there is no log.
base::MessageResult<std::optional<std::string>> read_log(const fs::path& path) {
  auto file = platform::open_regular_file_nofollow(path);
  if (!file) {
    // No log is a normal state, kept apart from an empty text and from a log that cannot be read.
    if (file.error().is_not_found()) return std::nullopt;
    return unreadable(file.error().message);
  }
  std::string text;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto got = platform::read_some_fd(file->get(), buffer);
    if (!got) return unreadable(got.error().message);
    if (*got == 0) return text;
    text.append(buffer.data(), *got);
  }
}

template <typename T>
base::MessageResult<T> value_of(const ProgressRecord& record) {
  auto read = json::read_from_value<T>(record.value);
  // The step and index tell which line was bad, as in "unreadable import progress: target 3".
  if (!read) return unreadable(record.step + " " + std::to_string(record.index));
  return std::move(*read);
}

base::MessageResult<void> apply_record(const ProgressRecord& record,
                                       persistence::AccountImportJournal& journal) {
  auto& entries = journal.entries;
  if (record.step == k_directory_step) {
    if (record.index >= entries.directories.size()) return unreadable("no such folder");
    // A later line for the same folder overwrites the earlier one, so the last recorded identity
    // counts.
    entries.directories[record.index].identity =
        CORVANE_TRY(value_of<std::optional<persistence::EntryIdentity>>(record));
    return {};
  }
  if (record.step == k_target_step) {
    if (record.index >= entries.targets.size()) return unreadable("no such target");
    auto change = CORVANE_TRY(value_of<persistence::EntryChange>(record));
    persistence::EntryChange& planned = entries.targets[record.index].change;
    // The log may fill in details of a planned change but not turn, say, a creation into a
    // removal; such a line does not belong to this journal.
    if (change.kind() != planned.kind()) return unreadable("a target changed its kind");
    planned = std::move(change);
    return {};
  }
  if (record.step == k_native_step) {
    if (!journal.native) return unreadable("no native part");
    journal.native->publication = CORVANE_TRY(value_of<persistence::SubagentConfigJournal>(record));
    return {};
  }
  return unreadable("unknown step " + record.step);
}

}  // namespace

fs::path account_import_progress_path(const persistence::StateStore& store,
                                      std::string_view operation_id) {
  // Writer and recovery both derive the path here: operation "abc" logs to .imports/abc.progress
  // under the content root.
  return store.content_root() / ".imports" / (std::string(operation_id) + ".progress");
}

AccountImportProgress::AccountImportProgress(fs::path path) : path_(std::move(path)) {}

AccountImportResult<void> AccountImportProgress::record_entries_step(
    const persistence::Entries& entries, import_entries::ImportEntriesStep step) {
  using StepKind = import_entries::ImportEntriesStep::Kind;
  if (step.kind == StepKind::directory) {
    if (step.index >= entries.directories.size()) return not_recorded();
    auto value = json::to_record_text(entries.directories[step.index].identity);
    if (!value) return not_recorded();
    // Not forced to disk on its own; the sync after the last target covers the earlier lines of
    // the same file too.
    return append(k_directory_step, step.index, std::move(*value), false);
  }
  if (step.index >= entries.targets.size()) return not_recorded();
  auto value = json::to_record_text(entries.targets[step.index].change);
  if (!value) return not_recorded();
  // The publication comes next; it needs every staged identity on record.
  const bool last = step.index + 1 == entries.targets.size();
  return append(k_target_step, step.index, std::move(*value), last);
}

AccountImportResult<void> AccountImportProgress::record_native(
    const persistence::SubagentConfigJournal& publication) {
  auto value = json::to_record_text(publication);
  if (!value) return not_recorded();
  // There is one native part, so the index says nothing, but the reader requires the field.
  return append(k_native_step, 0, std::move(*value), true);
}

AccountImportResult<void> AccountImportProgress::append(std::string_view step, std::size_t index,
                                                        std::string value, bool durable) {
  // The file is opened by the first step and kept open, so an import that records nothing leaves
  // no log.
  if (!file_.valid()) {
    if (!platform::make_directories(path_.parent_path())) return not_recorded();
    auto opened = platform::open_private_file_for_append(path_);
    if (!opened) return not_recorded();
    file_ = std::move(*opened);
  }
  std::string line;
  // The fixed text takes 30 characters and the longest step name 9, which leaves 9 for the index;
  // a longer one only costs a reallocation.
  line.reserve(value.size() + 48);
  line += R"({"step":")";
  line += step;
  line += R"(","index":)";
  line += std::to_string(index);
  line += R"(,"value":)";
  // Inserted as it is, being JSON already. It must hold no raw line break, since replay splits the
  // log at each one.
  line += value;
  line += "}\n";
  // A line after one that failed half-written would be read as part of it.
  if (broken_) return not_recorded();
  // One write: a kill leaves the line whole or, at worst, cut short at its end.
  if (!platform::write_all_fd(file_.get(), line)) {
    broken_ = true;
    return not_recorded();
  }
  if (!durable) return {};
  if (!platform::sync_file_data(file_.get())) return not_recorded();
  // The log and its folder are new: their names must survive as well.
  if (!folder_synced_) {
    if (!platform::sync_directory(path_.parent_path()) ||
        !platform::sync_directory(path_.parent_path().parent_path())) {
      return not_recorded();
    }
    // Set only after both folders are synced, so a failed attempt is repeated by the next durable
    // append.
    folder_synced_ = true;
  }
  return {};
}

import_entries::SaveImportJournal account_import_progress_saver(
    std::shared_ptr<AccountImportProgress> progress) {
  return [progress = std::move(progress)](
             const persistence::Entries& entries,
             import_entries::ImportEntriesStep step) -> AccountImportResult<void> {
    return progress->record_entries_step(entries, step);
  };
}

base::MessageResult<void> apply_account_import_progress(
    const fs::path& path, persistence::AccountImportJournal& journal) {
  const auto log = CORVANE_TRY(read_log(path));
  if (!log) return {};
  const std::string& text = *log;
  std::size_t start = 0;
  // For "A\nB\nC" the loop reads A at 0 to 1 and B at 2 to 3, then finds no line end from 4 on and
  // leaves C out. A complete line that cannot be parsed is an error, not a cut.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    auto record =
        json::read_stored_record<ProgressRecord>(std::string_view(text).substr(start, end - start));
    if (!record) return unreadable(record.error().to_string());
    // Lines before a failing one have already changed the journal, so the caller must not go on
    // with it after an error.
    CORVANE_TRY(apply_record(*record, journal));
  }
  // Whatever follows the last line end is a record whose write was cut short.
  return {};
}

base::MessageResult<void> remove_account_import_progress(const fs::path& path) {
  auto removed = platform::remove_file(path);
  if (!removed && !removed.error().is_not_found()) return std::unexpected(removed.error().message);
  // The folder goes with its last log, so a settled import leaves the store as it found it;
  // another import's log keeps it (imports run one at a time under mutation.lock).
  (void)platform::remove_empty_directory(path.parent_path());
  return {};
}

}  // namespace corvane::lifecycle
