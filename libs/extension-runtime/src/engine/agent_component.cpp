/*
 * Runs one export of an agent component and remembers the answers that drew on nothing outside the
 * run. A run under the default limits asks the memo first, if the component has one; on a miss it
 * builds new host state, hands the work to `run_export`, and keeps the answer only if no hook
 * reported an outside read. The memo pairs a list ordered by last use with an index into it, both
 * under one mutex.
 */
#include "corvane/extension_runtime/engine/agent_component.hpp"

#include <atomic>

#include "corvane/extension_runtime/host/agent_host.hpp"

namespace corvane::extension_runtime::engine {

// The array is static because the runner remembers by its address (`run.world.data()`) that a
// component fits this world; a table built anew for each call would defeat that.
std::span<const WorldExport> agent_world_exports() {
  static const WorldExport world[] = {
      {"cli-candidates", ExportForm::query},           {"identity", ExportForm::query},
      {"invocation-compatibility", ExportForm::query}, {"invocation-descriptor", ExportForm::query},
      {"invocation-plan", ExportForm::request},        {"locate-history", ExportForm::request},
      {"parse-result", ExportForm::request},           {"reserved-arguments", ExportForm::query},
      {"safety-probe", ExportForm::request},           {"skill-sources", ExportForm::request},
      {"skill-target", ExportForm::request},           {"subagent-capability", ExportForm::query},
      {"subagent-plan", ExportForm::request},          {"verify-safety-probe", ExportForm::request},
  };
  return world;
}

// The zero byte marks where the operation ends: "a" with "bc" and "ab" with "c" would otherwise
// share the key "abc".
std::string AnswerMemo::key_of(std::string_view operation, std::string_view input) {
  std::string key;
  key.reserve(operation.size() + 1 + input.size());
  key.append(operation).push_back('\0');
  key.append(input);
  return key;
}

std::optional<ExportOutcome> AnswerMemo::find(std::string_view operation,
                                              std::string_view input) const {
  // An input this large is never kept, so its key need not be made.
  if (operation.size() + 1 + input.size() > k_max_entry_bytes) return std::nullopt;
  const std::string key = key_of(operation, input);
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  // A hit becomes the newest entry. Splicing relinks the node without copying it, so the iterator
  // held in the index stays valid.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->outcome;
}

void AnswerMemo::keep(std::string_view operation, std::string_view input,
                      const ExportOutcome& outcome) {
  // A failure may belong to this run alone, such as a missed deadline, so the next call tries
  // again. Rejections are kept like successes.
  if (outcome.kind == OutcomeKind::failed) return;
  std::string key = key_of(operation, input);
  // `drop_oldest` must subtract this same sum, or `bytes_` drifts from what the list holds.
  const std::size_t bytes = key.size() + outcome.text.size();
  if (bytes > k_max_entry_bytes) return;
  std::lock_guard lock(mutex_);
  // Two runs can miss on the same key and both arrive here; the second answer is dropped, so the
  // entry is counted once.
  if (index_.contains(key)) return;
  entries_.push_front(Entry{std::move(key), outcome});
  // `key` has been moved from, so the index takes it from the entry.
  index_.emplace(entries_.front().key, entries_.begin());
  bytes_ += bytes;
  while (index_.size() > k_max_entries || bytes_ > k_max_bytes) drop_oldest();
}

std::size_t AnswerMemo::size() const {
  std::lock_guard lock(mutex_);
  return index_.size();
}

// Needs the mutex held and at least one entry. `oldest` refers into the list, so the size and the
// index are settled before the node goes.
void AnswerMemo::drop_oldest() {
  const Entry& oldest = entries_.back();
  bytes_ -= oldest.key.size() + oldest.outcome.text.size();
  index_.erase(oldest.key);
  entries_.pop_back();
}

base::Result<std::shared_ptr<const AgentComponent>> prepare_agent_component(
    std::span<const std::uint8_t> wasm, std::string_view home, PermissionSet permissions,
    host::AgentRoots roots, std::vector<std::filesystem::path> plugin_roots, bool built_in,
    std::optional<std::span<const std::uint8_t>> image, host::ProgramLookup program_lookup) {
  // With an image given, `wasm` is not looked at.
  auto prepared = image ? PreparedComponent::load_image(*image) : PreparedComponent::prepare(wasm);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto component = std::make_shared<AgentComponent>();
  component->home = std::filesystem::path(std::string(home));
  component->plugin_roots = std::move(plugin_roots);
  component->roots = std::move(roots);
  component->component = std::move(*prepared);
  component->permissions = permissions;
  component->built_in = built_in;
  component->program_lookup = std::move(program_lookup);
  return std::shared_ptr<const AgentComponent>(std::move(component));
}

base::Result<AgentExportOutcome> run_agent_export(
    const std::shared_ptr<const AgentComponent>& component, std::string_view operation,
    std::string_view input, const RunLimits& limits) {
  // Hold the component for the whole run, whatever the caller does with its reference.
  std::shared_ptr<const AgentComponent> held = component;
  // Other limits could turn an answer into a failure, so only runs under the defaults share it.
  AnswerMemo* memo = held->answers && limits == RunLimits{} ? held->answers.get() : nullptr;
  if (memo && input.size() <= limits.max_input_bytes) {
    if (auto known = memo->find(operation, input)) return std::move(*known);
  }
  // The flag is shared because the hooks can outlive this call: a pooled instance still holds the
  // state bound to it.
  auto outside = std::make_shared<std::atomic<bool>>(false);
  auto note_outside = [outside] { outside->store(true, std::memory_order_relaxed); };
  auto state = std::make_shared<host::ExtensionHostState>();
  state->on_outside_read = note_outside;
  state->home = held->home;
  state->plugin_roots = held->plugin_roots;
  state->roots = held->roots;
  state->operation = std::string(operation);
  state->permissions = held->permissions;
  state->built_in = held->built_in;
  state->program_lookup = held->program_lookup;
  ExportRun run{agent_world_exports(),
                operation,
                input,
                [](platform::wasm::Linker& linker) {
                  // A pooled linker serves many runs, so its functions find their state through
                  // the store, where `bind_run` puts it for each run.
                  return host::add_run_bound_extension_host_to_linker(linker);
                },
                limits,
                note_outside};
  run.pool = held->instances.get();
  run.bind_run = [state](platform::wasm::Store& store) {
    host::bind_extension_host_run(store, state);
  };
  auto outcome = run_export(held->component, run);
  // An answer that drew on files or the environment could change while its input stays the same.
  if (memo && outcome && !outside->load(std::memory_order_relaxed))
    memo->keep(operation, input, *outcome);
  return outcome;
}

}  // namespace corvane::extension_runtime::engine
