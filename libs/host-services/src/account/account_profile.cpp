/*
 * Converts account profile and sync access records between C++ structs and JSON, and enum values
 * to and from their wire names. One name table per enum serves the name functions, the writers and
 * the readers, so the directions can't drift apart. The overloads nest: a profile holds an
 * optional membership, which in turn holds an optional plan and cloud usage, each with its own
 * write_json and read_json. Readers reject unknown fields, so a new field has to be added to
 * writer and reader together. The parse functions at the end are the entry points for a whole body
 * of text.
 */
#include "corvane/host_services/account/account_profile.hpp"

#include <array>

#include "account/json_support.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::host_services {
namespace {

// These strings are the wire format. Renaming one changes what is written and also makes the
// reader refuse text that still holds the old name.
constexpr std::array<json::EnumName<SyncAccessState>, 4> k_states = {{
    {"ready", SyncAccessState::ready},
    {"membership_required", SyncAccessState::membership_required},
    {"device_limit", SyncAccessState::device_limit},
    {"not_enabled", SyncAccessState::not_enabled},
}};

constexpr std::array<json::EnumName<AccountMembershipTier>, 2> k_tiers = {{
    {"basic", AccountMembershipTier::basic},
    {"professional", AccountMembershipTier::professional},
}};

constexpr std::array<json::EnumName<MembershipNotice>, 7> k_notices = {{
    {"automatic_renewal_due", MembershipNotice::automatic_renewal_due},
    {"membership_ending", MembershipNotice::membership_ending},
    {"membership_expired", MembershipNotice::membership_expired},
    {"cloud_deletion_month", MembershipNotice::cloud_deletion_month},
    {"cloud_deletion_week", MembershipNotice::cloud_deletion_week},
    {"cloud_deletion_day", MembershipNotice::cloud_deletion_day},
    {"cloud_retention_ended", MembershipNotice::cloud_retention_ended},
}};

// A new enumerator needs a row here and a larger array size, or it has no name to be written or
// read by.
constexpr std::array<json::EnumName<AutomaticRenewalFailure>, 4> k_failures = {{
    {"identity_unavailable", AutomaticRenewalFailure::identity_unavailable},
    {"account_unavailable", AutomaticRenewalFailure::account_unavailable},
    {"membership_unavailable", AutomaticRenewalFailure::membership_unavailable},
    {"mock_payment_failed", AutomaticRenewalFailure::mock_payment_failed},
}};

// Adapts a name table to the reader callback that required() takes for a field. The lambda keeps a
// reference to the table, not a copy, so the table must outlive it; the constexpr arrays above
// live for the whole program.
template <typename E, std::size_t N>
auto enum_reader(const std::array<json::EnumName<E>, N>& table) {
  return [&table](json::Reader& reader, E& out) { return json::read_enum<E>(reader, out, table); };
}

}  // namespace

// This and the three name functions below look up the same tables as the JSON code, so a name
// shown elsewhere equals the one on the wire.
std::string_view sync_access_state_name(SyncAccessState state) {
  return json::enum_name<SyncAccessState>(state, k_states);
}
std::string_view membership_tier_name(AccountMembershipTier tier) {
  return json::enum_name<AccountMembershipTier>(tier, k_tiers);
}
std::string_view membership_notice_name(MembershipNotice notice) {
  return json::enum_name<MembershipNotice>(notice, k_notices);
}
std::string_view renewal_failure_name(AutomaticRenewalFailure failure) {
  return json::enum_name<AutomaticRenewalFailure>(failure, k_failures);
}

json::Status write_json(std::string& out, const AccountMembershipPlan& plan) {
  json::ObjectWriter writer(out);
  // The enum goes out by hand: key() opens the member and write_enum adds the value from the
  // table. It runs before the chained fields, which keeps tier first, the same order in which
  // read_json asks for it.
  detail::write_enum<AccountMembershipTier>(writer.key("tier"), plan.tier, k_tiers);
  return writer.field("deviceLimit", plan.device_limit)
      .field("capacityBytes", plan.capacity_bytes)
      .field("versionRetentionMonths", plan.version_retention_months)
      .finish();
}

json::Status write_json(std::string& out, const AccountCloudUsage& usage) {
  return json::ObjectWriter(out)
      .field("usedBytes", usage.used_bytes)
      .field("checkedAtUnixMillis", usage.checked_at_unix_millis)
      .finish();
}

// Fields are written in the order in which read_json declares them. Plan and cloud usage go
// through field_if_present, while the three times are always handed to field. Keep both orders
// equal when adding a field.
json::Status write_json(std::string& out, const AccountMembership& membership) {
  json::ObjectWriter writer(out);
  writer.field_if_present("plan", membership.plan)
      .field_if_present("cloudUsage", membership.cloud_usage)
      .field("verifiedAtUnixMillis", membership.verified_at_unix_millis)
      .field("expiresAtUnixMillis", membership.expires_at_unix_millis)
      .field("cloudDeletionAtUnixMillis", membership.cloud_deletion_at_unix_millis);
  // The optional is tested before key() is called, because a key without a value after it would
  // leave broken JSON. With no notice, neither key nor value is written. The automatic failure
  // below follows the same pattern.
  if (membership.notice) {
    detail::write_enum<MembershipNotice>(writer.key("notice"), *membership.notice, k_notices);
  }
  if (membership.automatic_failure) {
    detail::write_enum<AutomaticRenewalFailure>(writer.key("automaticFailure"),
                                                *membership.automatic_failure, k_failures);
  }
  return writer.finish();
}

json::Status write_json(std::string& out, const SyncAccess& access) {
  json::ObjectWriter writer(out);
  detail::write_enum<SyncAccessState>(writer.key("state"), access.state, k_states);
  return writer.field("deviceLimit", access.device_limit)
      .field("occupiedSeats", access.occupied_seats)
      .field("verifiedAtUnixMillis", access.verified_at_unix_millis)
      .finish();
}

// Membership and syncAccess each have an error field beside them. The four are written
// independently: nothing here enforces that a value and its error exclude each other, so that
// rule, if wanted, is up to whoever fills the struct.
json::Status write_json(std::string& out, const AccountProfile& profile) {
  return json::ObjectWriter(out)
      .field("accountId", profile.account_id)
      .field("deviceId", profile.device_id)
      .field("email", profile.email)
      .field("displayName", profile.display_name)
      .field_if_present("membership", profile.membership)
      .field_if_present("membershipError", profile.membership_error)
      .field_if_present("syncAccess", profile.sync_access)
      .field_if_present("syncAccessError", profile.sync_access_error)
      .finish();
}

// All four fields are required, so a plan that lacks one is an error and not a plan with zero
// limits. The fields are read straight into out, so after a failure its contents shouldn't be
// used.
json::Status read_json(json::Reader& reader, AccountMembershipPlan& out) {
  return json::RecordReader("AccountMembershipPlan", json::UnknownFields::reject)
      .required("tier", out.tier, enum_reader(k_tiers))
      .required("deviceLimit", out.device_limit)
      .required("capacityBytes", out.capacity_bytes)
      .required("versionRetentionMonths", out.version_retention_months)
      .read(reader);
}

json::Status read_json(json::Reader& reader, AccountCloudUsage& out) {
  return json::RecordReader("AccountCloudUsage", json::UnknownFields::reject)
      .required("usedBytes", out.used_bytes)
      .required("checkedAtUnixMillis", out.checked_at_unix_millis)
      .read(reader);
}

json::Status read_json(json::Reader& reader, AccountMembership& out) {
  // The two leading optional fields need their array elements (null for none) because times
  // follow them; the two trailing ones may be left out at the end of the array.
  json::RecordReader record("AccountMembership", json::UnknownFields::reject);
  // The declaration order is part of the format, not just style, since a record in array form is
  // matched by position. Moving the times ahead of the plan would change which element each one
  // reads.
  record.optional("plan", out.plan)
      .optional("cloudUsage", out.cloud_usage)
      .required("verifiedAtUnixMillis", out.verified_at_unix_millis)
      .required("expiresAtUnixMillis", out.expires_at_unix_millis)
      .required("cloudDeletionAtUnixMillis", out.cloud_deletion_at_unix_millis);
  // Builds a field reader for an optional enum, which enum_reader can't serve because it fills a
  // plain enum. The inner lambda holds references to the target field and the table, so it may
  // only run while both exist; here record.read() runs before this function returns.
  auto read_optional_enum = [](auto& target, const auto& table) {
    return [&target, &table](json::Reader& inner) -> json::Status {
      // An explicit null is accepted and means no value, the same result as leaving the field out.
      // Any other token goes on to the enum read.
      if (CORVANE_TRY(inner.read_null())) {
        target.reset();
        return {};
      }
      using E = typename std::decay_t<decltype(target)>::value_type;
      // The name is read into a local first, so the target is assigned only after the read
      // succeeded. An unknown name returns early through CORVANE_TRY and leaves the optional as it
      // was.
      E value{};
      CORVANE_TRY(json::read_enum<E>(inner, value, table));
      target = value;
      return {};
    };
  };
  // The second lambda empties the field, so that a value already in out from earlier use isn't
  // taken for one that was read.
  record.custom(
      "notice", false, read_optional_enum(out.notice, k_notices), [&out] { out.notice.reset(); },
      true);
  record.custom(
      "automaticFailure", false, read_optional_enum(out.automatic_failure, k_failures),
      [&out] { out.automatic_failure.reset(); }, true);
  // The calls above only describe the record; the input is consumed here, and the callbacks run
  // from within this call.
  return record.read(reader);
}

json::Status read_json(json::Reader& reader, SyncAccess& out) {
  return json::RecordReader("SyncAccess", json::UnknownFields::reject)
      .required("state", out.state, enum_reader(k_states))
      .required("deviceLimit", out.device_limit)
      .required("occupiedSeats", out.occupied_seats)
      .required("verifiedAtUnixMillis", out.verified_at_unix_millis)
      .read(reader);
}

// The four identity strings must be present, while the membership and sync parts and their errors
// may be missing. A profile with just the identity strings is therefore valid, and callers have to
// test each optional before use.
json::Status read_json(json::Reader& reader, AccountProfile& out) {
  return json::RecordReader("AccountProfile", json::UnknownFields::reject)
      .required("accountId", out.account_id)
      .required("deviceId", out.device_id)
      .required("email", out.email)
      .required("displayName", out.display_name)
      .optional_defaulted("membership", out.membership)
      .optional_defaulted("membershipError", out.membership_error)
      .optional_defaulted("syncAccess", out.sync_access)
      .optional_defaulted("syncAccessError", out.sync_access_error)
      .read(reader);
}

// Reads the whole text as one record; the type argument selects the read_json overload above.
// Malformed JSON, a missing required field or an unknown one comes back as an error in the Result.
json::Result<AccountProfile> parse_account_profile(std::string_view body) {
  return json::read_stored_record<AccountProfile>(body);
}

json::Result<SyncAccess> parse_sync_access(std::string_view body) {
  return json::read_stored_record<SyncAccess>(body);
}

}  // namespace corvane::host_services
