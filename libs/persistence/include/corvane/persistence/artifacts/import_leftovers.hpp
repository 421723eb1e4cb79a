// What a `git fast-import` that died leaves in a repository, which Git never removes: its
// unfinished pack and index under objects/pack ("tmp_pack_", "tmp_idx_"), as large as what it had
// written (tens of MiB when the disk filled), and its crash report ("fast_import_crash_").
//
// Stateless. Whoever takes the listing before an import and removes what is new after it must
// keep every other writer of packs out of the repository meanwhile (its lock, and no other Git
// process of its own writing a pack), so that what is new is the import's.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace corvane::persistence {

// The leftovers in `repository`, as paths relative to it.
std::set<std::string> import_leftovers(const std::filesystem::path& repository);

// Removes the leftovers that are not in `before`, the listing taken just before the import ran.
// Best effort: a name that cannot go is left.
void remove_new_import_leftovers(const std::filesystem::path& repository,
                                 const std::set<std::string>& before);

}  // namespace corvane::persistence
