/*
 * Places skills for an agent and vets the skill folders its extension reports, treating each
 * answer as a claim to compare with paths computed here. For a placement the inputs are tested
 * first, then the extension is asked, then its answer must match the expected agent, home, root,
 * entry and target. The returned plan is built from the host's own values, so an answer can veto a
 * placement but not shape it. Pairs that passed are remembered by digest, which saves the parsing
 * and comparing but not the call.
 */
#include <string>
#include <variant>

#include "corvane/base/digest_memo.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/adapter/agent_paths.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::extension_runtime::adapter {

namespace fs = std::filesystem;

namespace {

constexpr const char* k_paths_must_be_absolute = "Agent and artifact paths must be absolute";
constexpr const char* k_unsafe_skill_name = "Skill name is not a safe path segment";
constexpr const char* k_unsafe_entry = "Extension returned an unsafe Skill entry";

std::unexpected<CodedError> coded(std::string code, std::string message) {
  return std::unexpected(CodedError{std::move(code), std::move(message)});
}

}  // namespace

// The (question, answer) pairs that passed the checks, each kept as the SHA-256 of the two. The
// pairs met again are those of one skill planned several times in a row, so a small bound does.
class ExtensionAgent::CheckedAnswers {
 public:
  bool contains(std::string_view input, std::string_view answer) const {
    return known_.find(key(input, answer)).has_value();
  }
  void add(std::string_view input, std::string_view answer) { known_.keep(key(input, answer), {}); }

 private:
  // Compact JSON holds no raw line feed, so the joined text is unambiguous.
  static base::Sha256Digest key(std::string_view input, std::string_view answer) {
    base::Sha256 hasher;
    hasher.update(input);
    // Without a separator, "ab" with "c" and "a" with "bc" would hash alike.
    hasher.update(std::string_view("\n"));
    hasher.update(answer);
    return hasher.finish();
  }

  // The empty value type makes the memo a plain set of digests. A pair it no longer holds is
  // simply checked again, so forgetting costs time and not correctness.
  base::DigestMemo<std::monostate> known_{256};
};

AgentDescriptor ExtensionAgent::skills_root(const fs::path& home) const {
  AgentDescriptor descriptor;
  descriptor.id = identity_->agent_id;
  descriptor.display_name = identity_->display_name;
  descriptor.display_name_key = "agents." + identity_->agent_id;
  descriptor.order = identity_->order;
  descriptor.user_skills_path = home / identity_->skills_root;
  descriptor.can_create_root = true;
  descriptor.icon = identity_->agent_id;
  // A bad home does not fail the call: the other fields are still filled in, and availability
  // carries the code and message. When both tests pass, availability keeps its default.
  if (!home.is_absolute()) {
    descriptor.availability = {false, "invalid_home", "Agent home directory is not absolute"};
  } else if (auto checked = check_agent_home(home, descriptor.user_skills_path); !checked) {
    descriptor.availability = {false, checked.error().code, checked.error().message};
  }
  return descriptor;
}

std::expected<persistence::AgentEntryPlan, CodedError> ExtensionAgent::skill_target(
    const fs::path& home, std::string_view skill_name, const fs::path& artifact_path) const {
  if (!home.is_absolute() || !artifact_path.is_absolute())
    return coded("invalid_path", k_paths_must_be_absolute);
  fs::path root = home / identity_->skills_root;
  CORVANE_TRY(check_agent_home(home, root));
  // The entry is made from the name, so the name must be one plain component whatever the
  // extension would answer: "../x" would otherwise put a link outside the skills root.
  if (!is_safe_skill_name(skill_name)) return coded("unsafe_skill_name", k_unsafe_skill_name);
  // A path on disk can hold bytes that are not UTF-8, which JSON text cannot carry, so they are
  // refused before the request is built.
  if (!base::is_valid_utf8(home.native()) || !base::is_valid_utf8(artifact_path.native()) ||
      !base::is_valid_utf8(skill_name))
    return coded("invalid_path", "Agent and artifact paths must be Unicode text");

  json::Object fields;
  fields.push_back("artifactPath", json::Value(artifact_path.native()));
  fields.push_back("home", json::Value(home.native()));
  fields.push_back("skillName", json::Value(std::string(skill_name)));
  // This text is both the question sent to the extension and half of the memo key, so equal inputs
  // must serialize to equal text for a pair to be found again.
  const std::string input = json::to_compact_string(json::Value(std::move(fields)));
  auto answer = call("skill-target", input);
  if (!answer) {
    // Two guest messages are recognised as codes and answered with the host's own wording; the
    // same words from a failure of another kind end as extension_failed.
    const ComponentCallError& error = answer.error();
    if (error.kind() == ComponentCallError::Kind::guest && error.message() == "invalid_path")
      return coded("invalid_path", k_paths_must_be_absolute);
    if (error.kind() == ComponentCallError::Kind::guest && error.message() == "unsafe_skill_name")
      return coded("unsafe_skill_name", k_unsafe_skill_name);
    return coded("extension_failed", bounded_guest_text(error.display()));
  }
  // The input holds the home, the target and the skill name, so a pair that matched once would
  // match again under the same identity.
  if (!checked_entry_answers_->contains(input, *answer)) {
    auto plan = deserialize_agent_entry_plan(*answer);
    if (!plan) return coded("extension_invalid_plan", plan.error().to_string());
    fs::path entry = root / std::string(skill_name);
    // create_root must be true in the answer too, since the plan returned below always sets it.
    if (plan->agent_id != identity_->agent_id || !platform::paths_equal(plan->home_path, home) ||
        !platform::paths_equal(plan->root_path, root) ||
        !platform::paths_equal(plan->entry_path, entry) ||
        !platform::paths_equal(plan->target_path, artifact_path) || !plan->create_root)
      return coded("extension_invalid_plan", k_unsafe_entry);
    // Reached only after every comparison held. Adding a pair any earlier would let a refused
    // answer through the next time it came.
    checked_entry_answers_->add(input, *answer);
  }

  persistence::AgentEntryPlan result;
  result.agent_id = identity_->agent_id;
  result.home_path = home;
  result.root_path = root;
  result.entry_path = home / (identity_->skills_root + "/" + std::string(skill_name));
  result.target_path = artifact_path;
  result.create_root = true;
  return result;
}

std::expected<json::Value, ComponentCallError> ExtensionAgent::skill_sources(
    const fs::path& home) const {
  // Without the permission the extension is not called at all, and the caller sees an empty array,
  // not an error.
  if (!permissions_.contains(Permission::file_sources)) return json::Value(json::Array{});
  if (!base::is_valid_utf8(home.native()))
    return std::unexpected(ComponentCallError::component("invalid Agent home"));
  json::Object input;
  input.push_back("home", json::Value(home.native()));
  auto answer =
      CORVANE_TRY(call("skill-sources", json::to_compact_string(json::Value(std::move(input)))));
  auto value = json::parse_value(answer);
  if (!value) return std::unexpected(ComponentCallError::component(value.error().to_string()));
  if (!value->is_array())
    return std::unexpected(ComponentCallError::component("Skill sources must be an array"));
  // Home, the granted roots and the reported roots all go through the same canonicalization, so
  // the tests below compare like with like.
  auto base = canonicalize_with_missing_tail(home);
  if (!base) return std::unexpected(ComponentCallError::component("invalid Agent home"));
  std::vector<fs::path> granted;
  // A granted root that cannot be resolved is left out and grants nothing, while a home that
  // cannot be resolved ends the call.
  for (const auto& entry : manifest_.file_source_roots)
    if (auto root = canonicalize_with_missing_tail(home / entry)) granted.push_back(*root);

  for (const auto& element : value->as_array()) {
    const json::Value* root = element.find("root");
    if (root == nullptr || !root->is_string())
      return std::unexpected(ComponentCallError::component("Skill source has no root"));
    auto canonical = canonicalize_with_missing_tail(fs::path(root->as_string()));
    if (!canonical)
      return std::unexpected(ComponentCallError::component("Skill source root is invalid"));
    // The reported text must be absolute, and its canonical form must lie either under both home
    // and a granted root, or under a plugin root, which need not be in home. The home test matters
    // when a granted folder leads elsewhere: if home/src resolves to /data/src, a source there
    // fails the first way.
    bool inside = host::is_absolute_host_path(root->as_string()) &&
                  ((platform::path_starts_with(*canonical, *base) &&
                    host::lies_under_any(*canonical, granted)) ||
                   host::lies_under_any(*canonical, plugin_roots_));
    // One root outside its grant rejects the whole list, so a caller never gets a partial answer.
    if (!inside)
      return std::unexpected(
          ComponentCallError::component("Skill source root is outside its grant"));
  }
  // The value goes out as parsed: roots keep the extension's spelling, and the canonical forms
  // serve only the checks.
  return std::move(*value);
}

}  // namespace corvane::extension_runtime::adapter
