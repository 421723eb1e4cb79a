// A real store with a small library, and stand-ins for the import steps that other parts of the
// system own: the capture digest is computed from the rows themselves (and, for a target, from
// the snapshot), so a rewrite that does not reproduce the snapshot is caught as it would be.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/lifecycle/imports/account_import_rows.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/testing/temp_root.hpp"

namespace corvane::lifecycle::test_support {

// The prefix is followed by 64 copies of c, so hash_of('a') and hash_of('b') differ but have the
// same length of 67 characters.
inline std::string hash_of(char c) { return "v2-" + std::string(64, c); }

// One line per skill, subagent, member and intent, in key order.
inline std::string rows_text(persistence::Connection& connection) {
  // The order of the sections and the spacing of each line must stay the same as in
  // digest_of_target, because the two texts are compared only through their hashes.
  std::string text;
  auto skills = connection.query_all(
      "SELECT normalized_name, name, artifact_hash FROM centers ORDER BY normalized_name",
      persistence::read_columns<std::string, std::string, std::string>);
  // A failed query comes back as ordinary text, with no separate error. Hashed by digest_of_rows,
  // it shows up as a digest that does not match the target's.
  if (!skills) return "query failed: " + skills.error().text();
  for (const auto& [key, name, hash] : *skills) {
    text += "skill " + key + " " + name + " " + hash + "\n";
  }
  auto subagents = connection.query_all(
      "SELECT normalized_name, name, description, role_prompt FROM subagents ORDER BY "
      "normalized_name",
      persistence::read_columns<std::string, std::string, std::string, std::string>);
  if (!subagents) return "query failed: " + subagents.error().text();
  for (const auto& [key, name, description, prompt] : *subagents) {
    text += "subagent " + key + " " + name + " " + description + " " + prompt + "\n";
  }
  // Sorted by subagent key and then by skill key, all members follow all subagents.
  // digest_of_target has to emit them in that same order.
  auto members = connection.query_all(
      "SELECT s.normalized_name, m.skill_name_key FROM subagent_skills m JOIN subagents s ON "
      "s.id = m.subagent_id ORDER BY 1, 2",
      persistence::read_columns<std::string, std::string>);
  if (!members) return "query failed: " + members.error().text();
  for (const auto& [subagent, skill] : *members) {
    text += "member " + subagent + " " + skill + "\n";
  }
  // The inner join leaves out an intent whose center_id has no row in centers, so such a row does
  // not affect the digest.
  auto intents = connection.query_all(
      "SELECT i.agent_id, c.normalized_name, i.enabled FROM agent_skill_intents i JOIN centers c "
      "ON c.id = i.center_id ORDER BY 1, 2",
      persistence::read_columns<std::string, std::string, bool>);
  if (!intents) return "query failed: " + intents.error().text();
  for (const auto& [agent, skill, enabled] : *intents) {
    text += "intent " + agent + " " + skill + (enabled ? " 1" : " 0") + "\n";
  }
  return text;
}

inline std::string digest_of_rows(persistence::Connection& connection) {
  return base::sha256_hex(rows_text(connection));
}

// The digest the rows of `target` would have after the import.
inline std::string digest_of_target(const AccountImportTarget& target,
                                    const std::map<std::string, std::string>& hashes) {
  std::string text;
  for (const auto& [key, skill] : target.skills) {
    // A key absent from hashes gives an empty hash, and the line then ends in a space: "skill lint
    // Lint " before the newline.
    const auto hash = hashes.find(key);
    text += "skill " + key + " " + skill.name + " " +
            (hash == hashes.end() ? std::string() : hash->second) + "\n";
  }
  for (const auto& [key, subagent] : target.subagents) {
    text += "subagent " + key + " " + subagent.name + " " + subagent.description + " " +
            subagent.role_prompt + "\n";
  }
  // A second pass over the subagents, because rows_text lists all of them before the first member.
  // For subagents a and b the order is subagent a, subagent b, member a, member b; merging the
  // loops would interleave them and change the digest. Members are taken in stored order, so they
  // must already be sorted by name_key to match the query.
  for (const auto& [key, subagent] : target.subagents) {
    for (const auto& member : subagent.members)
      text += "member " + key + " " + member.name_key + "\n";
  }
  // An agent without skill intents adds no line, just as it has no row in the query's result.
  for (const auto& [agent, settings] : target.agents) {
    for (const auto& [skill, enabled] : settings.skill_intents) {
      text += "intent " + agent + " " + skill + (enabled ? " 1" : " 0") + "\n";
    }
  }
  return base::sha256_hex(text);
}

// Commit steps that write one source per source key and one item per origin, and capture the
// digest of the rows.
class FakeCommitSteps : public AccountImportCommitSteps {
 public:
  AccountImportResult<void> check_import_entries(persistence::Connection&,
                                                 const persistence::Entries&) override {
    // Counted before the configured result is returned, so a check that fails is counted too.
    ++entry_checks;
    return entries_result;
  }
  base::MessageResult<void> check_native_files_unchanged(
      const persistence::NativeImport&) override {
    ++native_checks;
    return native_result;
  }
  AccountImportResult<std::string> capture_local_digest(
      persistence::Connection& connection) override {
    ++captures;
    // Computed afresh on the caller's connection, so writes made earlier in the same transaction
    // are part of the digest.
    return digest_of_rows(connection);
  }
  persistence::StoreResult<ImportedItemIds> import_sources_and_items(
      persistence::Connection& connection) override {
    ImportedItemIds ids;
    for (const auto& [key, skill] : target->skills) {
      for (const auto& origin : skill.origins) {
        // The id depends on the source key alone. Two skills that share a source key arrive at the
        // same id, and OR IGNORE keeps the row inserted first.
        const std::string source_id = base::sha256_hex("source " + origin.source_key);
        auto source = connection.execute(
            "INSERT OR IGNORE INTO sources(id, provider_id, provider_key, name, locator, revision, "
            "provider_state_json, metadata_json, status, present) VALUES(?1, 'local-directory', "
            "?2, ?2, ?2, 'r', '{}', '{}', 'ready', 1)",
            source_id, origin.source_key);
        if (!source)
          return std::unexpected(persistence::StateStoreError::from_database(source.error()));
        // The parts are joined with NUL bytes so that different splits cannot collide: "ab" + "c"
        // and "a" + "bc" give different keys. Each NUL is appended as a char, since a C string
        // literal would end at it.
        std::string candidate = "candidate-v1";
        candidate += '\0';
        candidate += origin.kind;
        candidate += '\0';
        candidate += origin.relative_path;
        const std::string candidate_key = base::sha256_hex(candidate);
        const std::string item_id = base::sha256_hex(source_id + candidate_key);
        auto item = connection.execute(
            "INSERT OR IGNORE INTO items(id, source_id, kind, name, relative_path, content_hash, "
            "read_token_json, present) VALUES(?1, ?2, 'skill', ?3, ?3, 'h', '{}', 1)",
            item_id, source_id, origin.relative_path);
        if (!item)
          return std::unexpected(persistence::StateStoreError::from_database(item.error()));
        // Recorded even when the insert was ignored, so a repeated origin still maps to the id of
        // its existing item.
        ids[{origin.source_key, candidate_key}] = item_id;
      }
    }
    return ids;
  }
  persistence::StoreResult<void> write_import_application_rows(
      persistence::Connection&, const persistence::Entries&) override {
    // Succeeds without writing anything, so tests using these steps find no application rows from
    // here.
    return {};
  }

  // Must be set before import_sources_and_items runs, which dereferences it without a check, and
  // must point to a target that outlives the import.
  const AccountImportTarget* target = nullptr;
  // Handed back unchanged by check_import_entries; a test assigns an error here beforehand to make
  // that step fail.
  AccountImportResult<void> entries_result;
  base::MessageResult<void> native_result;
  int entry_checks = 0;
  int native_checks = 0;
  int captures = 0;
};

// Opens a store under the temporary root for each test. The helpers take a connection from
// raw_connection() for each call, so tests can arrange and inspect rows without going through the
// store's own interface.
class ImportStoreTest : public persistence::test_support::TempRootTest {
 protected:
  void SetUp() override {
    // The base fixture owns root_, so its SetUp has to come before the store is opened there.
    persistence::test_support::TempRootTest::SetUp();
    auto opened = persistence::StateStore::open(root_, platform::create_process_host());
    // A fatal failure here leaves store_ empty, and GoogleTest then skips the test body that would
    // use it.
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_.emplace(std::move(*opened));
  }

  void run(std::string_view sql) {
    auto connection = raw_connection();
    auto done = connection.execute_batch(sql);
    // The assertion leaves only this helper. The test is marked as failed, but its remaining
    // statements still run.
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }
  std::int64_t count(std::string_view sql) {
    auto connection = raw_connection();
    return persistence::test_support::scalar(connection, sql);
  }
  std::string text(std::string_view sql) {
    auto connection = raw_connection();
    auto value = connection.query_row(sql, persistence::read_first_column<std::string>);
    // Fatal assertions need a void function, so a failed query is reported here and the caller
    // continues with an empty string.
    EXPECT_TRUE(value.has_value()) << sql;
    return value.value_or("");
  }
  // Uses the same text and hash as capture_local_digest, so a test can compare this value with a
  // captured one or with digest_of_target.
  std::string current_digest() {
    auto connection = raw_connection();
    return digest_of_rows(connection);
  }

  std::optional<persistence::StateStore> store_;
};

}  // namespace corvane::lifecycle::test_support
