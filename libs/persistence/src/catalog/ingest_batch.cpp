// Many ingests at once: the journal, the versions and the commits of a list of ingests, each a
// journal row of its own, written with one transaction per step and one Git process for the
// versions. The single steps stay what every other change uses.
#include <map>
#include <set>

#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/catalog/library_catalog.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/journal/journal_reads.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence {
namespace {

using content_contracts::LibraryError;

std::unexpected<LibraryError> repository_failure(std::string text) {
  return std::unexpected(LibraryError::repository(std::move(text)));
}

PreparedIngestVersion ingest_version_of(const PreparedContentVersion& version) {
  return PreparedIngestVersion{version.id,           version.center_id, version.artifact_hash,
                               version.git_revision, version.reason,    version.created_at};
}

}  // namespace

// --- the defaults: the single steps one after another ---------------------------------------

LibraryResult<void> LibraryRepository::prepare_ingests(const std::vector<PreparedIngest>& ingests) {
  for (const PreparedIngest& ingest : ingests) CORVANE_TRY(prepare_ingest(ingest));
  return {};
}

LibraryResult<void> LibraryRepository::record_ingest_versions(
    const std::vector<std::string>& operation_ids) {
  for (const std::string& id : operation_ids) {
    CORVANE_TRY(record_ingest_baseline(id));
    CORVANE_TRY(publish_ingest_version(id));
  }
  return {};
}

IngestCommits LibraryRepository::commit_prepared_ingests(
    const std::vector<std::string>& operation_ids) {
  IngestCommits commits;
  for (const std::string& id : operation_ids) {
    auto center = commit_prepared_ingest(id);
    if (!center) {
      commits.failure = std::move(center).error();
      break;
    }
    commits.committed.push_back(std::move(*center));
  }
  return commits;
}

// --- over the state store -------------------------------------------------------------------

LibraryResult<void> StateStoreLibraryRepository::prepare_ingests(
    const std::vector<PreparedIngest>& ingests) {
  std::vector<std::string> payloads;
  payloads.reserve(ingests.size());
  for (const PreparedIngest& ingest : ingests) {
    payloads.push_back(CORVANE_TRY(catalog_record(encode_stored_record(ingest))));
  }
  return with_immediate_transaction<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<void> {
        for (std::size_t i = 0; i < ingests.size(); ++i) {
          CORVANE_TRY(
              catalog_statement(c.execute("INSERT INTO mutations (id, kind, state, payload) "
                                          "VALUES (?1, 'ingest', 'prepared', ?2)",
                                          ingests[i].operation_id, payloads[i])));
        }
        return {};
      });
}

LibraryResult<void> StateStoreLibraryRepository::record_ingest_versions(
    const std::vector<std::string>& operation_ids) {
  struct Read {
    PreparedIngest ingest;
    bool center_stored = false;
    bool center_versioned = false;
  };
  // One read transaction for the whole batch: three reads per ingest, each a transaction of
  // its own, locked and looked the database file over each time.
  const auto reads = CORVANE_TRY(with_read_transaction<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<std::vector<Read>> {
        std::vector<Read> read;
        read.reserve(operation_ids.size());
        for (const std::string& id : operation_ids) {
          const auto row = CORVANE_TRY(catalog_statement(query_ingest_state(c, id)));
          if (row.state != "prepared") {
            return repository_failure("operation " + id + " is " + row.state);
          }
          Read entry;
          entry.ingest =
              CORVANE_TRY(catalog_record(decode_stored_record<PreparedIngest>(row.payload)));
          entry.center_stored = CORVANE_TRY(
              catalog_statement(c.query_row("SELECT EXISTS(SELECT 1 FROM centers WHERE id = ?1)",
                                            read_first_column<bool>, entry.ingest.center.id)));
          entry.center_versioned = CORVANE_TRY(catalog_statement(
              c.query_row("SELECT EXISTS(SELECT 1 FROM content_versions WHERE center_id = ?1)",
                          read_first_column<bool>, entry.ingest.center.id)));
          read.push_back(std::move(entry));
        }
        return read;
      }));

  // A center this batch creates has no ref yet, so its baseline goes through the batch; one
  // the library already holds without a version may have a ref, which the single steps read.
  std::set<std::string, std::less<>> versioned_centers;
  std::optional<std::filesystem::path> git;
  std::vector<std::size_t> batched;
  std::vector<ContentVersionRequest> requests;
  std::vector<std::string> singles;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const PreparedIngest& ingest = reads[i].ingest;
    if (!ingest.git_executable || reads[i].center_versioned) continue;
    if (!versioned_centers.insert(ingest.center.id).second) continue;
    if (!git) git = *ingest.git_executable;
    if (reads[i].center_stored || *ingest.git_executable != *git) {
      singles.push_back(ingest.operation_id);
      continue;
    }
    batched.push_back(i);
    requests.push_back({ingest.center.id, ingest.center.artifact_hash, "baseline", std::nullopt});
  }

  if (!batched.empty()) {
    const VersionLedger ledger = version_ledger_of(store_, store_.process_owner());
    auto batch = prepare_content_versions(ledger, requests);
    if (!batch) return repository_failure(std::move(batch).error());
    std::vector<std::pair<std::string, std::string>> payloads;
    for (std::size_t k = 0; k < batched.size(); ++k) {
      PreparedIngest ingest = reads[batched[k]].ingest;
      if (!batch->versions[k]) {
        singles.push_back(ingest.operation_id);
        continue;
      }
      ingest.previous_version_ref.reset();
      ingest.version = ingest_version_of(*batch->versions[k]);
      payloads.emplace_back(ingest.operation_id,
                            CORVANE_TRY(catalog_record(encode_stored_record(ingest))));
    }
    // The journal names every version before Git writes it, so that a roll-back finds the refs
    // to put back whatever the moment of a crash.
    CORVANE_TRY(with_immediate_transaction<LibraryFamily>(
        store_.database(), [&](Connection& c) -> LibraryResult<void> {
          for (const auto& [id, payload] : payloads) {
            const std::size_t changed = CORVANE_TRY(catalog_statement(
                c.execute("UPDATE mutations SET payload = ?2 WHERE id = ?1 AND kind = 'ingest' "
                          "AND state = 'prepared'",
                          id, payload)));
            if (changed != 1) return repository_failure("ingest mutation is no longer prepared");
          }
          return {};
        }));
    if (auto written = write_content_versions(ledger, *git, *batch); !written) {
      return repository_failure(std::move(written).error());
    }
  }
  for (const std::string& id : singles) {
    CORVANE_TRY(record_ingest_baseline(id));
    CORVANE_TRY(publish_ingest_version(id));
  }
  return {};
}

IngestCommits StateStoreLibraryRepository::commit_prepared_ingests(
    const std::vector<std::string>& operation_ids) {
  IngestCommits commits;
  auto done = with_immediate_transaction<LibraryFamily>(
      store_.database(), [&](Connection& c) -> LibraryResult<void> {
        for (const std::string& id : operation_ids) {
          if (auto begun = catalog_statement(c.execute("SAVEPOINT ingest_commit")); !begun) {
            commits.failure = std::move(begun).error();
            return {};
          }
          auto center = commit_ingest_on(c, id);
          if (!center) {
            // Only this ingest's writes go; the ones before it stay in the transaction.
            (void)c.execute("ROLLBACK TO ingest_commit");
            (void)c.execute("RELEASE ingest_commit");
            commits.failure = std::move(center).error();
            return {};
          }
          CORVANE_TRY(catalog_statement(c.execute("RELEASE ingest_commit")));
          commits.committed.push_back(std::move(*center));
        }
        return {};
      });
  if (!done) {
    commits.committed.clear();
    commits.failure = std::move(done).error();
  }
  return commits;
}

}  // namespace corvane::persistence
