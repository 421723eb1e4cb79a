// A real store with one center applied to one agent and a saved original of the agent's own
// folder: what the restore and export tests and the recovery-run tests start from.
#pragma once

#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/lifecycle/originals/original_restore.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::lifecycle::originals::restore_fixture {

// Seeds a store and an agent folder under one root, then gives the restore and export code
// callbacks that read this same seeded state. A test calls build first, gets its collaborators
// from context and its input from restore_request, and afterwards reads the outcome from the
// database with count and mutation_state. The on_check hook, called from inside the managed-link
// check, lets a test change that state in the middle of a running restore. The scope builder here
// answers for the restore kind only: another kind gives an empty optional, and a payload whose
// scope cannot be worked out gives its error.
inline persistence::EntryScopeBuilder restore_scope_only() {
  return [](std::string_view kind, std::string_view payload)
             -> base::MessageResult<std::optional<persistence::MutationScope>> {
    if (kind != "restore_agent_original") return std::optional<persistence::MutationScope>{};
    auto scope = pending_original_restore_scope(payload);
    if (!scope) return std::unexpected(scope.error());
    return std::optional<persistence::MutationScope>(*scope);
  };
}

// Fixed ids let a test predict names and rows. The request id is the key of the row in mutations
// and also ends the staging folder's name, so tests can make that folder themselves.
inline constexpr const char* original_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
inline constexpr const char* request_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a60";

// The body follows a fixed front matter in a single SKILL.md, so bundle("library\n") holds
// "---\nname: helper\ndescription: d\n---\nlibrary\n". Equal bodies give equal content hashes,
// which lets a second process rebuild the center's hash without reading it from the store.
inline content_contracts::ContentBundle bundle(const std::string& body) {
  return persistence::new_content_bundle(
      "helper", "agent_original",
      {{"SKILL.md", "---\nname: helper\ndescription: d\n---\n" + body, false}}, {});
}

// A store with one center applied to one agent as a managed link, and one saved original of the
// agent's own folder that the link replaced.
struct Fixture {
  std::filesystem::path root;
  // Empty until an opened store is moved in, by build or by a test that fills the fixture by hand.
  // Apart from home and entry, the methods that use the store need it to be set.
  std::optional<persistence::StateStore> store;
  persistence::CenterSnapshot center;
  persistence::OriginalContent original;
  // Counts the managed-link checks made while a hook is set. It belongs to the fixture and not to
  // a context, so a second context carries on from the last number.
  int checks = 0;
  // Receives the number of the check, starting at 1, before the link is looked at, so a change the
  // hook makes to the entry already shows in that check's answer.
  std::function<void(int)> on_check;

  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path entry() const { return home() / ".claude/skills/helper"; }
  // Needs both the store and the center's hash, so build may call it only after those two are
  // filled in.
  std::filesystem::path artifact() const {
    return store->content_root() / "sha256" / center.artifact_hash;
  }

  // Runs one statement in its own immediate transaction, committed on return, so other connections
  // see the change at once. Both values are passed on each call, which is why a statement that
  // needs only one still mentions ?2.
  base::MessageResult<void> sql(const std::string& text, const std::string& a = "",
                                const std::string& b = "") {
    return persistence::with_immediate_transaction<persistence::TextFamily>(
        store->database(), [&](persistence::Connection& connection) -> base::MessageResult<void> {
          auto done = persistence::text_result(connection.execute(text, a, b));
          if (!done) return std::unexpected(done.error());
          return {};
        });
  }

  // Returns void because the ASSERT macros leave the function with a plain return. Called from
  // SetUp, a fatal failure here also keeps the test body from running on a half-built store.
  void build(const std::filesystem::path& base) {
    root = base;
    auto opened = persistence::StateStore::open(root / "store", platform::create_process_host());
    ASSERT_TRUE(opened.has_value());
    store.emplace(std::move(*opened));
    const auto library = bundle("library\n");
    center = persistence::CenterSnapshot{"center-1", persistence::ContentKind::skill, "helper",
                                         content_contracts::content_hash(library), std::nullopt};
    auto staged = persistence::stage_artifact(store->content_root(), "setup", library);
    ASSERT_TRUE(staged.has_value());
    // The artifact has to be published before the entry is linked to it, as the link points at the
    // published folder.
    ASSERT_TRUE(persistence::publish_staged_artifact(store->content_root(), *staged).has_value());
    ASSERT_TRUE(sql("INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES "
                    "(?1, 'skill', 'helper', 'helper', ?2)",
                    center.id, center.artifact_hash)
                    .has_value());
    ASSERT_TRUE(sql("INSERT INTO agent_applications VALUES (?1, ?2, 'h')", center.id, "claude")
                    .has_value());
    ASSERT_TRUE(
        sql("INSERT INTO agent_skill_intents VALUES (?1, ?2, 1)", center.id, "claude").has_value());
    // Creates home and the skills folder on the way, since neither exists under a fresh root.
    std::filesystem::create_directories(entry().parent_path());
    std::filesystem::create_directory_symlink(artifact(), entry());
    ASSERT_TRUE(sql("INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
                    "expected_target_path, expected_artifact_hash) VALUES ('claude', 'helper', ?1, "
                    "?2, '', '')",
                    center.id, entry().string())
                    .has_value());

    // The body differs from the library's, so the saved original has another hash, and a test can
    // tell by the text of SKILL.md which of the two it finds.
    const auto own = bundle("the agent's own\n");
    original.id = original_id;
    original.center_id = center.id;
    original.name = "helper";
    original.entry = persistence::AgentEntryPlan{"claude", home(),     home() / ".claude/skills",
                                                 entry(),  artifact(), false};
    original.content_hash = content_contracts::content_hash(own);
    ASSERT_TRUE(create_original_directory(original, *store).has_value());
    ASSERT_TRUE(store_agent_original_content(original, *store, own).has_value());
    // The row goes in last, after the directory and content it describes have been stored, so it
    // does not name content that is still absent.
    auto inserted = persistence::with_immediate_transaction<persistence::TextFamily>(
        store->database(), [&](persistence::Connection& connection) -> base::MessageResult<void> {
          return insert_original_content(connection, original);
        });
    ASSERT_TRUE(inserted.has_value());
  }

  // Unfinished restores block only the entries they name unless the caller gives the scopes.
  OriginalRestoreContext context(
      persistence::EntryScopeBuilder pending_scope = restore_scope_only()) {
    // The callbacks below capture this fixture by pointer, so it must stay in place and outlive
    // the returned context.
    OriginalRestoreContext out;
    out.load_center_with_origin = [this](std::string_view id)
        -> base::MessageResult<std::optional<persistence::CenterSnapshot>> {
      // An unknown id and a center whose row has been deleted both give an empty optional; only a
      // failed query is an error. The row proves just that the center exists: the values returned
      // are those held in the fixture.
      if (id != center.id) return std::optional<persistence::CenterSnapshot>{};
      auto present = persistence::with_connection<persistence::TextFamily>(
          store->database(), [&](persistence::Connection& connection) {
            return persistence::text_result(connection.query_optional(
                "SELECT id FROM centers WHERE id = ?1", persistence::read_first_column<std::string>,
                std::string(id)));
          });
      if (!present) return std::unexpected(present.error());
      if (!*present) return std::optional<persistence::CenterSnapshot>{};
      return std::optional<persistence::CenterSnapshot>(center);
    };
    // Accepts any plan, so a refusal seen in these tests comes from some other step.
    out.validate_agent_entry_plan =
        [](const persistence::CenterSnapshot&,
           const persistence::AgentEntryPlan&) -> base::MessageResult<void> { return {}; };
    out.entry_is_managed_link =
        [this](const persistence::CenterSnapshot&,
               const persistence::AgentEntryPlan& plan) -> base::MessageResult<bool> {
      if (on_check) on_check(++checks);
      return persistence::entry_links_to(plan.entry_path, artifact());
    };
    out.pending_scope = std::move(pending_scope);
    return out;
  }

  persistence::AgentOriginalRestoreRequest restore_request(
      const std::string& id = request_id) const {
    persistence::AgentOriginalRestoreRequest request;
    request.original_id = original_id;
    request.center = center;
    request.entry = original.entry;
    // Reads the entry as it is now, so the entry must exist, and a test of a stale request must
    // build the request before it touches the entry.
    request.expected_entry_identity = *persistence::entry_identity_text_of_path(entry());
    request.request_id = id;
    request.fingerprint = "confirmed";
    return request;
  }

  // Gives "none" when the request has no row, and also when the query itself fails.
  std::string mutation_state(const std::string& id = request_id) {
    auto state = persistence::with_connection<persistence::TextFamily>(
        store->database(), [&](persistence::Connection& connection) {
          return persistence::text_result(
              connection.query_optional("SELECT state FROM mutations WHERE id = ?1",
                                        persistence::read_first_column<std::string>, id));
        });
    return state && *state ? **state : std::string("none");
  }

  // The text is pasted in after FROM, so it may carry a condition as well, as in
  // "agent_skill_intents WHERE enabled = 0". A failed query gives -1, which cannot be mistaken for
  // an empty table.
  std::int64_t count(const std::string& table) {
    auto rows = persistence::with_connection<persistence::TextFamily>(
        store->database(), [&](persistence::Connection& connection) {
          return persistence::text_result(connection.query_row(
              "SELECT COUNT(*) FROM " + table, persistence::read_first_column<std::int64_t>));
        });
    return rows.value_or(-1);
  }
};

}  // namespace corvane::lifecycle::originals::restore_fixture
