/*
 * Checks the validation rules of the records that say which account, device, service and
 * repository a sync belongs to. The small shapes come first (Git revisions, bindings, owners),
 * then the records built from them (baselines, pending syncs), where a fault in a nested binding
 * or digest has to make the outer record invalid too. Most tests start from a valid fixture record
 * and spoil one field, so a refusal can be put down to that field alone. The last test builds a
 * binding from a provisioned repository.
 */
#include "corvane/sync_contracts/sync_identity.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "sync_fixture.hpp"

namespace corvane::sync_contracts {
namespace sync_identity_test {

using namespace testing;

// A revision is 40 or 64 lower-case hex digits that are not all zero.
TEST(GitRevision, Shapes) {
  // The pair of 40 zeros and 39 zeros with a final 1 shows that a single non-zero digit is enough.
  // Lengths 39, 41 and 63 lie just beside the two accepted ones.
  const std::pair<std::string, bool> cases[] = {
      {std::string(40, '0'), false},       {std::string(39, '0') + "1", true},
      {std::string(64, 'f'), true},        {std::string(64, '0'), false},
      {std::string(41, 'a'), false},       {std::string(39, 'a'), false},
      {std::string(63, 'a'), false},       {std::string(40, 'A'), false},
      {std::string(39, 'a') + "g", false}, {"", false},
  };
  // parse, from_string and is_git_revision must give the same verdict on each text, so a rule
  // changed in one has to change in all three.
  for (const auto& [text, valid] : cases) {
    auto parsed = GitRevision::parse(text);
    EXPECT_EQ(parsed.has_value(), valid) << text;
    if (parsed) {
      EXPECT_EQ(parsed->text(), text);
    } else {
      EXPECT_EQ(parsed.error().text(), "snapshot_git_revision_invalid");
    }
    EXPECT_EQ(GitRevision::from_string(std::string(text)).has_value(), valid) << text;
    EXPECT_EQ(is_git_revision(text), valid) << text;
  }
  EXPECT_EQ(*GitRevision::parse(std::string(40, 'a')), *GitRevision::parse(std::string(40, 'a')));
}

// `apply` edits a valid binding in place; `what` names the case in a failure message.
struct BindingCase {
  const char* what;
  std::function<void(SnapshotSyncBinding&)> apply;
  bool valid;
};

TEST(SnapshotSyncBinding, Rules) {
  // The digits are the first 32 of k_account, so a URI ending in this suffix fits the fixture's
  // account and fails, if it does, because of what precedes the suffix.
  const std::string suffix = "/m-0123456789abcdef0123456789abcdef/center-library.git";
  const BindingCase cases[] = {
      {"the fixture", [](SnapshotSyncBinding&) {}, true},
      {"generation 0", [](SnapshotSyncBinding& b) { b.generation = 0; }, false},
      {"upper-case account", [](SnapshotSyncBinding& b) { b.account_id[0] = 'A'; }, false},
      {"short account", [](SnapshotSyncBinding& b) { b.account_id.pop_back(); }, false},
      {"origin with a trailing slash",
       [](SnapshotSyncBinding& b) { b.service_origin = "https://account.example/"; }, false},
      {"origin with a port",
       [](SnapshotSyncBinding& b) { b.service_origin = "https://account.example:8443"; }, true},
      {"origin https:// alone", [](SnapshotSyncBinding& b) { b.service_origin = "https://"; },
       false},
      {"origin over http",
       [](SnapshotSyncBinding& b) { b.service_origin = "http://account.example"; }, false},
      {"origin with a path",
       [](SnapshotSyncBinding& b) { b.service_origin = "https://account.example/api"; }, false},
      {"origin with a no-break space",
       [](SnapshotSyncBinding& b) { b.service_origin = "https://account\xC2\xA0.example"; }, false},
      {"origin with an ideographic space",
       [](SnapshotSyncBinding& b) { b.service_origin = "https://account.example\xE3\x80\x80"; },
       false},
      {"origin with a user", [](SnapshotSyncBinding& b) { b.service_origin = "https://u@host"; },
       false},
      {"origin with a query", [](SnapshotSyncBinding& b) { b.service_origin = "https://host?x"; },
       false},
      {"origin with a fragment",
       [](SnapshotSyncBinding& b) { b.service_origin = "https://host#x"; }, false},
      {"origin with a backslash", [](SnapshotSyncBinding& b) { b.service_origin = "https://h\\x"; },
       false},
      {"origin of 2048 bytes",
       [](SnapshotSyncBinding& b) { b.service_origin = "https://" + std::string(2040, 'h'); },
       true},
      {"origin of 2049 bytes",
       [](SnapshotSyncBinding& b) { b.service_origin = "https://" + std::string(2041, 'h'); },
       false},
      {"Git URI on any host",
       [&](SnapshotSyncBinding& b) { b.git_uri = "https://elsewhere:9/a/b" + suffix; }, true},
      {"Git URI with the first 32 digits",
       [](SnapshotSyncBinding& b) {
         // The two halves of this id differ, which k_account's don't. Here the folder uses the
         // first half and is accepted.
         b.account_id = repeat("0123456789abcdef", 2) + repeat("fedcba9876543210", 2);
         b.git_uri = "https://git.example/m-" + b.account_id.substr(0, 32) + "/center-library.git";
       },
       true},
      {"Git URI with the last 32 digits",
       [](SnapshotSyncBinding& b) {
         // Same id, but the folder uses the last half. With k_account this case would wrongly
         // pass, as its halves are equal.
         b.account_id = repeat("0123456789abcdef", 2) + repeat("fedcba9876543210", 2);
         b.git_uri = "https://git.example/m-" + b.account_id.substr(32) + "/center-library.git";
       },
       false},
      {"Git URI without .git",
       [](SnapshotSyncBinding& b) { b.git_uri.resize(b.git_uri.size() - 4); }, false},
      {"Git URI with a space",
       [&](SnapshotSyncBinding& b) { b.git_uri = "https://git example" + suffix; }, false},
      {"Git URI with credentials",
       [&](SnapshotSyncBinding& b) { b.git_uri = "https://u:p@git.example" + suffix; }, false},
      {"Git URI over 2048 bytes",
       [&](SnapshotSyncBinding& b) {
         // One byte over the limit: the suffix has 54 bytes, so 2048 - 8 - 54 + 1 = 1987 letters,
         // and 8 + 1987 + 54 = 2049.
         b.git_uri = "https://" + std::string(2048 - 8 - suffix.size() + 1, 'h') + suffix;
       },
       false},
      {"Git URI not UTF-8", [&](SnapshotSyncBinding& b) { b.git_uri = "https://\xFF" + suffix; },
       false},
  };
  for (const BindingCase& c : cases) {
    // A fresh binding for each case, so edits don't add up from one case to the next.
    SnapshotSyncBinding b = binding(1);
    c.apply(b);
    auto checked = b.validate();
    EXPECT_EQ(checked.has_value(), c.valid) << c.what;
    if (!checked) {
      EXPECT_EQ(code(checked.error()), "snapshot_baseline_invalid");
    }
  }
}

TEST(SnapshotSyncOwner, AllowsALongerOriginThanABinding) {
  // 8 + 2042 = 2050 bytes: over the binding's limit, under the owner's.
  SnapshotSyncOwner owner{k_account, k_device, "https://" + std::string(2042, 'h')};
  ASSERT_EQ(owner.service_origin.size(), 2050u);
  EXPECT_TRUE(owner.validate());
  SnapshotSyncBinding same = binding(1);
  same.service_origin = owner.service_origin;
  EXPECT_FALSE(same.validate());

  // 8 + 2048 = 2056 bytes is the longest accepted origin; the byte appended next makes it 2057 and
  // is refused.
  owner.service_origin = "https://" + std::string(2048, 'h');
  EXPECT_TRUE(owner.validate());
  owner.service_origin += "h";
  EXPECT_FALSE(owner.validate());
  owner.service_origin = "https://a.example:8443";
  EXPECT_TRUE(owner.validate());
  // Apart from length, the owner's origin follows the binding's rules. The bytes E2 80 A8 are the
  // Unicode line separator and C2 A0 the no-break space, so white space beyond ASCII counts too.
  // The literal is split before "b" because b is a hex digit and would be read as part of the \xA0
  // escape.
  for (const std::string origin : {"https://", "https://h/", "https://h\xE2\x80\xA8", "https://h@x",
                                   "http://h", "https://a.example?", "https://a b",
                                   "https://a\xC2\xA0"
                                   "b",
                                   "https://a\\b", "https://a#"}) {
    owner.service_origin = origin;
    EXPECT_FALSE(owner.validate()) << origin;
  }
  // The origin is made valid again, and later the device id, so each remaining refusal has a
  // single cause.
  owner.service_origin = k_origin;
  EXPECT_TRUE(owner.validate());
  owner.device_id.pop_back();
  EXPECT_FALSE(owner.validate());
  owner.device_id = k_device;
  owner.account_id[0] = 'A';
  EXPECT_FALSE(owner.validate());
}

// Each check begins from a new previous_baseline(), since the edits are destructive.
TEST(SnapshotSyncBaseline, ChecksBindingDigestsAndRevision) {
  EXPECT_TRUE(previous_baseline().validate());
  SnapshotSyncBaseline b = previous_baseline();
  b.accepted.snapshot_digest[3] = 'G';
  EXPECT_FALSE(b.validate());
  b = previous_baseline();
  // 65 digits: a digest that is too long is refused, not cut.
  b.local_projection_digest += "0";
  EXPECT_FALSE(b.validate());
  b = previous_baseline();
  b.binding.generation = 0;
  EXPECT_FALSE(b.validate());
  b = previous_baseline();
  // A branch name is not a revision, though the field is a plain string that can hold one.
  b.accepted.revision = "main";
  EXPECT_FALSE(b.validate());
}

// Leaves the reviewed intent and the previous baseline unset; tests fill them in. The binding has
// generation 4, the reference point for the generation cases below.
SnapshotPendingSync pending(std::uint8_t version) {
  return SnapshotPendingSync{version,      binding(4),           k_device,
                             std::nullopt, revision("fedcba98"), revision("01234567"),
                             std::nullopt, std::nullopt,         std::nullopt};
}

SnapshotReviewedSyncIntent intent() {
  return SnapshotReviewedSyncIntent{
      {{"s", "/home/u"}},
      SnapshotPendingProtection{SnapshotPendingProtection::DirectOverwrite{}},
      std::nullopt};
}

// The version and the intent have to agree: version 1 must have no reviewed intent, version 2 must
// have one, and versions 0 and 3 are refused.
TEST(SnapshotPendingSync, Rules) {
  EXPECT_TRUE(pending(1).validate());
  SnapshotPendingSync reviewed = pending(2);
  EXPECT_FALSE(reviewed.validate());
  reviewed.reviewed = intent();
  EXPECT_TRUE(reviewed.validate());
  SnapshotPendingSync plain_with_intent = pending(1);
  plain_with_intent.reviewed = intent();
  EXPECT_FALSE(plain_with_intent.validate());
  SnapshotPendingSync third = pending(3);
  third.reviewed = intent();
  EXPECT_FALSE(third.validate());
  EXPECT_FALSE(pending(0).validate());

  SnapshotPendingSync bad_device = pending(1);
  bad_device.device_id = k_device.substr(1);
  EXPECT_FALSE(bad_device.validate());
  SnapshotPendingSync upper_device = pending(1);
  upper_device.device_id = std::string(32, 'E');
  EXPECT_FALSE(upper_device.validate());
  SnapshotPendingSync bad_binding = pending(1);
  bad_binding.binding.generation = 0;
  EXPECT_FALSE(bad_binding.validate());

  // The previous baseline may be of the binding's generation 4 or an older one, never a newer one:
  // 5 would mean having synced with a generation later than the one now targeted.
  const std::pair<std::uint64_t, bool> generations[] = {{5, false}, {4, true}, {3, true}};
  for (const auto& [generation, valid] : generations) {
    SnapshotPendingSync p = pending(1);
    p.previous = baseline(generation, "89abcdef", "ef", "12");
    EXPECT_EQ(p.validate().has_value(), valid) << generation;
  }
  SnapshotPendingSync bad_digest = pending(1);
  bad_digest.previous = baseline(3, "89abcdef", "ef", "12");
  bad_digest.previous->local_projection_digest = "d";
  EXPECT_FALSE(bad_digest.validate());
  // This URI is well-formed and fits the account, so the refusal comes from comparing it with the
  // pending binding's own URI: both must name the same repository.
  SnapshotPendingSync other_uri = pending(1);
  other_uri.previous = baseline(3, "89abcdef", "ef", "12");
  other_uri.previous->binding.git_uri =
      "https://mirror.example/m-0123456789abcdef0123456789abcdef/center-library.git";
  EXPECT_FALSE(other_uri.validate());
}

// Equality of pending syncs ignores how a backup path is spelled. The standard path comparison
// would not do for this, as it sees the trailing slash of "/backups//x/" as an extra empty
// component.
TEST(SnapshotPendingSync, LocalBackupDestinationsCompareByComponents) {
  SnapshotPendingSync a = pending(2);
  a.reviewed = intent();
  a.reviewed->protection.protection =
      SnapshotPendingProtection::LocalBackup{"/backups/x", {3, 42, repeat("d", 64)}};
  SnapshotPendingSync b = a;
  // A reference into `b`, so the assignments below change `b` and leave `a` as it was.
  auto& destination =
      std::get<SnapshotPendingProtection::LocalBackup>(b.reviewed->protection.protection)
          .destination;
  destination = "/backups//x/";
  EXPECT_EQ(a, b);
  destination = "/backups/y";
  EXPECT_NE(a, b);
}

// Building a binding checks the repository's branch as well as the binding's own rules, since a
// binding has no field that would keep the branch.
TEST(SnapshotSyncBinding, FromProvisioned) {
  ProvisionedRepository repository{k_account, k_git_uri, "main", 7};
  auto built = SnapshotSyncBinding::from_provisioned(k_origin, repository);
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, binding(7));
  // Generations 7 and 1 differ, yet the target is the same: account, origin and URI match and the
  // generation is left out.
  EXPECT_TRUE(built->has_same_target(binding(1)));
  // The branch must be exactly "main": another case, a trailing space or no name at all is
  // refused.
  for (const char* branch : {"Main", "master", "main ", ""}) {
    repository.branch = branch;
    EXPECT_FALSE(SnapshotSyncBinding::from_provisioned(k_origin, repository)) << branch;
  }
  repository.branch = "main";
  repository.generation = 0;
  EXPECT_FALSE(SnapshotSyncBinding::from_provisioned(k_origin, repository));
  repository.generation = 1;
  EXPECT_FALSE(SnapshotSyncBinding::from_provisioned("https://account.example/", repository));
}

}  // namespace sync_identity_test
}  // namespace corvane::sync_contracts
