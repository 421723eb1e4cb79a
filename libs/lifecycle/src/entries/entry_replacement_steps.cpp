#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"

#include <string>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/failure.hpp"

namespace corvane::lifecycle {
namespace {

namespace fs = std::filesystem;

bool valid_operation_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

fs::path with_extension(const fs::path& staging, const char* extension) {
  fs::path out = staging;
  out += ".";
  out += extension;
  return out;
}

base::MessageResult<bool> has_original_identity(const persistence::Replacement& replacement,
                                                const fs::path& path) {
  if (!CORVANE_TRY(entry_exists(path))) return false;
  return same_entry_identity(replacement.original, CORVANE_TRY(read_entry_identity(path)));
}

// The same, with errors counted as no, where a step only looks for its own finished work.
bool has_original_identity_quietly(const persistence::Replacement& replacement,
                                   const fs::path& path) {
  auto holds = has_original_identity(replacement, path);
  return holds && *holds;
}

}  // namespace

base::MessageResult<persistence::Replacement> new_entry_replacement(const fs::path& entry,
                                                                    const fs::path& target,
                                                                    std::string_view operation_id,
                                                                    std::size_t index) {
  if (!valid_operation_id(operation_id)) return persistence::fail(k_invalid_application_request);
  const fs::path parent = CORVANE_TRY(entry_parent(entry));
  std::string name = ".corvane-";
  name.append(operation_id);
  name += '-';
  name += std::to_string(index);
  fs::path staging = parent / name;
  fs::path anchor = with_extension(staging, "anchor");
  fs::path old_staging = with_extension(staging, "original");
  for (const fs::path* path : {&staging, &anchor, &old_staging}) {
    if (CORVANE_TRY(entry_exists(*path))) return persistence::fail(k_application_recovery_required);
  }
  persistence::EntryIdentity original = CORVANE_TRY(read_entry_identity(entry));
  return persistence::Replacement{entry,        target,       std::move(staging),    original,
                                  std::nullopt, std::nullopt, std::move(old_staging)};
}

base::MessageResult<void> stage_replacement(persistence::Replacement& replacement) {
  if (!CORVANE_TRY(has_original_identity(replacement, replacement.entry))) {
    return persistence::fail(k_application_recovery_required);
  }
  if (CORVANE_TRY(entry_exists(replacement.staging)))
    return persistence::fail(k_application_recovery_required);
  CORVANE_TRY(persistence::create_entry_link(replacement.target, replacement.staging));
  replacement.staged = CORVANE_TRY(read_entry_identity(replacement.staging));
  return check_replacement_anchor(replacement);
}

base::MessageResult<void> check_replacement_anchor(const persistence::Replacement& replacement) {
  if (!replacement.anchor) return {};
  if (!CORVANE_TRY(entry_exists(*replacement.anchor)))
    return persistence::fail(k_atomic_replacement_unavailable);
  if (CORVANE_TRY(replacement_link_matches(replacement, *replacement.anchor))) return {};
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<bool> replacement_link_matches(const persistence::Replacement& replacement,
                                                   const fs::path& path) {
  if (!CORVANE_TRY(entry_exists(path))) return false;
  if (!CORVANE_TRY(persistence::entry_links_to(path, replacement.target))) return false;
  if (!replacement.staged) return false;
  auto identity = read_entry_identity(path);
  return identity && same_entry_identity(*replacement.staged, *identity);
}

base::MessageResult<void> swap_replacement(const persistence::Replacement& replacement) {
  if (!replacement.old_staging) return persistence::fail(k_application_recovery_required);
  CORVANE_TRY(rename_entry_path(replacement.entry, *replacement.old_staging));
  return rename_entry_path(replacement.staging, replacement.entry);
}

base::MessageResult<void> complete_replacement(const persistence::Replacement& replacement) {
  const bool entry_is_link = CORVANE_TRY(replacement_link_matches(replacement, replacement.entry));
  if (entry_is_link && replacement.old_staging &&
      has_original_identity_quietly(replacement, *replacement.old_staging)) {
    return {};
  }
  if (entry_is_link && CORVANE_TRY(has_original_identity(replacement, replacement.staging))) {
    return {};
  }
  if (CORVANE_TRY(replacement_link_matches(replacement, replacement.staging))) {
    if (!CORVANE_TRY(has_original_identity(replacement, replacement.entry))) {
      return persistence::fail(k_application_recovery_required);
    }
    if (replacement.anchor &&
        !CORVANE_TRY(replacement_link_matches(replacement, *replacement.anchor))) {
      return persistence::fail(k_application_recovery_required);
    }
    return swap_replacement(replacement);
  }
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<void> recover_replacement(const persistence::Replacement& replacement) {
  if (CORVANE_TRY(replacement_link_matches(replacement, replacement.entry))) return {};
  if (!CORVANE_TRY(entry_exists(replacement.entry))) {
    if (CORVANE_TRY(replacement_link_matches(replacement, replacement.staging)) &&
        replacement.old_staging &&
        has_original_identity_quietly(replacement, *replacement.old_staging)) {
      return rename_entry_path(replacement.staging, replacement.entry);
    }
    if (replacement.anchor &&
        CORVANE_TRY(replacement_link_matches(replacement, *replacement.anchor))) {
      return persistence::fail(k_atomic_replacement_unavailable);
    }
    return persistence::fail(k_application_recovery_required);
  }
  if (CORVANE_TRY(has_original_identity(replacement, replacement.entry)) &&
      CORVANE_TRY(replacement_link_matches(replacement, replacement.staging))) {
    CORVANE_TRY(check_replacement_anchor(replacement));
  }
  return complete_replacement(replacement);
}

base::MessageResult<void> finish_replacement(const persistence::Replacement& replacement) {
  if (!CORVANE_TRY(replacement_link_matches(replacement, replacement.entry)) ||
      !replacement.old_staging) {
    return persistence::fail(k_application_recovery_required);
  }
  if (!CORVANE_TRY(entry_exists(*replacement.old_staging))) return {};
  if (CORVANE_TRY(has_original_identity(replacement, *replacement.old_staging))) {
    return persistence::remove_entry_path(*replacement.old_staging);
  }
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<void> remove_replaced_original(const persistence::Replacement& replacement) {
  const fs::path& path = replacement.old_staging ? *replacement.old_staging : replacement.staging;
  if (!CORVANE_TRY(entry_exists(path))) return {};
  if (CORVANE_TRY(has_original_identity(replacement, path)))
    return persistence::remove_entry_path(path);
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<void> discard_replacement_staging(const persistence::Replacement& replacement) {
  if (!CORVANE_TRY(entry_exists(replacement.staging))) return {};
  if (CORVANE_TRY(replacement_link_matches(replacement, replacement.staging))) {
    return persistence::remove_entry_path(replacement.staging);
  }
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<void> discard_replacement_anchor(const persistence::Replacement& replacement) {
  if (!replacement.anchor || !CORVANE_TRY(entry_exists(*replacement.anchor))) return {};
  if (CORVANE_TRY(replacement_link_matches(replacement, *replacement.anchor))) {
    return persistence::remove_entry_path(*replacement.anchor);
  }
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<void> undo_replacement(const persistence::Replacement& replacement) {
  if (!replacement.old_staging) return persistence::fail(k_application_recovery_required);
  const fs::path& old_staging = *replacement.old_staging;
  if (CORVANE_TRY(has_original_identity(replacement, replacement.entry)) &&
      !CORVANE_TRY(entry_exists(old_staging))) {
    return discard_replacement_staging(replacement);
  }
  if (!CORVANE_TRY(has_original_identity(replacement, old_staging))) {
    return persistence::fail(k_application_recovery_required);
  }
  if (CORVANE_TRY(replacement_link_matches(replacement, replacement.entry))) {
    if (CORVANE_TRY(entry_exists(replacement.staging))) {
      return persistence::fail(k_application_recovery_required);
    }
    CORVANE_TRY(rename_entry_path(replacement.entry, replacement.staging));
  } else if (CORVANE_TRY(entry_exists(replacement.entry))) {
    return persistence::fail(k_application_recovery_required);
  }
  CORVANE_TRY(rename_entry_path(old_staging, replacement.entry));
  return discard_replacement_staging(replacement);
}

}  // namespace corvane::lifecycle
