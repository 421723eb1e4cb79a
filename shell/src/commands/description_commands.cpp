// Descriptions written by the user's agent: translations of candidates' descriptions and
// descriptions of whole sources, each started as an operation that runs in the background and
// kept as a draft under a revision until it is confirmed or discarded. The draft operations
// announce their changes themselves, before the answer.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/wire/translation_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;
using persistence::DescriptionTranslationOperation;
using persistence::TranslationDraftState;

const ResultWriter<DescriptionTranslationOperation> k_write_operation =
    writer<DescriptionTranslationOperation>(wire::start_operation_to_json_response);
const ResultWriter<TranslationDraftState> k_write_draft =
    writer<TranslationDraftState>(wire::draft_state_to_json_response);

// A draft settled by its revision: confirmed or discarded, of a candidate's translation or of
// a source's description.
using DraftStep = std::expected<TranslationDraftState, bootstrap::ServiceError> (DesktopRuntime::*)(
    const std::string&, std::uint64_t) const;

template <DraftStep Step>
void settle_draft(const CommandContext& context, std::string_view key) {
  const CommandArgs args = context.args();
  auto id = *args.text(key);
  const std::uint64_t expected_revision = *args.whole_number("expectedRevision");
  run_facade_command<TranslationDraftState>(
      context,
      [id = std::move(id), expected_revision](const DesktopRuntime& runtime) {
        return (runtime.*Step)(id, expected_revision);
      },
      k_write_draft);
}

template <DraftStep Step>
void settle_translation_draft(const CommandContext& context) {
  settle_draft<Step>(context, "itemId");
}

template <DraftStep Step>
void settle_source_draft(const CommandContext& context) {
  settle_draft<Step>(context, "sourceId");
}

void start_description_translation(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto operation_id = *args.text("operationId");
  auto item_ids = *args.text_list("itemIds");
  auto target_language = *args.text("targetLanguage");
  auto agent_id = *args.text("agentId");
  run_facade_command<DescriptionTranslationOperation>(
      context,
      [operation_id = std::move(operation_id), item_ids = std::move(item_ids),
       target_language = std::move(target_language),
       agent_id = std::move(agent_id)](const DesktopRuntime& runtime) {
        return runtime.start_description_translation(operation_id, item_ids, target_language,
                                                     agent_id);
      },
      k_write_operation);
}

void save_description_translation_draft(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto item_id = *args.text("itemId");
  auto text = *args.text("text");
  const std::uint64_t expected_revision = *args.whole_number("expectedRevision");
  run_facade_command<TranslationDraftState>(
      context,
      [item_id = std::move(item_id), text = std::move(text),
       expected_revision](const DesktopRuntime& runtime) {
        return runtime.save_description_translation_draft(item_id, text, expected_revision);
      },
      k_write_draft);
}

void start_source_description(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto operation_id = *args.text("operationId");
  auto source_id = *args.text("sourceId");
  auto target_language = *args.text("targetLanguage");
  auto agent_id = *args.text("agentId");
  run_facade_command<DescriptionTranslationOperation>(
      context,
      [operation_id = std::move(operation_id), source_id = std::move(source_id),
       target_language = std::move(target_language),
       agent_id = std::move(agent_id)](const DesktopRuntime& runtime) {
        return runtime.start_source_description(operation_id, source_id, target_language, agent_id);
      },
      k_write_operation);
}

void source_description_operation(const CommandContext& context) {
  auto operation_id = *context.args().text("operationId");
  run_facade_command<std::optional<DescriptionTranslationOperation>>(
      context,
      [operation_id = std::move(operation_id)](const DesktopRuntime& runtime) {
        return runtime.source_description_operation(operation_id);
      },
      writer<std::optional<DescriptionTranslationOperation>>(
          wire::source_description_operation_to_json_response));
}

void cancel_source_description(const CommandContext& context) {
  auto operation_id = *context.args().text("operationId");
  run_facade_command<bool>(
      context,
      [operation_id = std::move(operation_id)](const DesktopRuntime& runtime) {
        return runtime.cancel_source_description(operation_id);
      },
      [](bool& cancelled) { return wire::bool_to_json_response(cancelled); });
}

void save_source_description_draft(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto source_id = *args.text("sourceId");
  auto text = *args.text("text");
  auto target_language = *args.text("targetLanguage");
  const std::optional<std::uint64_t> expected_revision =
      *args.optional_whole_number("expectedRevision");
  run_facade_command<TranslationDraftState>(
      context,
      [source_id = std::move(source_id), text = std::move(text),
       target_language = std::move(target_language),
       expected_revision](const DesktopRuntime& runtime) {
        return runtime.save_source_description_draft(source_id, text, target_language,
                                                     expected_revision);
      },
      k_write_draft);
}

constexpr std::array<AsyncCommand, 10> k_commands{{
    {"start_description_translation", start_description_translation},
    {"save_description_translation_draft", save_description_translation_draft},
    {"confirm_description_translation",
     settle_translation_draft<&DesktopRuntime::confirm_description_translation>},
    {"discard_description_translation_draft",
     settle_translation_draft<&DesktopRuntime::discard_description_translation_draft>},
    {"start_source_description", start_source_description},
    {"source_description_operation", source_description_operation},
    {"cancel_source_description", cancel_source_description},
    {"save_source_description_draft", save_source_description_draft},
    {"confirm_source_description",
     settle_source_draft<&DesktopRuntime::confirm_source_description>},
    {"discard_source_description_draft",
     settle_source_draft<&DesktopRuntime::discard_source_description_draft>},
}};

}  // namespace

std::span<const AsyncCommand> description_commands() { return k_commands; }

}  // namespace corvane::shell::commands
