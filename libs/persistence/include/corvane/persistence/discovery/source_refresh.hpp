// Writing what a refresh found: sources and their candidate items are upserted and flagged
// present, everything of a refreshed source that was not seen again is flagged absent (never
// deleted, so its decision survives and returns with it), and provider failures are recorded
// on the sources they name. One transaction each: a refresh is written entirely or not at all.
//
// Thread-safety: any thread; the store serializes on its connection lock.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::persistence {

enum class SourceStatus { ready, failed, provider_unavailable };
std::string_view source_status_text(SourceStatus status);

struct RefreshedItem {
  std::string id;
  std::string name;
  std::string relative_path;
  std::optional<std::string> description;
  std::optional<std::string> content_hash;
  json::Value read_token;
};

struct RefreshedSource {
  std::string id;
  std::string provider_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  json::Value provider_state;
  json::Value metadata;
  // The source's portable configuration document; absent leaves the stored document in place.
  // A locator already stored for the source is kept over the one in this document.
  std::optional<std::string> portable_configuration_json;
  SourceStatus status = SourceStatus::ready;
  std::optional<std::string> last_error_code;
  std::optional<std::string> last_error_message;
  std::vector<RefreshedItem> items;
};

// Writes every source with its items in list order, then the failures.
base::MessageResult<void> record_source_refresh(
    const StateStore& store, const std::vector<RefreshedSource>& sources,
    const std::vector<content_contracts::SourceProviderError>& failures);

// Flags absent every present source of the provider that is neither written here nor kept,
// with its items, then does what record_source_refresh does.
base::MessageResult<void> mark_provider_sources_absent(
    const StateStore& store, std::string_view provider_id,
    const std::vector<RefreshedSource>& sources, const std::vector<std::string>& kept_source_ids,
    const std::vector<content_contracts::SourceProviderError>& failures);

}  // namespace corvane::persistence
