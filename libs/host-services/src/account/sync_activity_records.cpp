#include "corvane/host_services/account/sync_activity_records.hpp"

#include <array>

#include "corvane/base/hex.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/json/document.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::host_services {
namespace {

constexpr std::array<std::string_view, 5> k_state_names = {
    "confirmed", "initialization_required", "conflicts", "apply_required", "confirmation_pending"};

constexpr std::string_view k_https = "https://";
constexpr std::size_t k_owner_origin_rest_limit = 2048;

bool forbidden_in_origin(char32_t c) {
  return c == '/' || c == '?' || c == '#' || c == '@' || c == '\\' ||
         base::is_unicode_white_space(c);
}

json::Status read_fields(json::Reader& fields, SnapshotSyncReport::Confirmed& out) {
  return json::RecordReader("Confirmed").required("accepted", out.accepted).read(fields);
}

json::Status read_fields(json::Reader& fields, SnapshotSyncReport::InitializationRequired& out) {
  return json::RecordReader("InitializationRequired")
      .required("localRevision", out.local_revision, read_revision)
      .required("remote", out.remote)
      .read(fields);
}

json::Status read_fields(json::Reader& fields, SnapshotSyncReport::Conflicts& out) {
  return json::RecordReader("Conflicts")
      .required("localRevision", out.local_revision, read_revision)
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
      .required("candidate", out.candidate, read_revision)
      .read(fields);
}

template <std::size_t Index>
json::Status read_variant(json::Reader& fields, SnapshotSyncReport& out) {
  std::variant_alternative_t<Index, decltype(SnapshotSyncReport::state)> value;
  CORVANE_TRY(read_fields(fields, value));
  out.state = std::move(value);
  return {};
}

}  // namespace

std::expected<void, sync_contracts::SnapshotBaselineError> validate_sync_owner(
    const SnapshotSyncOwner& owner) {
  const auto invalid = std::unexpected(sync_contracts::SnapshotBaselineError::Invalid);
  if (!base::is_lower_hex(owner.account_id, 64) || !base::is_lower_hex(owner.device_id, 32)) {
    return invalid;
  }
  const std::string_view origin = owner.service_origin;
  if (!origin.starts_with(k_https)) return invalid;
  const std::string_view rest = origin.substr(k_https.size());
  if (rest.empty() || rest.size() > k_owner_origin_rest_limit) return invalid;
  std::size_t position = 0;
  while (position < rest.size()) {
    const auto c = base::decode_utf8_at(rest, position);
    if (!c || forbidden_in_origin(*c)) return invalid;
  }
  return {};
}

std::string_view SnapshotSyncReport::state_name() const { return k_state_names[state.index()]; }

json::Status write_json(std::string& out, const SnapshotSyncOwner& owner) {
  return json::ObjectWriter(out)
      .field("accountId", owner.account_id)
      .field("deviceId", owner.device_id)
      .field("serviceOrigin", owner.service_origin)
      .finish();
}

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

json::Status read_json(json::Reader& reader, SnapshotSyncOwner& out) {
  return json::RecordReader("SnapshotSyncOwner", json::UnknownFields::reject)
      .required("accountId", out.account_id)
      .required("deviceId", out.device_id)
      .required("serviceOrigin", out.service_origin)
      .read(reader);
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

std::string serialize_sync_owner(const SnapshotSyncOwner& owner) {
  return json::to_record_text(owner).value_or(std::string());
}

std::string serialize_sync_activity(const SnapshotSyncActivity& activity) {
  return json::to_record_text(activity).value_or(std::string());
}

std::expected<SnapshotSyncActivity, std::string_view> parse_sync_activity_json(
    std::string_view text) {
  auto value = json::decode_strict_document(text);
  if (!value) return std::unexpected(value.error());
  auto activity = json::read_from_value<SnapshotSyncActivity>(*value);
  if (!activity) return std::unexpected(json::k_invalid_json);
  return std::move(*activity);
}

}  // namespace corvane::host_services
