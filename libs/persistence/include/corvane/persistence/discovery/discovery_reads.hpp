// Reading back what refreshes wrote: the present sources with their present candidate items,
// one candidate for a decision, and the single-row lookups of the candidate conflict check and
// the portable configuration refresh.
//
// A stored row that breaks a rule (a provider id that is no id, JSON that does not parse, a
// status, kind or decision outside its values) fails the whole read; nothing is skipped
// silently. Failures are message texts.
//
// Thread-safety: any thread; the listings hold the connection lock for their whole run, so they
// see no write between one source and the next.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/discovery/discovery_rows.hpp"
#include "corvane/persistence/discovery/source_refresh.hpp"

namespace corvane::persistence {

// A candidate as stored, with the columns of its source as they are at read time. The
// conflicts and the content read issue of a candidate are the discovery service's to fill.
struct StoredItem {
  std::string id;
  std::string source_id;
  std::string source_provider_id;
  std::string source_provider_key;
  std::string source_name;
  std::string source_locator;
  std::string source_revision;
  json::Value source_provider_state;
  json::Value source_metadata;
  std::string name;
  std::string kind;  // always "skill"
  std::string relative_path;
  std::optional<std::string> description;
  std::optional<std::string> content_hash;  // the stored empty text reads as none
  json::Value read_token;
  Decision decision = Decision::pending;

  friend bool operator==(const StoredItem&, const StoredItem&) = default;
};

// A present source with its present items, in relative path order.
struct StoredSource {
  std::string id;
  std::string provider_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  json::Value provider_state;
  json::Value metadata;
  std::optional<content_contracts::PortableSourceConfiguration> portable_configuration;
  SourceStatus status = SourceStatus::ready;
  std::optional<std::string> last_error_code;
  std::optional<std::string> last_error_message;
  std::vector<StoredItem> items;

  friend bool operator==(const StoredSource&, const StoredSource&) = default;
};

// One `sources` row as the listing reads it: nine texts, then the optional last error code,
// last error message and portable configuration document.
struct SourceRow {
  std::string id;
  std::string provider_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  std::string provider_state_json;
  std::string metadata_json;
  std::string status;
  std::optional<std::string> last_error_code;
  std::optional<std::string> last_error_message;
  std::optional<std::string> portable_configuration_json;
};

// Every present source, ordered by provider id, name, id, each with its present items.
base::MessageResult<std::vector<StoredSource>> list_present_sources(const StateStore& store);

// The source of one row with its present items, on the caller's locked connection.
base::MessageResult<StoredSource> list_source_items(Connection& connection, const SourceRow& row);

// A present candidate of a present source; none when there is no such item.
base::MessageResult<std::optional<StoredItem>> load_candidate_item(const StateStore& store,
                                                                   std::string_view item_id);

// The single-row readings, on statements the caller prepared: the first row mapped, none when
// there is none, or the database error.
DbResult<std::optional<StoredItem>> query_candidate_item(Statement& statement,
                                                         std::string_view parameter);
DbResult<std::optional<std::string>> query_candidate_name(Statement& statement,
                                                          std::string_view item_id);
DbResult<std::optional<std::optional<std::string>>> query_portable_configuration(
    Statement& statement, std::string_view source_id);

// The statements those readings run.
inline constexpr std::string_view candidate_name_sql = "SELECT name FROM items WHERE id = ?1";
inline constexpr std::string_view portable_configuration_sql =
    "SELECT portable_configuration_json FROM sources WHERE id=?1";
extern const std::string candidate_item_sql;

// The discovery service's picture of its sources and candidates.
class DiscoveryRepository {
 public:
  virtual ~DiscoveryRepository() = default;
  virtual base::MessageResult<std::vector<StoredSource>> list_present_sources() const = 0;
  virtual base::MessageResult<std::vector<std::string>> list_source_item_ids(
      std::string_view source_id) const = 0;
  // How many of the source's items are not present but are a library skill's origin.
  virtual base::MessageResult<std::uint64_t> count_absent_items_in_library(
      std::string_view source_id) const = 0;
  virtual base::MessageResult<std::vector<std::string>> list_present_provider_ids() const = 0;
  virtual base::MessageResult<void> save_source_refresh(
      const std::vector<RefreshedSource>& sources,
      const std::vector<content_contracts::SourceProviderError>& failures) const = 0;
  virtual base::MessageResult<void> replace_provider_sources(
      std::string_view provider_id, const std::vector<RefreshedSource>& sources,
      const std::vector<std::string>& kept_source_ids,
      const std::vector<content_contracts::SourceProviderError>& failures) const = 0;
};

// The user's decisions on candidates.
class DecisionStore {
 public:
  virtual ~DecisionStore() = default;
  virtual base::MessageResult<std::optional<StoredItem>> load_candidate_item(
      std::string_view item_id) const = 0;
  virtual base::MessageResult<void> set_item_decision(std::string_view item_id,
                                                      Decision decision) const = 0;
};

// Both over a state store.
class StateStoreDiscoveryRepository final : public DiscoveryRepository, public DecisionStore {
 public:
  explicit StateStoreDiscoveryRepository(StateStore store) : store_(std::move(store)) {}

  base::MessageResult<std::vector<StoredSource>> list_present_sources() const override {
    return persistence::list_present_sources(store_);
  }
  base::MessageResult<std::vector<std::string>> list_source_item_ids(
      std::string_view source_id) const override {
    return persistence::list_source_item_ids(store_, source_id);
  }
  base::MessageResult<std::uint64_t> count_absent_items_in_library(
      std::string_view source_id) const override {
    return persistence::count_absent_items_in_library(store_, source_id);
  }
  base::MessageResult<std::vector<std::string>> list_present_provider_ids() const override {
    return persistence::list_present_provider_ids(store_);
  }
  base::MessageResult<void> save_source_refresh(
      const std::vector<RefreshedSource>& sources,
      const std::vector<content_contracts::SourceProviderError>& failures) const override {
    return record_source_refresh(store_, sources, failures);
  }
  base::MessageResult<void> replace_provider_sources(
      std::string_view provider_id, const std::vector<RefreshedSource>& sources,
      const std::vector<std::string>& kept_source_ids,
      const std::vector<content_contracts::SourceProviderError>& failures) const override {
    return mark_provider_sources_absent(store_, provider_id, sources, kept_source_ids, failures);
  }
  base::MessageResult<std::optional<StoredItem>> load_candidate_item(
      std::string_view item_id) const override {
    return persistence::load_candidate_item(store_, item_id);
  }
  base::MessageResult<void> set_item_decision(std::string_view item_id,
                                              Decision decision) const override {
    return set_candidate_decision(store_, item_id, decision);
  }

 private:
  StateStore store_;
};

}  // namespace corvane::persistence
