/*
 * Fills the prompt template with the language and the input as a JSON string literal, which keeps
 * quotes and line breaks escaped; invalid UTF-8 becomes an empty literal.
 */
#include "corvane/discovery/translation/translation_prompt.hpp"

#include <fmt/format.h>

#include "corvane/base/utf8.hpp"
#include "corvane/json/write.hpp"

namespace corvane::discovery {

std::string translation_prompt(std::string_view target_language, std::string_view input_text) {
  std::string literal;
  if (base::is_valid_utf8(input_text)) {
    json::write_string(literal, input_text);
  } else {
    literal = "\"\"";
  }
  return fmt::format(fmt::runtime(k_translation_prompt_template), target_language, literal);
}

}  // namespace corvane::discovery
