/*
 * Reads and writes an application plan as a tagged variant. Five kinds carry no data and are
 * written as a bare name; Disable is an object with the remove_entry flag.
 */
#include "corvane/persistence/records/application_plan.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {
namespace {

// Row order must equal the order of ApplicationPlanKind, because the reader casts the row index to
// the enum.
constexpr std::array<json::VariantSpec, 6> k_variants = {{
    {"Noop", json::VariantKind::unit},
    {"Enable", json::VariantKind::unit},
    {"Disable", json::VariantKind::struct_variant},
    {"RepairMissing", json::VariantKind::unit},
    {"RetargetManaged", json::VariantKind::unit},
    {"AdoptSameContent", json::VariantKind::unit},
}};

}  // namespace

std::string_view application_plan_name(ApplicationPlanKind kind) {
  return k_application_plan_names[static_cast<std::size_t>(kind)];
}

json::Result<bool> read_disable(json::Reader& reader) {
  bool remove_entry = false;
  CORVANE_TRY(json::RecordReader("variant ApplicationPlan::Disable")
                  .required("remove_entry", remove_entry)
                  .read(reader));
  return remove_entry;
}

// {"Disable":{"remove_entry":true}} gives index 2 and a set flag, and "Enable" gives index 1.
json::Status read_json(json::Reader& reader, ApplicationPlan& out) {
  bool remove_entry = false;
  std::size_t index = CORVANE_TRY(json::read_tagged_variant(
      reader, k_variants, [&remove_entry](json::Reader& inner, std::size_t) -> json::Status {
        remove_entry = CORVANE_TRY(read_disable(inner));
        return {};
      }));
  out.kind = static_cast<ApplicationPlanKind>(index);
  // The flag is kept for Disable alone, so plans of other kinds come out with false.
  out.remove_entry = out.kind == ApplicationPlanKind::disable && remove_entry;
  return {};
}

json::Status write_json(std::string& out, const ApplicationPlan& plan) {
  if (plan.kind != ApplicationPlanKind::disable) {
    json::write_string(out, application_plan_name(plan.kind));
    return {};
  }
  out += "{\"Disable\":";
  // On failure out is left without its closing brace.
  CORVANE_TRY(json::ObjectWriter(out).field("remove_entry", plan.remove_entry).finish());
  out += "}";
  return {};
}

}  // namespace corvane::persistence
