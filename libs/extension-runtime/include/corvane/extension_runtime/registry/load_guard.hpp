// The start-up guard: a mark left in the extensions folder while one extension loads. When the
// process dies inside a load (an extension that crashes or exhausts it), the mark stays and
// counts that start. A process can also be killed from outside during a load (a logout, a power
// cut), which says nothing against the extension, so one such start only means the version is
// tried again; only when starts in a row all died loading it is it no longer loaded: it is
// reported instead, and the last good version is used where one exists. A user change to the
// extension's record, or enabling it, removes the mark.
//
// Marks live in "<extensions>/loading/<id>" and name the version and component hash they were
// left for, and the number of starts in a row that died loading it. Thread-safety: one loader at
// a time (the runtime assembly thread).
#pragma once

#include <filesystem>
#include <string_view>

#include "corvane/extension_runtime/contracts/registry_state.hpp"

namespace corvane::extension_runtime {

inline constexpr std::string_view k_load_interrupted_message =
    "loading this extension stopped the application in its last runs; it is not loaded again "
    "until it is updated, reinstalled or enabled again";

// Starts in a row that died loading one version before it is no longer tried.
inline constexpr int k_interrupted_loads_before_refusal = 2;

// How many starts in a row ended while this very version loaded: 0 when the last one did not.
int interrupted_load_count(const std::filesystem::path& extensions_dir,
                           const ExtensionRecord& record);

// Whether this version is no longer loaded: enough starts in a row died loading it.
bool load_was_interrupted(const std::filesystem::path& extensions_dir,
                          const ExtensionRecord& record);

// Held while one record loads: the mark is left on construction, counting this start after the
// `interrupted_before` ones, and removed on destruction.
class LoadMark {
 public:
  LoadMark(const std::filesystem::path& extensions_dir, const ExtensionRecord& record,
           int interrupted_before);
  ~LoadMark();
  LoadMark(const LoadMark&) = delete;
  LoadMark& operator=(const LoadMark&) = delete;

 private:
  std::filesystem::path path_;
};

// Removes the mark of `id`, whatever version it names.
void clear_load_mark(const std::filesystem::path& extensions_dir, std::string_view id);

}  // namespace corvane::extension_runtime
