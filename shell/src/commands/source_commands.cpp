// The sources page: adding, discovering, refreshing and removing sources, each with its own
// check before the runtime is asked; and the places a source lives (its web page and a local
// folder of it) with the updates a finished source operation recorded.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/wire/source_inputs.hpp"
#include "corvane/shell/wire/source_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;

// The code and the message of the one refusal that remove_source makes by itself, without asking
// the runtime.
constexpr std::string_view k_confirmation_required = "confirmation_required";
constexpr std::string_view k_removal_unconfirmed = "source removal requires confirmation";

// The provider id's refusal, as the refresh selection gives it for a provider alone.
std::optional<ApiError> refused_provider_id(const std::string& provider_id) {
  // Leaving the source id and the list unset makes the check judge the provider id alone. The
  // result is turned round: an empty optional means the id was accepted, and a value is the
  // refusal to answer with.
  auto selection = check_refresh_selection(provider_id, std::nullopt, std::nullopt);
  if (selection) return std::nullopt;
  return std::move(selection.error());
}

// Translates the checked selection into the type the runtime takes. For example, kind source with
// the list "s1" becomes a Source holding "s1", while kind sources with "s1" and "s2" becomes a
// Sources holding both. The parameter is taken by value so that its strings can be moved out.
discovery::RefreshSelection to_refresh_target(RefreshSelection selection) {
  switch (selection.kind) {
    case RefreshSelection::Kind::provider:
      return {discovery::RefreshSelection::Provider{std::move(selection.provider_id)}};
    case RefreshSelection::Kind::source:
      // For this kind the list must hold at least one id, since front() on an empty list is
      // undefined. Only the first id is used.
      return {discovery::RefreshSelection::Source{std::move(selection.source_ids.front())}};
    case RefreshSelection::Kind::sources:
      // Leaves the switch for the return below it. With no default label, a compiler can still
      // warn when a new kind is not handled, and the function returns a value on every path.
      break;
  }
  return {discovery::RefreshSelection::Sources{std::move(selection.source_ids)}};
}

// The provider id is checked before it is moved into the closure; after the move its content could
// no longer be relied on. A refusal is answered here and the runtime is not asked.
void add_source(const CommandContext& context, std::string provider_id,
                source_providers::SourceInput input) {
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

// One provider id covers the whole list, so a refused id turns away all inputs together. An empty
// list is not stopped here; it goes to the runtime like any other.
void add_sources(const CommandContext& context, std::string provider_id,
                 std::vector<source_providers::SourceInput> inputs) {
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

void discover_sources(const CommandContext& context, std::string provider_id,
                      std::optional<std::string> directory) {
  // The request takes over the provider id first, so the check below must read
  // request.provider_id: the parameter has already been moved from.
  discovery::DiscoveryRequest request{std::move(provider_id), std::move(directory)};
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

// All three arguments are optional and are judged together by check_refresh_selection; which
// combinations are accepted is decided there and not in this handler.
void refresh_sources(const CommandContext& context, std::optional<std::string> provider_id,
                     std::optional<std::string> source_id,
                     std::optional<std::vector<std::string>> source_ids) {
  auto selection = check_refresh_selection(provider_id, source_id, source_ids);
  // This test has to come before the selection is dereferenced, because reading the value of a
  // failed std::expected is undefined.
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

// Unlike an absent provider or a bad selection, this refusal depends on a single flag: with
// confirmed false the source id is not even looked at.
void remove_source(const CommandContext& context, std::string source_id, bool confirmed) {
  if (!confirmed) {
    context.fail(ApiError::make(k_confirmation_required, k_removal_unconfirmed));
    return;
  }
  // The value of a successful removal is itself a list of provider errors, so the answer can
  // report errors although the command did not fail.
  run_facade_command<std::vector<content_contracts::SourceProviderError>>(
      context,
      [source_id = std::move(source_id)](const DesktopRuntime& runtime) {
        return runtime.remove_source(source_id);
      },
      writer<std::vector<content_contracts::SourceProviderError>>(
          wire::source_removal_to_json_response));
}

// Here the runtime does the opening and the page gets an empty answer; source_browser_address
// below hands the address to the page instead.
void open_source_browser(const CommandContext& context, std::string source_id) {
  run_facade_command<Nothing>(
      context,
      [source_id = std::move(source_id)](const DesktopRuntime& runtime) {
        return nothing_from(runtime.open_source_browser(source_id));
      },
      write_nothing);
}

void open_source_directory(const CommandContext& context, std::string source_id) {
  run_facade_command<Nothing>(
      context,
      [source_id = std::move(source_id)](const DesktopRuntime& runtime) {
        return nothing_from(runtime.open_source_directory(source_id));
      },
      write_nothing);
}

void source_browser_address(const CommandContext& context, std::string source_id) {
  run_facade_command<std::string>(
      context,
      [source_id = std::move(source_id)](const DesktopRuntime& runtime) {
        return runtime.source_browser_address(source_id);
      },
      [](std::string& address) { return wire::string_to_json_response(address); });
}

// An absent item id is passed on as an empty optional, so the runtime can tell a request for the
// source from one for an item of it.
void prepare_source_directory(const CommandContext& context, std::string source_id,
                              std::optional<std::string> item_id) {
  run_facade_command<discovery::PreparedDirectory>(
      context,
      [source_id = std::move(source_id),
       item_id = std::move(item_id)](const DesktopRuntime& runtime) {
        return runtime.prepare_source_directory(source_id, item_id);
      },
      writer<discovery::PreparedDirectory>(wire::source_directory_to_json_response));
}

// Looks results up by the operation's id, not by a source id, so the page has to keep the id of
// the operation it wants to ask about.
void source_update_results(const CommandContext& context, std::string operation_id) {
  run_facade_command<std::vector<discovery::SourceMemberUpdate>>(
      context,
      [operation_id = std::move(operation_id)](const DesktopRuntime& runtime) {
        return runtime.source_update_results(operation_id);
      },
      writer<std::vector<discovery::SourceMemberUpdate>>(
          wire::source_update_results_to_json_response));
}

constexpr auto k_discover_sources =
    wire::params(wire::text("providerId"), wire::optional_text("directory"));
// All three are optional at this level, so a request naming none of them still passes argument
// reading and is left to refresh_sources to judge.
constexpr auto k_refresh_sources =
    wire::params(wire::optional_text("providerId"), wire::optional_text("sourceId"),
                 wire::optional_text_list("sourceIds"));
// The decoder turns "input" into a SourceInput before add_source is called, so the handler checks
// only the provider id.
constexpr auto k_add_source =
    wire::params(wire::text("providerId"),
                 wire::decoded<ArgType::source_input, wire::source_input_from_value>("input"));
constexpr auto k_add_sources = wire::params(
    wire::text("providerId"),
    wire::decoded<ArgType::source_input_list, wire::source_inputs_from_value>("inputs"));
constexpr auto k_remove_source = wire::params(wire::text("sourceId"), wire::flag("confirmed"));
// Shared by the three commands that take just a source id: opening the browser, opening the
// directory and reading the address.
constexpr auto k_source_id = wire::params(wire::text("sourceId"));
constexpr auto k_prepare_source_directory =
    wire::params(wire::text("sourceId"), wire::optional_text("itemId"));

// These handlers pass no events, so a page that needs fresh data after one of them cannot wait for
// an invalidation requested here.
constexpr std::array k_source_commands{
    command<k_discover_sources, discover_sources>("discover_sources", k_gate),
    command<k_refresh_sources, refresh_sources>("refresh_sources", k_gate),
    command<k_add_source, add_source>("add_source", k_gate),
    command<k_add_sources, add_sources>("add_sources", k_gate),
    command<k_remove_source, remove_source>("remove_source", k_gate),
    command<k_source_id, open_source_browser>("open_source_browser", k_gate),
    command<k_source_id, open_source_directory>("open_source_directory", k_gate),
    command<k_source_id, source_browser_address>("source_browser_address", k_gate),
    command<k_prepare_source_directory, prepare_source_directory>("prepare_source_directory",
                                                                  k_gate),
    command<k_operation_id, source_update_results>("source_update_results", k_gate),
};

}  // namespace

// Gives out a view of the array above, not a copy; the array has static storage, so the view does
// not dangle.
std::span<const CommandSpec> source_commands() { return k_source_commands; }

}  // namespace corvane::shell::commands
