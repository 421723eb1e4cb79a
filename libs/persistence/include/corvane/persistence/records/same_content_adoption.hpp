// SameContentAdoption: the "adoption" of a batch target, an agent folder that already holds the
// library skill's content and is adopted instead of replaced. snake_case keys "entry_identity"
// (the compact JSON text of the folder's identity, held as a string and compared as text) and
// "content_hash", both required; unknown keys skipped. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::persistence {

// The facts an adoption plan was made on: the adopted folder's identity text and content hash.
struct SameContentAdoption {
  std::string entry_identity;
  std::string content_hash;
};

json::Status read_json(json::Reader& reader, SameContentAdoption& out);
json::Status write_json(std::string& out, const SameContentAdoption& adoption);

json::Result<std::optional<SameContentAdoption>> deserialize_optional_same_content_adoption(
    json::Reader& reader);

}  // namespace corvane::persistence
