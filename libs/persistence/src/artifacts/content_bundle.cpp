/*
 * Builds a bundle whose directory list is sorted and free of duplicates, while the files keep the
 * order they were given in.
 */
#include "corvane/persistence/artifacts/content_bundle.hpp"

#include <algorithm>

namespace corvane::persistence {

ContentBundle new_content_bundle(std::string name, std::string origin,
                                 std::vector<ContentFile> files,
                                 std::vector<std::string> directories) {
  std::stable_sort(directories.begin(), directories.end());
  // std::unique drops only adjacent equal names, so the sort has to come first.
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  return ContentBundle{std::move(origin), std::move(name), std::move(directories),
                       std::move(files)};
}

}  // namespace corvane::persistence
