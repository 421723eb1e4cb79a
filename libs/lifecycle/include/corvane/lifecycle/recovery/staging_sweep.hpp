// The last step of the recovery run: the content root's staging folders that no journal row
// names are removed. A change that was killed before it journaled leaves them (an intake stages
// its bundles before the rows that name them are written, and rebuilding a version's folder
// stages without a row), and nothing else would ever take them away.
//
// Only names of the form the flows give their staging are touched: an operation id (a UUID in
// its lowercase hyphenated form), or an operation id, "-" and a decimal index (the artifacts of
// an account import). A folder whose name is the id of a "prepared" or "committed" row, or that
// id with an index, is kept: its change may still need it. The caller holds mutation.lock, so no
// change of any process is staging meanwhile.
//
// Thread-safety: any thread.
#pragma once

#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::lifecycle::recovery {

// Whether `name` has the form of a staging folder of ours.
bool is_staging_name(std::string_view name);

// Removes `.staging/<name>` and `.file-modes/.staging/<name>` for every such name that no
// unfinished row names, never following a link (one at such a name is removed as it is); a
// staging area that is missing, or is itself a link, holds nothing to remove. Then, in the
// agents' skills folders the library has entries in, the working links of changes no unfinished
// row names (".corvane-<id>-<index>-disabled" or "-created", a link into the content root), which
// a change that ended while that folder was away left there. The first failure's text.
base::MessageResult<void> sweep_unnamed_staging(const persistence::StateStore& store);

}  // namespace corvane::lifecycle::recovery
