#include "db/name_key_bridge.hpp"

#include <utf8proc.h>

#include <cstdlib>

#include "corvane/base/utf8.hpp"

namespace corvane::persistence::detail {

// Trimmed NFKC case folding with default-ignorable characters removed: the key that the
// library writes into normalized_name. Canonical composition before the mapping does not
// change its result, so the mapping alone gives the key.
std::string validation_name_key(std::string_view name) {
  if (!base::is_valid_utf8(name)) return std::string(name);
  const std::string_view trimmed = base::trim_unicode_white_space(name);
  utf8proc_uint8_t* mapped = nullptr;
  const auto options = static_cast<utf8proc_option_t>(
      UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE | UTF8PROC_IGNORE | UTF8PROC_CASEFOLD);
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(trimmed.data()),
                   static_cast<utf8proc_ssize_t>(trimmed.size()), &mapped, options);
  if (length < 0) return std::string(trimmed);
  std::string key(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
  std::free(mapped);
  return key;
}

}  // namespace corvane::persistence::detail
