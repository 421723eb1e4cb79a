// Adding several inputs at once: every input is checked and normalized on the calling thread,
// inputs that designate one source (one normalized key) are added once, the distinct sources on
// a few worker threads, and each input gets its group's outcome.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "corvane/source_providers/local/local_directory_provider.hpp"
#include "corvane/source_providers/progress/scan_job_queue.hpp"
#include "corvane/source_providers/wasm_source/access_plan.hpp"
#include "corvane/source_providers/wasm_source/wasm_source_provider.hpp"
#include "wasm_source/wasm_source_internal.hpp"

namespace corvane::source_providers {
namespace {

using namespace wasm_source;

struct AddInputGroup {
  SourceInput canonical_input;         // of the group's first input
  std::vector<std::size_t> positions;  // in input order
};

struct GroupOutcome {
  std::vector<std::size_t> positions;
  ProviderResult<ProviderSourceRecord> outcome;
};

// The workers' results, unbounded; it ends once every worker has ended.
class ResultChannel {
 public:
  explicit ResultChannel(std::size_t senders) : senders_(senders) {}

  void send(GroupOutcome message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    ready_.notify_one();
  }
  void sender_done() {
    std::lock_guard lock(mutex_);
    --senders_;
    ready_.notify_one();
  }
  std::optional<GroupOutcome> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !messages_.empty() || senders_ == 0; });
    if (messages_.empty()) return std::nullopt;
    GroupOutcome message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<GroupOutcome> messages_;
  std::size_t senders_;
};

// The canonical "path" is the folder the user typed: a plan for another folder inside the
// extension's grants must not pass as the user's choice.
bool canonical_path_matches(const SourceInput& user,
                            const std::map<std::string, std::string>& canonical) {
  auto found = canonical.find(std::string(k_path_field));
  if (found == canonical.end()) return true;
  const std::string* typed = input_value(user, k_path_field);
  return typed != nullptr && *typed == found->second;
}

void add_inputs_in_parallel(ScanJobQueue<AddInputGroup>& work, const WasmSourceProvider& provider,
                            SourceOperationContext& context, AddManyOutcome& slots,
                            std::size_t workers) {
  ResultChannel channel(workers);
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      while (auto group = work.take_next_scan_job()) {
        ProviderResult<ProviderSourceRecord> outcome = std::unexpected(SourceProviderError{});
        // Nothing may escape a worker: the collector waits for every group it started.
        try {
          outcome = provider.add_with(group->canonical_input, context);
        } catch (const std::exception& error) {
          outcome = failure(k_provider_contract_code, error.what(), false);
        }
        channel.send(GroupOutcome{std::move(group->positions), std::move(outcome)});
      }
      channel.sender_done();
    });
  }
  while (auto message = channel.receive()) {
    for (std::size_t position : message->positions) slots[position] = message->outcome;
  }
  // The jthreads join here.
}

}  // namespace

ProviderResult<AddManyOutcome> WasmSourceProvider::add_many(const std::vector<SourceInput>& inputs,
                                                            SourceOperationContext& context) const {
  AddManyOutcome slots(inputs.size(), std::unexpected(SourceProviderError{}));
  std::map<std::string, AddInputGroup> groups;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const SourceInput& input = inputs[i];
    if (auto checked = check_required_add_fields(input); !checked) {
      slots[i] = std::unexpected(std::move(checked.error()));
      continue;
    }
    auto normalized = normalize_add_input(input);
    if (!normalized) {
      slots[i] =
          std::unexpected(report_invalid_repository_url(input, std::move(normalized.error())));
      continue;
    }
    if (normalized->provider_key.empty() ||
        !canonical_remote_matches(input, normalized->canonical_input) ||
        !canonical_path_matches(input, normalized->canonical_input)) {
      slots[i] = contract_failure(k_invalid_normalized_identity);
      continue;
    }
    auto [group, created] = groups.try_emplace(normalized->provider_key);
    if (created) group->second.canonical_input = std::move(normalized->canonical_input);
    group->second.positions.push_back(i);
  }

  std::vector<AddInputGroup> work_list;  // ascending keys; workers take from the end
  work_list.reserve(groups.size());
  for (auto& [key, group] : groups) work_list.push_back(std::move(group));
  ScanJobQueue<AddInputGroup> work(std::move(work_list), context.cancellation);
  const std::size_t workers = scan_worker_count(work, context.concurrency);
  // Slots of groups never started keep the placeholder; they are found by their empty code.
  if (workers > 0) add_inputs_in_parallel(work, *this, context, slots, workers);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i] && slots[i].error().code.empty()) {
      slots[i] = std::unexpected(content_contracts::cancelled_provider_error());
    }
  }
  return slots;
}

}  // namespace corvane::source_providers
