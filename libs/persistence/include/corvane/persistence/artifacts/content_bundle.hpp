// The content bundle as the artifact store writes and reads it, and the one helper of the store
// that builds a bundle in canonical folder order.
#pragma once

#include <string>
#include <vector>

#include "corvane/content_contracts/content_bundle.hpp"

namespace corvane::persistence {

using content_contracts::content_hash;
using content_contracts::ContentBundle;
using content_contracts::ContentFile;

// A bundle whose directories are sorted byte-wise with repeats removed; files keep their order.
ContentBundle new_content_bundle(std::string name, std::string origin,
                                 std::vector<ContentFile> files,
                                 std::vector<std::string> directories);

}  // namespace corvane::persistence
