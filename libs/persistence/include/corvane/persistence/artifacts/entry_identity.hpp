// The recorded identity of the agent entry at a path, read from the disk; the identity record
// itself is records/entry_identity.hpp.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/records/entry_identity.hpp"

namespace corvane::persistence {

// The identity of the entry at `path` (not following a link there) as its JSON text, or the
// platform's message.
base::MessageResult<std::string> entry_identity_text_of_path(const std::filesystem::path& path);

}  // namespace corvane::persistence
