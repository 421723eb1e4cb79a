// Descriptions written by the user's agent: translations of candidates' descriptions and
// descriptions of whole sources, each started as an operation that runs in the background and
// kept as a draft under a revision until it is confirmed or discarded. The draft operations
// announce their changes themselves, before the answer.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/wire/translation_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;
using persistence::DescriptionTranslationOperation;
using persistence::TranslationDraftState;

// Shared by both start commands, so a started translation and a started source description answer
// in the same JSON form.
const ResultWriter<DescriptionTranslationOperation> k_write_operation =
    writer<DescriptionTranslationOperation>(wire::start_operation_to_json_response);
// Shared by the two saves and the four settling commands: whichever step changed a draft, the page
// reads its state in one form.
const ResultWriter<TranslationDraftState> k_write_draft =
    writer<TranslationDraftState>(wire::draft_state_to_json_response);

// A draft settled by its revision: confirmed or discarded, of a candidate's translation or of
// a source's description.
using DraftStep = std::expected<TranslationDraftState, bootstrap::ServiceError> (DesktopRuntime::*)(
    const std::string&, std::uint64_t) const;

// The step is a template argument, so each table row gets a plain function of its own with the
// signature (context, id, revision). With confirm_source_description as the step, an id "s1" and
// revision 4 become runtime.confirm_source_description("s1", 4). What the id names depends on the
// step: a source for two of the rows, a candidate for the other two.
template <DraftStep Step>
void settle_draft(const CommandContext& context, std::string id, std::uint64_t expected_revision) {
  run_facade_command<TranslationDraftState>(
      context,
      [id = std::move(id), expected_revision](const DesktopRuntime& runtime) {
        // The parentheses are required, because a call binds tighter than the member-pointer
        // operator.
        return (runtime.*Step)(id, expected_revision);
      },
      k_write_draft);
}

// The operation id comes from the page and is not made here, so the page knows it before the
// answer arrives. The arguments are moved into the closure, which owns them until the work has
// run; nothing refers back to this call's parameters.
void start_description_translation(const CommandContext& context, std::string operation_id,
                                   std::vector<std::string> item_ids, std::string target_language,
                                   std::string agent_id) {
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

// The revision is mandatory here, and no target language is sent, whereas saving a source's draft
// takes a language and may leave the revision out.
void save_description_translation_draft(const CommandContext& context, std::string item_id,
                                        std::string text, std::uint64_t expected_revision) {
  run_facade_command<TranslationDraftState>(
      context,
      [item_id = std::move(item_id), text = std::move(text),
       expected_revision](const DesktopRuntime& runtime) {
        return runtime.save_description_translation_draft(item_id, text, expected_revision);
      },
      k_write_draft);
}

// Differs from the translation start in taking one source id instead of a list of candidates; the
// answer is the same kind of operation.
void start_source_description(const CommandContext& context, std::string operation_id,
                              std::string source_id, std::string target_language,
                              std::string agent_id) {
  run_facade_command<DescriptionTranslationOperation>(
      context,
      [operation_id = std::move(operation_id), source_id = std::move(source_id),
       target_language = std::move(target_language),
       agent_id = std::move(agent_id)](const DesktopRuntime& runtime) {
        return runtime.start_source_description(operation_id, source_id, target_language, agent_id);
      },
      k_write_operation);
}

// The runtime may have no operation to give. The empty optional is then a successful result and
// goes to the writer like any other, so the call is not rejected for it.
void source_description_operation(const CommandContext& context, std::string operation_id) {
  run_facade_command<std::optional<DescriptionTranslationOperation>>(
      context,
      [operation_id = std::move(operation_id)](const DesktopRuntime& runtime) {
        return runtime.source_description_operation(operation_id);
      },
      writer<std::optional<DescriptionTranslationOperation>>(
          wire::source_description_operation_to_json_response));
}

// Both true and false are successful answers. The call is rejected only when the runtime returns
// an error or the task fails, so the page has to read the value to learn the outcome.
void cancel_source_description(const CommandContext& context, std::string operation_id) {
  run_facade_command<bool>(
      context,
      [operation_id = std::move(operation_id)](const DesktopRuntime& runtime) {
        return runtime.cancel_source_description(operation_id);
      },
      [](bool& cancelled) { return wire::bool_to_json_response(cancelled); });
}

// An absent revision is passed on as an empty optional and not as 0, so the runtime can tell "no
// revision given" from "revision 0".
void save_source_description_draft(const CommandContext& context, std::string source_id,
                                   std::string text, std::string target_language,
                                   std::optional<std::uint64_t> expected_revision) {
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

// All four are texts, so the compiler cannot notice two of them swapped. The order has to stay
// that of start_source_description: operation, source, language, agent.
constexpr auto k_start_source_description =
    wire::params(wire::text("operationId"), wire::text("sourceId"), wire::text("targetLanguage"),
                 wire::text("agentId"));
// Three texts in a row, matched to the handler by position: source, text, language.
constexpr auto k_save_source_description_draft =
    wire::params(wire::text("sourceId"), wire::text("text"), wire::text("targetLanguage"),
                 wire::optional_whole_number("expectedRevision"));
// Has the same shape as k_item_expected_revision, a text and a whole number, and differs only in
// the name the page uses. A settling row given the wrong set would still fit settle_draft but look
// for the wrong argument.
constexpr auto k_source_expected_revision =
    wire::params(wire::text("sourceId"), wire::whole_number("expectedRevision"));
constexpr auto k_start_description_translation =
    wire::params(wire::text("operationId"), wire::text_list("itemIds"),
                 wire::text("targetLanguage"), wire::text("agentId"));
// The candidate's id comes before the text; both are strings, so swapping them would still
// compile.
constexpr auto k_save_description_translation_draft =
    wire::params(wire::text("itemId"), wire::text("text"), wire::whole_number("expectedRevision"));
constexpr auto k_item_expected_revision =
    wire::params(wire::text("itemId"), wire::whole_number("expectedRevision"));

// The settling rows pair a parameter set with a step, and the two must speak of the same thing:
// sourceId with the source description steps, itemId with the translation steps.
constexpr std::array k_description_commands{
    command<k_start_source_description, start_source_description>("start_source_description",
                                                                  k_gate),
    command<k_operation_id, cancel_source_description>("cancel_source_description", k_gate),
    command<k_operation_id, source_description_operation>("source_description_operation", k_gate),
    command<k_save_source_description_draft, save_source_description_draft>(
        "save_source_description_draft", k_gate),
    command<k_source_expected_revision, settle_draft<&DesktopRuntime::confirm_source_description>>(
        "confirm_source_description", k_gate),
    command<k_source_expected_revision,
            settle_draft<&DesktopRuntime::discard_source_description_draft>>(
        "discard_source_description_draft", k_gate),
    command<k_start_description_translation, start_description_translation>(
        "start_description_translation", k_gate),
    command<k_save_description_translation_draft, save_description_translation_draft>(
        "save_description_translation_draft", k_gate),
    command<k_item_expected_revision,
            settle_draft<&DesktopRuntime::confirm_description_translation>>(
        "confirm_description_translation", k_gate),
    command<k_item_expected_revision,
            settle_draft<&DesktopRuntime::discard_description_translation_draft>>(
        "discard_description_translation_draft", k_gate),
};

}  // namespace

std::span<const CommandSpec> description_commands() { return k_description_commands; }

}  // namespace corvane::shell::commands
