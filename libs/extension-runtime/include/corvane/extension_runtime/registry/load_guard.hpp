// The start-up guard: a mark left in the extensions folder while one extension loads. When the
// process dies inside a load (an extension that crashes or exhausts it), the mark stays, and
// the next start does not load that version again: it is reported instead, and the last good
// version is used where one exists. A user change to the extension's record removes the mark.
//
// Marks live in "<extensions>/loading/<id>" and name the version and component hash they were
// left for. Thread-safety: one loader at a time (the runtime assembly thread).
#pragma once

#include <filesystem>
#include <string_view>

#include "corvane/extension_runtime/contracts/registry_state.hpp"

namespace corvane::extension_runtime {

inline constexpr std::string_view k_load_interrupted_message =
    "loading this extension stopped the application in its last run; it is not loaded again "
    "until it is updated, reinstalled or enabled again";

// Whether a load of this very version was under way when the last run ended.
bool load_was_interrupted(const std::filesystem::path& extensions_dir,
                          const ExtensionRecord& record);

// Held while one record loads: the mark is left on construction and removed on destruction.
class LoadMark {
 public:
  LoadMark(const std::filesystem::path& extensions_dir, const ExtensionRecord& record);
  ~LoadMark();
  LoadMark(const LoadMark&) = delete;
  LoadMark& operator=(const LoadMark&) = delete;

 private:
  std::filesystem::path path_;
};

// Removes the mark of `id`, whatever version it names.
void clear_load_mark(const std::filesystem::path& extensions_dir, std::string_view id);

}  // namespace corvane::extension_runtime
