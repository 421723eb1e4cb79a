// The sources page: adding, discovering, refreshing and removing sources, each with its own
// check before the runtime is asked; and the places a source lives (its web page and a local
// folder of it) with the updates a finished source operation recorded.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/wire/source_inputs.hpp"
#include "corvane/shell/wire/source_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;

constexpr std::string_view k_confirmation_required = "confirmation_required";
constexpr std::string_view k_removal_unconfirmed = "source removal requires confirmation";

// The provider id's refusal, as the refresh selection gives it for a provider alone.
std::optional<ApiError> refused_provider_id(const std::string& provider_id) {
  auto selection = check_refresh_selection(provider_id, std::nullopt, std::nullopt);
  if (selection) return std::nullopt;
  return std::move(selection.error());
}

discovery::RefreshSelection to_refresh_target(RefreshSelection selection) {
  switch (selection.kind) {
    case RefreshSelection::Kind::provider:
      return {discovery::RefreshSelection::Provider{std::move(selection.provider_id)}};
    case RefreshSelection::Kind::source:
      return {discovery::RefreshSelection::Source{std::move(selection.source_ids.front())}};
    case RefreshSelection::Kind::sources:
      break;
  }
  return {discovery::RefreshSelection::Sources{std::move(selection.source_ids)}};
}

void add_source(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto provider_id = *args.text("providerId");
  auto input = *args.decoded<source_providers::SourceInput>("input", wire::source_input_from_value);
  if (auto refused = refused_provider_id(provider_id)) {
    context.fail(*refused);
    return;
  }
  run_facade_command<std::string>(
      context,
      [provider_id = std::move(provider_id), input = std::move(input)](
          const DesktopRuntime& runtime) { return runtime.add_source(provider_id, input); },
      [](std::string& source_id) { return wire::string_to_json_response(source_id); });
}

void add_sources(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto provider_id = *args.text("providerId");
  auto inputs = *args.decoded<std::vector<source_providers::SourceInput>>(
      "inputs", wire::source_inputs_from_value);
  if (auto refused = refused_provider_id(provider_id)) {
    context.fail(*refused);
    return;
  }
  run_facade_command<discovery::AddSourcesResult>(
      context,
      [provider_id = std::move(provider_id), inputs = std::move(inputs)](
          const DesktopRuntime& runtime) { return runtime.add_sources(provider_id, inputs); },
      writer<discovery::AddSourcesResult>(wire::add_sources_result_to_json_response));
}

void discover_sources(const CommandContext& context) {
  const CommandArgs args = context.args();
  discovery::DiscoveryRequest request{*args.text("providerId"), *args.optional_text("directory")};
  if (auto refused = refused_provider_id(request.provider_id)) {
    context.fail(*refused);
    return;
  }
  run_facade_command<discovery::SourceBatchResult>(
      context,
      [request = std::move(request)](const DesktopRuntime& runtime) {
        return runtime.discover_sources(request);
      },
      writer<discovery::SourceBatchResult>(wire::source_batch_result_to_json_response));
}

void refresh_sources(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto selection =
      check_refresh_selection(*args.optional_text("providerId"), *args.optional_text("sourceId"),
                              *args.optional_text_list("sourceIds"));
  if (!selection) {
    context.fail(selection.error());
    return;
  }
  run_facade_command<discovery::SourceBatchResult>(
      context,
      [target = to_refresh_target(std::move(*selection))](const DesktopRuntime& runtime) {
        return runtime.refresh_sources(target);
      },
      writer<discovery::SourceBatchResult>(wire::source_batch_result_to_json_response));
}

void remove_source(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto source_id = *args.text("sourceId");
  if (!*args.flag("confirmed")) {
    context.fail(ApiError::make(k_confirmation_required, k_removal_unconfirmed));
    return;
  }
  run_facade_command<std::vector<content_contracts::SourceProviderError>>(
      context,
      [source_id = std::move(source_id)](const DesktopRuntime& runtime) {
        return runtime.remove_source(source_id);
      },
      writer<std::vector<content_contracts::SourceProviderError>>(
          wire::source_removal_to_json_response));
}

void open_source_browser(const CommandContext& context) {
  auto source_id = *context.args().text("sourceId");
  run_facade_command<Nothing>(
      context,
      [source_id = std::move(source_id)](const DesktopRuntime& runtime) {
        return nothing_from(runtime.open_source_browser(source_id));
      },
      write_nothing);
}

void open_source_directory(const CommandContext& context) {
  auto source_id = *context.args().text("sourceId");
  run_facade_command<Nothing>(
      context,
      [source_id = std::move(source_id)](const DesktopRuntime& runtime) {
        return nothing_from(runtime.open_source_directory(source_id));
      },
      write_nothing);
}

void source_browser_address(const CommandContext& context) {
  auto source_id = *context.args().text("sourceId");
  run_facade_command<std::string>(
      context,
      [source_id = std::move(source_id)](const DesktopRuntime& runtime) {
        return runtime.source_browser_address(source_id);
      },
      [](std::string& address) { return wire::string_to_json_response(address); });
}

void prepare_source_directory(const CommandContext& context) {
  const CommandArgs args = context.args();
  auto source_id = *args.text("sourceId");
  auto item_id = *args.optional_text("itemId");
  run_facade_command<discovery::PreparedDirectory>(
      context,
      [source_id = std::move(source_id),
       item_id = std::move(item_id)](const DesktopRuntime& runtime) {
        return runtime.prepare_source_directory(source_id, item_id);
      },
      writer<discovery::PreparedDirectory>(wire::source_directory_to_json_response));
}

void source_update_results(const CommandContext& context) {
  auto operation_id = *context.args().text("operationId");
  run_facade_command<std::vector<discovery::SourceMemberUpdate>>(
      context,
      [operation_id = std::move(operation_id)](const DesktopRuntime& runtime) {
        return runtime.source_update_results(operation_id);
      },
      writer<std::vector<discovery::SourceMemberUpdate>>(
          wire::source_update_results_to_json_response));
}

constexpr std::array<AsyncCommand, 10> k_commands{{
    {"add_source", add_source},
    {"add_sources", add_sources},
    {"discover_sources", discover_sources},
    {"refresh_sources", refresh_sources},
    {"remove_source", remove_source},
    {"open_source_browser", open_source_browser},
    {"open_source_directory", open_source_directory},
    {"source_browser_address", source_browser_address},
    {"prepare_source_directory", prepare_source_directory},
    {"source_update_results", source_update_results},
}};

}  // namespace

std::span<const AsyncCommand> source_commands() { return k_commands; }

}  // namespace corvane::shell::commands
