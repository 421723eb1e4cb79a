// The account as the service describes it to this device: the profile (the reply of the session
// endpoint, also kept in the stored session), the membership with its plan, cloud usage, notice
// and renewal failure, and this device's sync access (the reply of the sync-access endpoint).
//
// Written compact in declaration order, every absent optional member left out. Read in object
// or array form; every record refuses keys it does not declare, at every depth, and every
// enumeration name is matched exactly with no fallback. The readers check no relation between
// fields. Plain values; the functions keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::host_services {

enum class SyncAccessState : std::uint8_t { ready, membership_required, device_limit, not_enabled };
enum class AccountMembershipTier : std::uint8_t { basic, professional };
enum class MembershipNotice : std::uint8_t {
  automatic_renewal_due,
  membership_ending,
  membership_expired,
  cloud_deletion_month,
  cloud_deletion_week,
  cloud_deletion_day,
  cloud_retention_ended,
};
enum class AutomaticRenewalFailure : std::uint8_t {
  identity_unavailable,
  account_unavailable,
  membership_unavailable,
  mock_payment_failed,
};

std::string_view sync_access_state_name(SyncAccessState state);
std::string_view membership_tier_name(AccountMembershipTier tier);
std::string_view membership_notice_name(MembershipNotice notice);
std::string_view renewal_failure_name(AutomaticRenewalFailure failure);

struct AccountMembershipPlan {
  AccountMembershipTier tier = AccountMembershipTier::basic;
  std::uint32_t device_limit = 0;
  std::uint64_t capacity_bytes = 0;
  std::uint32_t version_retention_months = 0;

  friend bool operator==(const AccountMembershipPlan&, const AccountMembershipPlan&) = default;
};

struct AccountCloudUsage {
  std::uint64_t used_bytes = 0;
  std::uint64_t checked_at_unix_millis = 0;

  friend bool operator==(const AccountCloudUsage&, const AccountCloudUsage&) = default;
};

struct AccountMembership {
  std::optional<AccountMembershipPlan> plan;
  std::optional<AccountCloudUsage> cloud_usage;
  std::uint64_t verified_at_unix_millis = 0;
  std::uint64_t expires_at_unix_millis = 0;
  std::uint64_t cloud_deletion_at_unix_millis = 0;
  std::optional<MembershipNotice> notice;
  std::optional<AutomaticRenewalFailure> automatic_failure;

  friend bool operator==(const AccountMembership&, const AccountMembership&) = default;
};

struct SyncAccess {
  SyncAccessState state = SyncAccessState::not_enabled;
  std::uint32_t device_limit = 0;
  std::uint32_t occupied_seats = 0;
  std::uint64_t verified_at_unix_millis = 0;

  friend bool operator==(const SyncAccess&, const SyncAccess&) = default;
};

struct AccountProfile {
  std::string account_id;
  std::string device_id;
  std::string email;
  std::string display_name;
  std::optional<AccountMembership> membership;
  std::optional<std::string> membership_error;
  std::optional<SyncAccess> sync_access;
  // The code of the account error that made the last sync access check fail.
  std::optional<std::string> sync_access_error;

  friend bool operator==(const AccountProfile&, const AccountProfile&) = default;
};

json::Status write_json(std::string& out, const AccountMembershipPlan& plan);
json::Status write_json(std::string& out, const AccountCloudUsage& usage);
json::Status write_json(std::string& out, const AccountMembership& membership);
json::Status write_json(std::string& out, const SyncAccess& access);
json::Status write_json(std::string& out, const AccountProfile& profile);

json::Status read_json(json::Reader& reader, AccountMembershipPlan& out);
json::Status read_json(json::Reader& reader, AccountCloudUsage& out);
json::Status read_json(json::Reader& reader, AccountMembership& out);
json::Status read_json(json::Reader& reader, SyncAccess& out);
json::Status read_json(json::Reader& reader, AccountProfile& out);

// A whole reply body as exactly one record.
json::Result<AccountProfile> parse_account_profile(std::string_view body);
json::Result<SyncAccess> parse_sync_access(std::string_view body);

}  // namespace corvane::host_services
