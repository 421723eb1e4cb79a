/*
 * Builds the JSON text that describes a source to an agent, and the prompt around it. The source
 * is looked up, its readme is read, and both go with its items to the writer, which cuts the long
 * parts to fixed budgets and adds Skills until their share is used up. The adapter at the end
 * offers the same steps to the description jobs and reduces their errors to a single one.
 */
#include "corvane/discovery/descriptions/source_description_input.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "corvane/base/utf8.hpp"
#include "corvane/discovery/gate/source_readme_gate.hpp"
#include "corvane/json/write.hpp"

namespace corvane::discovery {
namespace {

std::size_t counted_size(char32_t code_point, std::size_t utf8_length) {
  if (code_point == U'"' || code_point == U'\\') return 2;
  if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) return 6;
  return utf8_length;
}

std::string skill_object(std::string_view description, std::string_view name) {
  std::string object = "{\"description\":";
  json::write_string(object, description);
  object.append(",\"name\":");
  json::write_string(object, name);
  object.push_back('}');
  return object;
}

}  // namespace

// The end moves only after a whole character fits, so a character is never split, and the cut also
// falls before the first bytes that do not decode. With a budget of 4, the text a"€ costs 1, 3,
// then 6, so a" is returned. The result points into the given text and must not outlive it.
std::string_view cut_to_budget(std::string_view text, std::size_t budget) {
  std::size_t used = 0;
  std::size_t end = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const auto code_point = base::decode_utf8_at(text, position);
    if (!code_point) break;
    used += counted_size(*code_point, position - start);
    if (used > budget) break;
    end = position;
  }
  return text.substr(0, end);
}

std::string write_source_description_input(const std::optional<std::string>& readme,
                                           std::string_view repository, std::string_view revision,
                                           const std::vector<persistence::StoredItem>& items) {
  std::string input = "{\"readme\":";
  if (readme) {
    json::write_string(input, cut_to_budget(*readme, k_readme_budget));
  } else {
    json::write_null(input);
  }
  input.append(",\"repository\":");
  json::write_string(input, cut_to_budget(repository, k_repository_name_budget));
  input.append(",\"revision\":");
  json::write_string(input, revision);
  input.append(",\"skills\":[");

  // Sorting pointers leaves the caller's items in place and uncopied. The order by path and kind
  // makes the text independent of the order of the items, except where both are equal.
  std::vector<const persistence::StoredItem*> ordered;
  ordered.reserve(items.size());
  for (const persistence::StoredItem& item : items) ordered.push_back(&item);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* left, const auto* right) {
    return std::tie(left->relative_path, left->kind) < std::tie(right->relative_path, right->kind);
  });
  std::size_t remaining = k_skills_budget;
  bool first = true;
  for (const persistence::StoredItem* item : ordered) {
    const std::string_view name =
        cut_to_budget(item->name, std::min(remaining, k_skill_field_budget));
    // An empty name ends the list: either the remaining budget holds no further character, or the
    // item has no usable name.
    if (name.empty()) break;
    const std::size_t reserved = name.size() + k_skill_object_allowance;
    // The sizes are unsigned, so the comparison comes first; subtracting a larger reserve would
    // wrap round to a huge budget.
    const std::size_t description_budget =
        std::min(remaining > reserved ? remaining - reserved : 0, k_skill_field_budget);
    // value_or returns a temporary that the cut view points into. It lives until the end of this
    // statement, so the cut must stay inside the call.
    const std::string object =
        skill_object(cut_to_budget(item->description.value_or(""), description_budget), name);
    // Later, smaller Skills are not tried: the list is a prefix of the Skills in order.
    if (object.size() >= remaining) break;
    if (!first) input.push_back(',');
    first = false;
    input.append(object);
    // The extra one pays for a comma. The check above demands an object smaller than what remains,
    // so this cannot wrap: 100 left and an object of 99 leave 0.
    remaining -= object.size() + 1;
  }
  input.append("]}");
  return input;
}

std::expected<std::string, SourceLifecycleError> build_source_description_input(
    const SourceLifecycle& lifecycle, std::string_view source_id) {
  auto sources = lifecycle.repository->list_present_sources();
  if (!sources) return std::unexpected(SourceLifecycleError::persistence(sources.error()));
  auto source = std::ranges::find(*sources, source_id, &persistence::StoredSource::id);
  if (source == sources->end()) {
    return std::unexpected(SourceLifecycleError::source_not_found(std::string(source_id)));
  }
  std::optional<std::string> readme = CORVANE_TRY(read_source_readme(lifecycle, *source));
  // Bytes that are not text cannot go into the input's JSON.
  if (readme && !base::is_valid_utf8(*readme)) readme.reset();
  return write_source_description_input(readme, source->name, source->revision, source->items);
}

std::string summary_prompt(std::string_view target_language, std::string_view input_text) {
  // The template is a constant checked at run time, so its placeholders must match these two
  // arguments in this order. Braces inside the arguments are not read as placeholders.
  return fmt::format(fmt::runtime(k_summary_prompt_template), target_language, input_text);
}

std::expected<std::string, DescriptionJobError> SourceDescriptionAdapter::load_input(
    std::string_view source_id) const {
  auto input = build_source_description_input(*lifecycle_, source_id);
  if (!input) return std::unexpected(DescriptionJobError::source_unavailable);
  return std::move(*input);
}

std::string SourceDescriptionAdapter::build_prompt(std::string_view input_text,
                                                   std::string_view target_language) const {
  return summary_prompt(target_language, input_text);
}

}  // namespace corvane::discovery
