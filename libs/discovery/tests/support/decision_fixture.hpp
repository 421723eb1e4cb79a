// Discovery tests that decide on candidates: folder sources of named skills, the candidates'
// ids, contents and decisions, and what the library holds on disk and in the store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "discovery_fixture.hpp"

namespace corvane::discovery::testing {

class DecisionTest : public DiscoveryTest {
 protected:
  void SetUp() override { build(); }

  // A folder source below work/<folder> with one skill folder per name (the folder named like
  // the skill); the source id.
  std::string add_skills(const std::string& folder, const std::vector<std::string>& names);
  // The candidate at `path` of the source.
  std::string item(const std::string& source_id, const std::string& path);
  std::vector<std::string> items(const std::string& source_id);
  persistence::StoredItem stored(const std::string& item_id);
  // The candidate's current content, read through its provider.
  ContentBundle bundle_of(const std::string& item_id);
  std::string decision(const std::string& item_id);
  // The library skill the candidate is an origin of; none when it is none's.
  std::optional<CenterSnapshot> center_of(const std::string& item_id);
  std::filesystem::path artifact(const std::string& hash) const;
  // "id:state" of every journal row, in id order.
  std::vector<std::string> journal();
  // The rows recovery would still have to handle.
  std::vector<persistence::UnfinishedMutation> unfinished();
  std::optional<std::string> version_ref(const std::string& center_id);
  // Sets a decision as the user's earlier batch would have.
  void decide(const std::vector<DecisionChange>& changes,
              const std::optional<std::string>& confirmation = std::nullopt);
};

}  // namespace corvane::discovery::testing
