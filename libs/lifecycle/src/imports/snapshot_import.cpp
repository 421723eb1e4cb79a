/*
 * Replaces the local account state with a snapshot through one object of steps that
 * run_account_import drives. The steps share the first local capture, the planned journal and a
 * table of inspected artifacts, so the capture has to come before the guard and the plan, and the
 * plan before the journal is saved and published. During the commit the rows are captured again,
 * this time from recorded exports and known inspections, and compared with the target's tree. A
 * synchronized import first checks that its files, target and baseline agree, then takes the same
 * path with a sync record.
 */
#include "corvane/lifecycle/imports/snapshot_import.hpp"

#include <future>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/base/try.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"
#include "corvane/lifecycle/import_entries/import_entries_rows.hpp"
#include "corvane/lifecycle/imports/account_import_journal_updates.hpp"
#include "corvane/lifecycle/imports/account_import_recovery.hpp"
#include "corvane/lifecycle/imports/snapshot_import_content.hpp"
#include "corvane/lifecycle/imports/snapshot_import_guard.hpp"
#include "corvane/lifecycle/imports/snapshot_import_planning.hpp"
#include "corvane/lifecycle/imports/snapshot_import_sources.hpp"
#include "corvane/lifecycle/native_config/native_config_writing.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/snapshot/captured_snapshot_writer.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::lifecycle {
namespace {

namespace sf = snapshot_format;
using Kind = AccountImportError::Kind;
using Public = sync_contracts::AccountImportError;
using CaptureKind = sync_contracts::SnapshotCaptureError::Kind;

// The code a replayed export answers for a source the first capture never exported: its saved
// row changed since, so the local state is no longer the one reviewed.
constexpr std::string_view k_source_not_exported = "source_configuration_not_exported";

// Exports once, for the capture before the import is planned, and answers the same question
// again from what it recorded; a question it never saw is answered with k_source_not_exported.
class RecordedSourceExporter final : public persistence::SourceConfigurationExporter {
 public:
  explicit RecordedSourceExporter(persistence::SourceConfigurationExporter& exporter)
      : exporter_(exporter) {}

  // There is no way back from this. Answers already recorded are still given; only a question
  // without one fails instead of reaching the wrapped exporter.
  void replay_only() { replaying_ = true; }

  std::expected<content_contracts::SourceObject, content_contracts::SourceProviderError>
  export_source_configuration(std::string_view provider_id,
                              const persistence::SavedSource& source) override {
    // The whole saved source is compared, not just an identifier, so an edited source is a new
    // question even under the same provider. Failures are recorded too: an export that failed once
    // gives the same error again without another call.
    for (const Answer& answer : answers_) {
      if (answer.provider_id == provider_id && answer.source == source) return answer.result;
    }
    // capture_rows recognizes this code and turns it into a stale import, so the code here and the
    // test there have to stay the same constant.
    if (replaying_) {
      return std::unexpected(content_contracts::SourceProviderError::make(
          std::string(k_source_not_exported), "the saved source changed during the import", false));
    }
    auto result = exporter_.export_source_configuration(provider_id, source);
    // The answer owns its provider id, since the view passed in need not outlive this call.
    answers_.push_back(Answer{std::string(provider_id), source, result});
    return result;
  }

 private:
  struct Answer {
    std::string provider_id;
    persistence::SavedSource source;
    std::expected<content_contracts::SourceObject, content_contracts::SourceProviderError> result;
  };

  persistence::SourceConfigurationExporter& exporter_;
  std::vector<Answer> answers_;
  bool replaying_ = false;
};

using InspectionKey = std::pair<std::string, std::string>;  // artifact hash as stored, name

// What a content of the snapshot looks like in the store once published: known from the
// snapshot itself, so the commit does not read the new artifacts once more before it streams
// them into the digest. Content the import wrote itself is streamed from the snapshot's bytes,
// which it was written from; content the store already held is read back and each file compared
// with its size and SHA-256.
persistence::CapturedContentInspection inspection_of(const persistence::StateStore& store,
                                                     const std::string& hash,
                                                     const sf::PortableSkill& skill,
                                                     bool written_by_import) {
  persistence::CapturedContentInspection inspection;
  inspection.kind = persistence::CapturedContentInspection::Kind::listed;
  inspection.folder = persistence::artifact_path(store.content_root(), hash);
  for (const auto& [path, file] : skill.content) {
    persistence::CapturedContentFile listed;
    listed.size = file.bytes.size();
    // This is a pointer into the snapshot, not a copy, so the snapshot has to outlive the
    // inspection. It also lets TreeComparison recognize the very same memory and skip comparing
    // it.
    if (written_by_import) {
      listed.kept_bytes = &file.bytes.str();
    } else {
      listed.sha256 = base::sha256_hex(file.bytes);
    }
    inspection.files.emplace(path, std::move(listed));
    if (file.executable) inspection.executable_files.insert(path);
  }
  // A folder without files leaves no trace in the file map, so the empty ones are carried
  // separately.
  inspection.empty_directories = skill.empty_directories.empty_directories;
  return inspection;
}

persistence::Theme stored_theme(sf::Theme theme) {
  switch (theme) {
    case sf::Theme::system:
      return persistence::Theme::system;
    case sf::Theme::light:
      return persistence::Theme::light;
    case sf::Theme::dark:
      return persistence::Theme::dark;
  }
  // Reached only for a value outside the enumerators; it falls back to the system theme rather
  // than leaving the function without a result.
  return persistence::Theme::system;
}

persistence::Language stored_language(sf::Language language) {
  switch (language) {
    case sf::Language::system:
      return persistence::Language::system;
    case sf::Language::zh_cn:
      return persistence::Language::zh_cn;
    case sf::Language::en:
      return persistence::Language::en;
  }
  return persistence::Language::system;
}

// Both the local capture and the target pass through here on their way into the commit, so their
// subagents have the same shape and can be compared. Of each member only the kind and the name are
// kept.
SnapshotSubagent rows_subagent(const sf::PortableSubagent& subagent) {
  SnapshotSubagent out{subagent.object.name, subagent.object.description, subagent.prompt, {}};
  for (const auto& member : subagent.object.skills) {
    out.members.insert(SnapshotSkillReference{member.kind, member.name});
  }
  return out;
}

// The snapshot in the parts the commit's row rewrite reads.
AccountImportTarget rows_target(const AccountImportRequest& request) {
  // Content files are left out: the result carries names, translations, origins, subagents,
  // preferences and agent settings, while the artifact hashes travel in the journal.
  const sf::AccountSnapshot& target = request.target;
  AccountImportTarget out;
  for (const auto& [key, skill] : target.skills) {
    SnapshotSkill& row = out.skills[key];
    row.name = skill.object.name;
    if (const auto& translation = skill.object.description_translation) {
      row.description_translation = SnapshotDescriptionTranslation{
          translation->text, translation->target_language, translation->source_hash};
    }
    for (const auto& origin : skill.object.origins) {
      row.origins.insert(
          SnapshotOriginReference{origin.source_key, origin.kind, origin.relative_path});
    }
  }
  for (const auto& [key, subagent] : target.subagents)
    out.subagents.emplace(key, rows_subagent(subagent));
  persistence::ImportedPreferences& preferences = out.preferences;
  const sf::PortablePreferences& portable = target.preferences;
  // An absent theme or language leaves the value ImportedPreferences starts with; the fields after
  // these two are taken over as they are.
  if (portable.theme) preferences.theme = stored_theme(*portable.theme);
  if (portable.language) preferences.language = stored_language(*portable.language);
  preferences.source_scan_concurrency = portable.source_scan_concurrency;
  preferences.agent_invocation_concurrency = portable.agent_invocation_concurrency;
  preferences.default_invocation_agent_id = portable.default_invocation_agent_id;
  preferences.agent_arguments_configured = portable.agent_arguments_configured;
  for (const auto& [agent_id, settings] : target.agents) {
    SnapshotAgentSettings& row = out.agents[agent_id];
    row.skill_intents = settings.skill_intents;
    // An engaged but empty invocation yields an engaged, empty argument list, which is not the
    // same as an agent with no invocation at all.
    if (settings.invocation) {
      std::vector<persistence::AgentCliArgument> arguments;
      for (const auto& argument : *settings.invocation) {
        arguments.push_back(persistence::AgentCliArgument{argument.flag, argument.value});
      }
      // The agent's row takes a copy because the same list may be moved into the preferences next.
      // That second place is filled only when the snapshot says that arguments are configured,
      // whereas the row gets them either way.
      row.invocation_arguments = arguments;
      if (portable.agent_arguments_configured) {
        preferences.agent_invocation_arguments.emplace(agent_id, std::move(arguments));
      }
    }
  }
  out.reviewed_digest = request.reviewed_local_digest;
  return out;
}

AccountImportError capture_failure(sync_contracts::SnapshotCaptureError error) {
  return AccountImportError::snapshot_import(Public::capture(std::move(error)));
}

// The target's tree and its digest, for the commit's check of the rows it wrote.
struct TargetTree {
  // The tree points at content bytes inside the target snapshot, so it is usable only as long as
  // that snapshot lives.
  ModelTree tree;
  std::string digest;
};

sf::FormatResult<TargetTree> target_tree_of(const sf::AccountSnapshot& target) {
  ModelTree tree = CORVANE_TRY(ModelTree::of(target));
  // The digest has to be taken before the tree is moved into the result.
  std::string digest = tree.digest();
  return TargetTree{std::move(tree), std::move(digest)};
}

// From this many content files the target is digested on a thread of its own while the staged
// artifacts are flushed, which mostly waits for the disk.
constexpr std::size_t k_files_digested_aside = 256;

// Compares the tree streamed into it with a model's tree, file by file and piece by piece; bytes
// the capture holds from that very model are not compared again. It takes everything it is given,
// so that a capture that fails further on still fails.
class TreeComparison final : public persistence::SnapshotFileSink {
 public:
  // Both trees are walked in step with a single iterator, so the capture has to give its files in
  // the order of expected.files(). The same files in another order count as a difference.
  explicit TreeComparison(const ModelTree& expected)
      : expected_(expected), next_(expected.files().begin()) {}

  persistence::CaptureResult<void> begin_file(std::string_view path, bool executable,
                                              std::uint64_t size) override {
    // With no current file, write and end_file do nothing. That is how the pieces of a file that
    // already failed to match are swallowed without an error.
    current_ = nullptr;
    offset_ = 0;
    if (differs_) return {};
    // With a and c expected and a, b, c streamed, the iterator stands at c when b arrives, so the
    // paths differ. Once set, the flag stays, and the later c is not looked at.
    if (next_ == expected_.files().end() || next_->first != path ||
        next_->second.executable != executable) {
      differs_ = true;
      return {};
    }
    const std::string& bytes = expected_.file(next_).bytes;
    ++next_;
    // Lengths are compared before any byte arrives, so a file of another size is settled here.
    if (bytes.size() != size) {
      differs_ = true;
      return {};
    }
    current_ = &bytes;
    return {};
  }

  persistence::CaptureResult<void> write(std::string_view bytes) override {
    if (differs_ || current_ == nullptr) return {};
    // The part not yet matched. A file of 10 bytes given in pieces of 4 and 6 moves the offset
    // from 0 to 4 to 10, and each piece is held against the rest from there.
    const std::string_view left = std::string_view(*current_).substr(offset_);
    // The length test has to stay first: only for a piece no longer than the rest does an equal
    // start address prove equal bytes. Different addresses lead to a comparison of the contents.
    if (bytes.size() > left.size() ||
        (bytes.data() != left.data() && bytes != left.substr(0, bytes.size()))) {
      differs_ = true;
      return {};
    }
    offset_ += bytes.size();
    return {};
  }

  persistence::CaptureResult<void> end_file() override {
    // Catches a file whose pieces end early: with 10 bytes announced and 7 written, the offset
    // stops at 7 and the trees count as different.
    if (current_ != nullptr && offset_ != current_->size()) differs_ = true;
    current_ = nullptr;
    return {};
  }

  // Every file of the model's tree was given, and nothing else.
  bool same() const { return !differs_ && next_ == expected_.files().end(); }

 private:
  const ModelTree& expected_;
  sf::SnapshotFiles::const_iterator next_;
  // Null between files and for a file that is already known to differ.
  const std::string* current_ = nullptr;
  std::size_t offset_ = 0;
  bool differs_ = false;
};

// One import: the driver's steps and the steps its commit runs inside the transaction.
class SnapshotImportSteps final : public AccountImportSteps, public AccountImportCommitSteps {
 public:
  // The store, request, agents and options are held by reference and have to outlive this object.
  // The sync record is empty for a plain import.
  SnapshotImportSteps(const persistence::StateStore& store, const AccountImportRequest& request,
                      persistence::SourceConfigurationExporter& exporter, const AgentSet& agents,
                      std::optional<AccountImportSyncRecord> sync_record,
                      const SnapshotImportOptions& options)
      : store_(store),
        request_(request),
        exporter_(exporter),
        agents_(agents),
        sync_record_(std::move(sync_record)),
        options_(options) {}

  // ---- the driver's steps --------------------------------------------------------------------

  AccountImportResult<void> verify_import_source_resolutions() override {
    // The qualified name reaches the free function; without it the call would find this method.
    // The flag below is set only after success, and it later selects the variants of planning and
    // publishing for an already validated target.
    CORVANE_TRY(lifecycle::verify_import_source_resolutions(request_));
    // It validates the target first; the request is not changed while the import runs.
    target_validated_ = true;
    return {};
  }

  AccountImportResult<void> capture_account_snapshot(persistence::Connection& connection) override {
    // Only the rows are read while the connection is at hand. Inspecting content and exporting
    // sources wait for captured_snapshot_digest, which needs no connection.
    rows_ = persistence::read_capture_rows(connection);
    return {};
  }

  AccountImportResult<std::string> captured_snapshot_digest() override {
    // The capture works from the content noted in each skill row, so the rows have to be inspected
    // before it.
    inspect(rows_);
    auto captured = persistence::capture_account_snapshot(rows_, exporter_);
    if (!captured) return std::unexpected(capture_failure(std::move(captured).error()));
    local_ = std::move(*captured);
    // The rows are used up here, so this step needs a fresh capture_account_snapshot before it.
    // What later steps need is in local_.
    rows_ = {};
    auto digest = persistence::captured_snapshot_digest(local_);
    if (!digest) return std::unexpected(capture_failure(std::move(digest).error()));
    return std::move(*digest);
  }

  AccountImportResult<void> check_import_guard(const persistence::StateStore& store) override {
    return lifecycle::check_import_guard(store, local_, request_.target);
  }

  AccountImportResult<void> prepare_account_import(const persistence::StateStore& store,
                                                   std::string_view operation_id) override {
    // The id is kept because publishing and rolling back need it, and publishing is not handed it
    // again.
    operation_id_ = std::string(operation_id);
    journal_ = CORVANE_TRY(target_validated_ ? lifecycle::prepare_validated_account_import(
                                                   store, operation_id, request_, local_, agents_)
                                             : lifecycle::prepare_account_import(
                                                   store, operation_id, request_, local_, agents_));
    // An artifact that did not exist when planned is staged and published by this import alone
    // (mutation.lock is held throughout), from the target's bytes.
    std::set<std::string_view> written;
    // The set holds views into journal_, so the journal must not change while the set is in use.
    for (const persistence::Artifact& artifact : journal_.artifacts) {
      if (!artifact.existed) written.insert(artifact.descriptor.artifact_hash);
    }
    for (const auto& [key, skill] : request_.target.skills) {
      // The plan has to have named a hash for every skill key of the target.
      const std::string& hash = journal_.hashes.at(key);
      // An inspection made for the first capture is replaced when it has the same hash and name.
      // After this the table covers every skill of the target, so the capture of the rewritten
      // rows finds its artifacts without reading the store for an inspection.
      inspections_.insert_or_assign(InspectionKey{hash, skill.object.name},
                                    inspection_of(store, hash, skill, written.contains(hash)));
    }
    return {};
  }

  AccountImportResult<void> save_account_import_journal(const persistence::StateStore& store,
                                                        std::string_view operation_id) override {
    // The journal is turned into text before the store is touched, so a journal that cannot be
    // written as a record leaves no row behind.
    auto payload = json::to_record_text(journal_);
    if (!payload) return std::unexpected(AccountImportError(Kind::state_failure));
    if (auto inserted = persistence::insert_import_mutation(store, operation_id, *payload);
        !inserted) {
      return std::unexpected(account_import_journal_error(inserted.error()));
    }
    // Told only once the row is in, so an observer that sees this checkpoint can count on the
    // journal being stored.
    observe(ImportCheckpoint::journaled);
    return {};
  }

  AccountImportResult<void> publish_account_import(const persistence::StateStore& store) override {
    const ImportCheckpointObserver observed = [this](ImportCheckpoint checkpoint) {
      // The digest is started before the observer is told, so a slow observer does not delay it.
      if (checkpoint == ImportCheckpoint::staged) digest_target_aside();
      observe(checkpoint);
    };
    if (target_validated_) {
      return lifecycle::publish_validated_account_import(store, operation_id_, request_, journal_,
                                                         observed, options_.progress);
    }
    return lifecycle::publish_account_import(store, operation_id_, request_, journal_, observed,
                                             options_.progress);
  }

  AccountImportResult<AccountImportCommit> account_import_commit(
      std::string_view operation_id) override {
    AccountImportCommit commit;
    commit.sync_record = sync_record_;
    // The agents are probed here, just before the commit's transaction: an extension call
    // inside it would keep every other user of the database waiting for the extension.
    const bool unchanged = agents_.agents_unchanged();
    // The check carries the answer found above by value, so running it inside the transaction
    // costs no call to an agent.
    commit.currency_check = [unchanged] { return unchanged; };
    commit.journal = journal_;
    // These subagents come from the first capture, so they show the local state before the commit
    // rewrites anything.
    for (const auto& [key, subagent] : local_.snapshot.subagents) {
      commit.local_capture.subagents.emplace(key, rows_subagent(subagent));
    }
    commit.target = rows_target(request_);
    commit.journal_entry_id = std::string(operation_id);
    // The commit points back at this object, which therefore has to live until the commit is done.
    commit.steps = this;
    commit.clock = options_.clock;
    // This must not come before the first capture: with nothing recorded, any source to be
    // exported would be answered as changed and the import would end as stale.
    exporter_.replay_only();
    return commit;
  }

  AccountImportResult<void> roll_back_account_import_journal(
      const persistence::StateStore& store) override {
    // Files are put back before the journal's progress is folded. When that fails, the two calls
    // below are skipped and the caller learns that work is left over.
    if (!roll_back_snapshot_import(journal_, store)) {
      return std::unexpected(AccountImportError(Kind::unfinished_work));
    }
    // Should the row stay "prepared", recovery finds the steps in its payload and no log.
    (void)fold_account_import_progress(store, operation_id_, journal_);
    (void)report_kept_import_directories(store, operation_id_, journal_);
    return {};
  }

  AccountImportResult<void> finish_account_import_journal(
      const persistence::StateStore& store) override {
    // If finishing fails after this checkpoint, the answer is unfinished work and the finished
    // checkpoint is not observed.
    observe(ImportCheckpoint::committed);
    if (!finish_snapshot_import(journal_, store)) {
      return std::unexpected(AccountImportError(Kind::unfinished_work));
    }
    observe(ImportCheckpoint::finished);
    return {};
  }

  std::string target_digest() const override { return journal_.target_digest; }

  std::vector<persistence::SnapshotDeviceProblem> collect_account_import_problems() const override {
    // A copy is extended, so asking twice does not double the list. Problems with entries come
    // first, then those of the native files when the journal has any.
    std::vector<persistence::SnapshotDeviceProblem> problems = journal_.entries.problems;
    if (journal_.native) {
      problems.insert(problems.end(), journal_.native->problems.begin(),
                      journal_.native->problems.end());
    }
    return problems;
  }

  // ---- inside the commit's transaction ---------------------------------------------------------

  AccountImportResult<void> check_import_entries(persistence::Connection&,
                                                 const persistence::Entries& entries) override {
    return import_entries::check_import_entries_at_commit(entries);
  }

  base::MessageResult<void> check_native_files_unchanged(
      const persistence::NativeImport& native) override {
    return native_config::check_native_files_unchanged(native.publication);
  }

  AccountImportResult<std::string> capture_local_digest(
      persistence::Connection& connection) override {
    // The rows are read again over the transaction's own connection instead of reusing local_, so
    // a change made since the first capture shows in the digest.
    const persistence::SnapshotCapture captured = CORVANE_TRY(capture_rows(connection));
    auto digest = persistence::captured_snapshot_digest(captured);
    if (!digest) return std::unexpected(capture_failure(std::move(digest).error()));
    return std::move(*digest);
  }

  // The rows' tree is compared with the target's, whose own digest must be `target_digest`: the
  // same answer as comparing the rows' digest with it, without digesting every byte again.
  AccountImportResult<bool> captures_target(persistence::Connection& connection,
                                            std::string_view target_digest) override {
    // Taking the result waits for the thread if it is still running and leaves the future without
    // one. A later call, or an import that never started the thread, builds the tree here.
    sf::FormatResult<TargetTree> target =
        target_tree_.valid() ? target_tree_.get() : target_tree_of(request_.target);
    // A target that cannot be encoded leaves no tree to compare with, so the base class answers in
    // its own way; naming the class keeps the call from coming back here.
    if (!target) return AccountImportCommitSteps::captures_target(connection, target_digest);
    const persistence::SnapshotCapture captured = CORVANE_TRY(capture_rows(connection));
    TreeComparison comparison(target->tree);
    // A capture that cannot be streamed is an error of its own, not the answer that the rows
    // differ.
    if (auto written = persistence::write_captured_snapshot(captured, comparison); !written) {
      return std::unexpected(capture_failure(std::move(written).error()));
    }
    // Both halves are needed: the first ties the rows to the target of the request, the second
    // ties that target to the digest the caller expects.
    return comparison.same() && target->digest == target_digest;
  }

  persistence::StoreResult<ImportedItemIds> import_sources_and_items(
      persistence::Connection& connection) override {
    return lifecycle::import_sources_and_items(connection, local_.source_keys, request_,
                                               *options_.clock);
  }

  persistence::StoreResult<void> write_import_application_rows(
      persistence::Connection& connection, const persistence::Entries& entries) override {
    return import_entries::write_import_application_rows(connection, entries);
  }

 private:
  void observe(ImportCheckpoint checkpoint) const {
    // The observer is optional, and the import runs the same way without one.
    if (options_.observe) options_.observe(checkpoint);
  }

  AccountImportResult<persistence::SnapshotCapture> capture_rows(
      persistence::Connection& connection) {
    persistence::CaptureRows rows = persistence::read_capture_rows(connection);
    inspect(rows);
    auto captured = persistence::capture_account_snapshot(rows, exporter_);
    if (!captured) {
      // Only the code given by a replaying exporter means that a source changed under the import.
      // Any other capture failure, including a real export error recorded earlier, is passed on as
      // it is.
      if (captured.error().kind == CaptureKind::SourceConfigurationUnavailable &&
          captured.error().provider_error_code == k_source_not_exported) {
        return std::unexpected(AccountImportError(Kind::stale));
      }
      return std::unexpected(capture_failure(std::move(captured).error()));
    }
    return std::move(*captured);
  }

  // The request does not change while the import runs, so the thread reads it as it is.
  void digest_target_aside() {
    // The first test keeps a repeated checkpoint from starting a second thread. For the second,
    // 255 files are left for the commit to digest and 256 are enough for a thread.
    if (target_tree_.valid() || snapshot_content_files(request_.target) < k_files_digested_aside)
      return;
    try {
      // The async policy matters: a deferred task would run only when the commit asks for the
      // result, and nothing would be gained. If no thread can be started, the future stays
      // invalid, which captures_target tests for.
      target_tree_ = std::async(std::launch::async,
                                [&target = request_.target] { return target_tree_of(target); });
    } catch (const std::system_error&) {
      // No thread to spare: the commit digests the target itself.
    }
  }

  // Reads back only the artifacts not seen yet: under mutation.lock a stored artifact does not
  // change, and the digest still compares every file it streams with what was listed.
  void inspect(persistence::CaptureRows& rows) {
    persistence::CaptureRows unseen;
    // For each entry of unseen, its place in rows. With three skills of which the second is known,
    // unseen holds the first and third and positions holds 0 and 2.
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < rows.skills.size(); ++i) {
      persistence::CaptureSkillRow& skill = rows.skills[i];
      // The name is part of the key, so the same artifact under another name is inspected
      // separately.
      const auto known = inspections_.find(InspectionKey{skill.artifact_hash, skill.name});
      if (known != inspections_.end()) {
        skill.content = known->second;
      } else {
        unseen.skills.push_back(skill);
        positions.push_back(i);
      }
    }
    // When every skill is known, the store is not read at all.
    if (unseen.skills.empty()) return;
    persistence::inspect_capture_content(unseen, store_.content_root());
    for (std::size_t j = 0; j < positions.size(); ++j) {
      persistence::CaptureSkillRow& skill = rows.skills[positions[j]];
      skill.content = std::move(unseen.skills[j].content);
      // Only a successful listing is remembered. Content with any other outcome is inspected again
      // at the next capture instead of being answered from the table.
      if (skill.content.kind == persistence::CapturedContentInspection::Kind::listed) {
        inspections_.insert_or_assign(InspectionKey{skill.artifact_hash, skill.name},
                                      skill.content);
      }
    }
  }

  const persistence::StateStore& store_;
  // Inspections and the target's tree point into this request, so it must neither change nor go
  // away while the steps exist.
  const AccountImportRequest& request_;
  RecordedSourceExporter exporter_;
  const AgentSet& agents_;
  std::optional<AccountImportSyncRecord> sync_record_;
  const SnapshotImportOptions& options_;

  bool target_validated_ = false;
  persistence::CaptureRows rows_;
  // The state before the import: the guard, the plan and the commit all read it, and later
  // captures do not overwrite it.
  persistence::SnapshotCapture local_;
  // Filled by inspect from the store and by prepare_account_import from the target.
  std::map<InspectionKey, persistence::CapturedContentInspection> inspections_;
  std::string operation_id_;
  persistence::AccountImportJournal journal_;
  // Last, so that it is waited for before anything else goes.
  std::future<sf::FormatResult<TargetTree>> target_tree_;
};

SnapshotImportResult run_snapshot_import(const persistence::StateStore& store,
                                         const AccountImportRequest& request,
                                         persistence::SourceConfigurationExporter& source_exporter,
                                         const AgentSet& agents,
                                         std::optional<AccountImportSyncRecord> sync_record,
                                         const SnapshotImportOptions& options) {
  // The steps live on this frame for the whole run, which covers the commit's pointer to them and
  // the references they hold.
  SnapshotImportSteps steps(store, request, source_exporter, agents, std::move(sync_record),
                            options);
  auto result = run_account_import(store, steps, request.reviewed_local_digest,
                                   options.clock ? *options.clock : base::SystemClock::instance());
  if (!result) return std::unexpected(to_snapshot_import_error(result.error()));
  return std::move(*result);
}

std::unexpected<Public> baseline_refused(sync_contracts::SnapshotBaselineError error) {
  return std::unexpected(Public::baseline(error));
}

}  // namespace

SnapshotImportResult import_snapshot(const persistence::StateStore& store,
                                     const AccountImportRequest& request,
                                     persistence::SourceConfigurationExporter& source_exporter,
                                     const AgentSet& agents, const SnapshotImportOptions& options) {
  // Without a sync record the commit has no baseline to store.
  return run_snapshot_import(store, request, source_exporter, agents, std::nullopt, options);
}

SnapshotImportResult import_synchronized_snapshot(
    const persistence::StateStore& store, const SyncImportRequest& request,
    persistence::SourceConfigurationExporter& source_exporter, const AgentSet& agents,
    const SnapshotImportOptions& options) {
  using sync_contracts::SnapshotBaselineError;
  // The checks form a chain, and nothing is captured or written until all have passed. The
  // baseline is checked on its own first, then the files against it, the target against the files,
  // and the target's own digest against the baseline.
  if (auto valid = request.baseline.validate(); !valid) return baseline_refused(valid.error());
  // This digest covers the files as received. The one further down covers the tree encoded anew
  // from the model, so the baseline holds a separate value for each.
  if (sf::snapshot_digest(request.files) != request.baseline.accepted.snapshot_digest) {
    return baseline_refused(SnapshotBaselineError::Invalid);
  }
  auto decoded = sf::decode_snapshot(request.files);
  if (!decoded) return std::unexpected(Public::format(decoded.error()));
  // Ties the model to be imported to the files just checked; without it a caller could pair
  // accepted files with another target.
  if (!(*decoded == request.request.target))
    return baseline_refused(SnapshotBaselineError::Invalid);
  auto digest = snapshot_model_digest(request.request.target);
  if (!digest) return std::unexpected(Public::format(digest.error()));
  if (*digest != request.baseline.local_projection_digest) {
    return baseline_refused(SnapshotBaselineError::Invalid);
  }
  AccountImportSyncRecord record{request.baseline, request.previous_baseline};
  return run_snapshot_import(store, request.request, source_exporter, agents, std::move(record),
                             options);
}

SnapshotImportResult StoreSnapshotImportPort::import_snapshot(
    const AccountImportRequest& request, persistence::SourceConfigurationExporter& source_exporter,
    const AgentSet& agents, const ImportProgressObserver& progress) {
  // The steps keep a reference to these options, so they have to stay in place until the call
  // below returns.
  SnapshotImportOptions options;
  options.clock = clock_;
  options.progress = progress;
  // The namespace is spelled out because this method has the same name as the function it calls.
  return lifecycle::import_snapshot(*store_, request, source_exporter, agents, options);
}

SnapshotImportResult StoreSnapshotImportPort::import_synchronized_snapshot(
    const SyncImportRequest& request, persistence::SourceConfigurationExporter& source_exporter,
    const AgentSet& agents, const ImportProgressObserver& progress) {
  SnapshotImportOptions options;
  options.clock = clock_;
  options.progress = progress;
  return lifecycle::import_synchronized_snapshot(*store_, request, source_exporter, agents,
                                                 options);
}

}  // namespace corvane::lifecycle
