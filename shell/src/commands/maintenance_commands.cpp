// The about-and-feedback corner of the settings page: what the product is, and the feedback
// mail. Neither needs the runtime, so both answer while it is being built or failed to build.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/system/maintenance.hpp"
#include "corvane/shell/wire/settings_results.hpp"

namespace corvane::shell::commands {
namespace {

void product_information(const CommandContext& context) {
  BlockingWork<wire::ProductInformation> work =
      []() -> std::expected<wire::ProductInformation, ApiError> {
    auto configuration = CORVANE_TRY(read_product_configuration());
    return shell::product_information(configuration);
  };
  run_blocking_command<wire::ProductInformation>(
      context, std::move(work), [](wire::ProductInformation& information) {
        return wire::product_information_to_json_response(information);
      });
}

// "feedback" is the one target; argument reading refused every other.
void open_maintenance(const CommandContext& context, std::string /*target*/) {
  BlockingWork<Nothing> work = [&shell = context.shell]() -> std::expected<Nothing, ApiError> {
    auto configuration = CORVANE_TRY(read_product_configuration());
    CORVANE_TRY(shell::open_maintenance(shell, configuration));
    return Nothing{};
  };
  run_blocking_command<Nothing>(context, std::move(work), write_nothing);
}

constexpr auto k_maintenance_target =
    wire::params(wire::enumeration("target", "MaintenanceTarget"));

constexpr std::array k_maintenance_commands{
    command<k_no_arguments, product_information>("product_information", k_no_runtime),
    command<k_maintenance_target, open_maintenance>("open_maintenance", k_no_runtime),
};

}  // namespace

std::span<const CommandSpec> maintenance_commands() { return k_maintenance_commands; }

}  // namespace corvane::shell::commands
