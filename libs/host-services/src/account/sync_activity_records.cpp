/*
 * Defines the JSON form of a sync owner, report, problem and activity, and turns activities into
 * text and back. An activity contains the other three, so writing or reading one covers them as
 * well. A report is a tagged object: its "state" member names the active alternative of the
 * variant, and the members beside it belong to that alternative. Both directions depend on
 * k_state_names, whose index serves as the variant index.
 */
#include "corvane/host_services/account/sync_activity_records.hpp"

#include <array>

#include "corvane/json/document.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/records/sync_records.hpp"

namespace corvane::json {

// The activity store hashes this text to name the owner's file, so renaming or reordering a member
// here would leave activities that are already stored unfound.
Status Encode<sync_contracts::SnapshotSyncOwner>::write(
    std::string& out, const sync_contracts::SnapshotSyncOwner& owner) {
  return ObjectWriter(out)
      .field("accountId", owner.account_id)
      .field("deviceId", owner.device_id)
      .field("serviceOrigin", owner.service_origin)
      .finish();
}

Status Decode<sync_contracts::SnapshotSyncOwner>::read(Reader& reader,
                                                       sync_contracts::SnapshotSyncOwner& out) {
  return RecordReader("SnapshotSyncOwner", UnknownFields::reject)
      .required("accountId", out.account_id)
      .required("deviceId", out.device_id)
      .required("serviceOrigin", out.service_origin)
      .read(reader);
}

}  // namespace corvane::json

namespace corvane::host_services {
namespace {

// The order must follow the alternatives of SnapshotSyncReport::state. Index 2, for example, is
// both "conflicts" and the Conflicts alternative; swapping two entries would put one state's name
// on another's members.
constexpr std::array<std::string_view, 5> k_state_names = {
    "confirmed", "initialization_required", "conflicts", "apply_required", "confirmation_pending"};

// The read_fields overloads read what stands beside "state" for one alternative each. Unlike the
// owner, problem and activity readers, they do not ask for unknown members to be rejected.
json::Status read_fields(json::Reader& fields, SnapshotSyncReport::Confirmed& out) {
  return json::RecordReader("Confirmed").required("accepted", out.accepted).read(fields);
}

// Revisions go through persistence::read_revision instead of the plain field reader, here and in
// the overloads below, so a value it refuses fails the whole report.
json::Status read_fields(json::Reader& fields, SnapshotSyncReport::InitializationRequired& out) {
  return json::RecordReader("InitializationRequired")
      .required("localRevision", out.local_revision, persistence::read_revision)
      .required("remote", out.remote)
      .read(fields);
}

json::Status read_fields(json::Reader& fields, SnapshotSyncReport::Conflicts& out) {
  return json::RecordReader("Conflicts")
      .required("localRevision", out.local_revision, persistence::read_revision)
      .required("remote", out.remote)
      .required("conflicts", out.conflicts)
      .read(fields);
}

json::Status read_fields(json::Reader& fields, SnapshotSyncReport::ApplyRequired& out) {
  return json::RecordReader("ApplyRequired")
      .required("expectedLocalDigest", out.expected_local_digest)
      .required("remote", out.remote)
      .read(fields);
}

json::Status read_fields(json::Reader& fields, SnapshotSyncReport::ConfirmationPending& out) {
  return json::RecordReader("ConfirmationPending")
      .required("candidate", out.candidate, persistence::read_revision)
      .read(fields);
}

// Index selects the alternative's type at compile time, and that type selects the read_fields
// overload. The value is built aside and moved in after a successful read, so a failure leaves
// out.state as it was.
template <std::size_t Index>
json::Status read_variant(json::Reader& fields, SnapshotSyncReport& out) {
  std::variant_alternative_t<Index, decltype(SnapshotSyncReport::state)> value;
  CORVANE_TRY(read_fields(fields, value));
  out.state = std::move(value);
  return {};
}

}  // namespace

std::string_view SnapshotSyncReport::state_name() const { return k_state_names[state.index()]; }

json::Status write_json(std::string& out, const SnapshotSyncProblem& problem) {
  return json::ObjectWriter(out)
      .field("code", problem.code)
      .field("retryable", problem.retryable)
      .finish();
}

json::Status write_json(std::string& out, const SnapshotSyncReport& report) {
  json::ObjectWriter writer(out);
  writer.field("state", report.state_name());
  std::visit(
      [&writer](const auto& state) {
        using State = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<State, SnapshotSyncReport::Confirmed>) {
          writer.field("accepted", state.accepted);
        } else if constexpr (std::is_same_v<State, SnapshotSyncReport::InitializationRequired>) {
          writer.field("localRevision", state.local_revision).field("remote", state.remote);
        } else if constexpr (std::is_same_v<State, SnapshotSyncReport::Conflicts>) {
          writer.field("localRevision", state.local_revision)
              .field("remote", state.remote)
              .field("conflicts", state.conflicts);
        } else if constexpr (std::is_same_v<State, SnapshotSyncReport::ApplyRequired>) {
          writer.field("expectedLocalDigest", state.expected_local_digest)
              .field("remote", state.remote);
        } else {
          // This last branch stands for ConfirmationPending, the one alternative not tested above.
          // A new alternative would fall in here too, so it needs a branch of its own first.
          writer.field("candidate", state.candidate);
        }
      },
      report.state);
  return writer.finish();
}

json::Status write_json(std::string& out, const SnapshotSyncActivity& activity) {
  return json::ObjectWriter(out)
      .field("owner", activity.owner)
      .field("lastAttemptAt", activity.last_attempt_at)
      .field("lastSuccessAt", activity.last_success_at)
      .field("report", activity.report)
      .field("problem", activity.problem)
      .field("consecutiveFailures", activity.consecutive_failures)
      .finish();
}

json::Status read_json(json::Reader& reader, SnapshotSyncProblem& out) {
  return json::RecordReader("SnapshotSyncProblem", json::UnknownFields::reject)
      .required("code", out.code)
      .required("retryable", out.retryable)
      .read(reader);
}

json::Status read_json(json::Reader& reader, SnapshotSyncReport& out) {
  CORVANE_TRY(json::read_internally_tagged(
      reader, "SnapshotSyncReport", "state", k_state_names,
      [&out](json::Reader& fields, std::size_t variant) -> json::Status {
        switch (variant) {
          case 0:
            return read_variant<0>(fields, out);
          case 1:
            return read_variant<1>(fields, out);
          case 2:
            return read_variant<2>(fields, out);
          case 3:
            return read_variant<3>(fields, out);
          default:
            return read_variant<4>(fields, out);
        }
      }));
  return {};
}

// The last success, the report and the problem may be absent. The owner, the last attempt and the
// failure count must be present.
json::Status read_json(json::Reader& reader, SnapshotSyncActivity& out) {
  return json::RecordReader("SnapshotSyncActivity", json::UnknownFields::reject)
      .required("owner", out.owner)
      .required("lastAttemptAt", out.last_attempt_at)
      .optional("lastSuccessAt", out.last_success_at)
      .optional("report", out.report)
      .optional("problem", out.problem)
      .required("consecutiveFailures", out.consecutive_failures)
      .read(reader);
}

// An encoding failure is folded into an empty string, both here and in serialize_sync_activity.
std::string serialize_sync_owner(const SnapshotSyncOwner& owner) {
  return json::to_record_text(owner).value_or(std::string());
}

std::string serialize_sync_activity(const SnapshotSyncActivity& activity) {
  return json::to_record_text(activity).value_or(std::string());
}

// Works in two stages. The text is first decoded to a generic value under the strict document
// rules, and an error there is passed on unchanged; the value is then matched to the record, where
// a mismatch becomes k_invalid_json. Rules about the values themselves, such as a nonzero last
// attempt, are left to load_file in the store.
std::expected<SnapshotSyncActivity, std::string_view> parse_sync_activity_json(
    std::string_view text) {
  auto value = json::decode_strict_document(text);
  if (!value) return std::unexpected(value.error());
  auto activity = json::read_from_value<SnapshotSyncActivity>(*value);
  if (!activity) return std::unexpected(json::k_invalid_json);
  return std::move(*activity);
}

}  // namespace corvane::host_services
