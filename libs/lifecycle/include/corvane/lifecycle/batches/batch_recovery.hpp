// Recovery steps of skill-application batches that work on the journal directly: the scope of a
// pending batch, for the overlap check, and the re-creation of one target's link in a committed
// batch whose agent entry went missing.
//
// Thread-safety: any thread. The recovery runs inside flows that hold mutation.lock; it takes
// the connection only for the one recording transaction, so the file steps run without it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/batch_mutation.hpp"

namespace corvane::lifecycle {

// The scope of a "set_skill_applications" payload; a payload that is not one batch (followed by
// nothing but whitespace) fails with the JSON reader's message.
base::MessageResult<persistence::MutationScope> scope_of_pending_mutation(std::string_view payload);

// Records a re-created entry: its identity in the target's managed_entries row while that row
// still holds the former identity, and the batch payload while the journal row is "committed";
// each of the two must change exactly one row.
using EntryIdentityRecorder = std::function<base::MessageResult<void>(
    const persistence::BatchTarget& target, std::optional<std::string> new_identity_json,
    std::optional<std::string> former_identity_json, std::string_view mutation_id,
    std::string_view payload)>;

// Brings one target of a committed batch back to what the batch made: an entry that is the
// link the batch created is left alone; a missing entry is created again as a link to the
// artifact and recorded (in the batch record itself too). Anything else at the entry path is
// "application_recovery_required" and nothing is touched. When the recording fails, the link
// made here is removed again before the failure is returned.
base::MessageResult<void> recover_application_batch_rows(
    std::string_view mutation_id, persistence::BatchMutation& batch, std::size_t index,
    const EntryIdentityRecorder& record_identity);

}  // namespace corvane::lifecycle
