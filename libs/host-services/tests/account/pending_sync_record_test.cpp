#include "corvane/host_services/account/pending_sync_record.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvane/host_services/account/sync_binding_records.hpp"

namespace corvane::host_services {
namespace {

const std::string k_rev_a(40, 'a');
const std::string k_rev_b(40, 'b');
const persistence::SnapshotSyncBinding k_binding{std::string(64, 'a'), "https://s.example",
                                                 "https://g.example/m/center-library.git", 3};

SnapshotPendingSync minimal() {
  return SnapshotPendingSync{1,       k_binding,    std::string(32, 'd'), std::nullopt, k_rev_a,
                             k_rev_b, std::nullopt, std::nullopt,         std::nullopt};
}

std::string reviewed_text(const std::string& protection, const std::string& selected = "null",
                          const std::string& mappings = R"({"b":"/x","a":"/y"})") {
  return R"({"mappings":)" + mappings + R"(,"protection":)" + protection + R"(,"selected":)" +
         selected + "}";
}

std::string pending_text(const std::string& reviewed = "null", const std::string& extra = "") {
  auto text = serialize_pending_sync(minimal()).value();
  text.pop_back();
  text.erase(text.rfind(R"(,"reviewed":null)"));
  return text + R"(,"reviewed":)" + reviewed + extra + "}";
}

bool reads(const std::string& text) { return read_pending_sync_json(text).has_value(); }

TEST(PendingSync, WritesAllNineKeysInOrderWithNulls) {
  EXPECT_EQ(serialize_pending_sync(minimal()).value(),
            R"({"formatVersion":1,"binding":)" + binding_json(k_binding) + R"(,"deviceId":")" +
                std::string(32, 'd') + R"(","previous":null,"localRevision":")" + k_rev_a +
                R"(","candidate":")" + k_rev_b +
                R"(","expectedRemote":null,"fallback":null,"reviewed":null})");
  auto without_reviewed = serialize_pending_sync(minimal()).value();
  without_reviewed.erase(without_reviewed.find(R"(,"reviewed":null)"), 16);
  EXPECT_EQ(read_pending_sync_json(without_reviewed).value(), minimal());
  for (const char* key : {R"(,"expectedRemote":null)", R"(,"fallback":null)"}) {
    auto text = serialize_pending_sync(minimal()).value();
    text.erase(text.find(key), std::string_view(key).size());
    EXPECT_EQ(read_pending_sync_json(text).error(), "invalid_json") << key;
  }
}

TEST(PendingSync, EveryPartRoundTrips) {
  SnapshotPendingSync pending = minimal();
  pending.format_version = 2;
  pending.previous = persistence::SnapshotSyncBaseline{k_binding, {k_rev_a, "d"}, "p"};
  pending.expected_remote = k_rev_b;
  pending.fallback = SnapshotSyncRecoveryBasis{k_rev_a, k_rev_b};
  pending.reviewed = SnapshotReviewedSyncIntent{
      {{"b", "/x"}, {"a", "/y"}},
      SnapshotPendingProtection{
          SnapshotPendingProtection::LocalBackup{"/backups/one", {3, 4, "t"}}},
      SnapshotHistoryLookup{std::string(64, 'a'), 3, {k_rev_a, "d", 5, true}}};
  const std::string text = serialize_pending_sync(pending).value();
  EXPECT_NE(text.find(R"("mappings":{"a":"/y","b":"/x"})"), std::string::npos);
  EXPECT_NE(text.find(R"("protection":{"type":"localBackup","destination":"/backups/one",)"
                      R"("backup":{"files":3,"bytes":4,"treeSha256":"t"}})"),
            std::string::npos);
  EXPECT_EQ(read_pending_sync_json(text).value(), pending);
  pending.reviewed->protection.protection = SnapshotPendingProtection::CloudVersion{k_rev_b};
  EXPECT_EQ(read_pending_sync_json(serialize_pending_sync(pending).value()).value(), pending);
}

TEST(PendingSync, ProtectionForms) {
  const std::string cloud = R"({"type":"cloudVersion","protectedRevision":")" + k_rev_a + R"("})";
  EXPECT_TRUE(reads(pending_text(reviewed_text(cloud))));
  EXPECT_TRUE(reads(pending_text(
      reviewed_text(R"({"protectedRevision":")" + k_rev_a + R"(","type":"cloudVersion"})"))));
  EXPECT_TRUE(
      reads(pending_text(reviewed_text(R"({"type":"directOverwrite","destination":"/x"})"))));
  EXPECT_TRUE(reads(pending_text(reviewed_text(R"(["directOverwrite"])"))));
  EXPECT_TRUE(reads(pending_text(reviewed_text(R"(["cloudVersion",")" + k_rev_a + R"("])"))));
  for (const std::string& bad : {
           std::string(R"(["directOverwrite",1])"),
           std::string("[]"),
           std::string(R"({"type":"CloudVersion","protectedRevision":"x"})"),
           std::string(R"({"type":2})"),
           std::string("null"),
           R"({"type":"cloudVersion","protectedRevision":")" + k_rev_a + R"(","x":1})",
           std::string(R"({"type":"localBackup","destination":"/x","backup":{"files":1,)"
                       R"("bytes":2,"treeSha256":"t","x":1}})"),
           std::string(R"({"type":"localBackup","destination":"/x","backup":{"files":1.5,)"
                       R"("bytes":2,"treeSha256":"t"}})"),
       }) {
    EXPECT_FALSE(reads(pending_text(reviewed_text(bad)))) << bad;
  }
}

TEST(PendingSync, ReviewedIntentRules) {
  const std::string direct = R"({"type":"directOverwrite"})";
  EXPECT_TRUE(reads(pending_text(reviewed_text(direct, "null", "{}"))));
  EXPECT_FALSE(reads(pending_text(R"({"mappings":{},"protection":)" + direct + "}")));
  EXPECT_FALSE(reads(pending_text(reviewed_text(direct, "null", R"({"a":null})"))));
  EXPECT_FALSE(reads(pending_text(reviewed_text(direct, "null", R"({"a":1})"))));
  EXPECT_FALSE(reads(
      pending_text(R"({"mappings":{},"protection":)" + direct + R"(,"selected":null,"x":1})")));
  EXPECT_FALSE(reads(pending_text("null", R"(,"extra":1)")));
}

TEST(PendingSync, NumbersRevisionsAndArrays) {
  auto with_version = [](const std::string& version) {
    auto text = serialize_pending_sync(minimal()).value();
    text.replace(text.find(R"("formatVersion":1)"), 17, R"("formatVersion":)" + version);
    return text;
  };
  EXPECT_TRUE(reads(with_version("255")));
  EXPECT_TRUE(reads(with_version("3")));
  for (const char* bad : {"256", "-1", "1.0"}) EXPECT_FALSE(reads(with_version(bad))) << bad;
  auto with_candidate = [](const std::string& candidate) {
    auto text = serialize_pending_sync(minimal()).value();
    text.replace(text.find(k_rev_b), 40, candidate);
    return text;
  };
  EXPECT_FALSE(reads(with_candidate(std::string(40, '0'))));
  EXPECT_FALSE(reads(with_candidate(std::string(40, 'B'))));
  const std::string array_8 = "[1," + binding_json(k_binding) + R"(,")" + std::string(32, 'd') +
                              R"(",null,")" + k_rev_a + R"(",")" + k_rev_b + R"(",null,null)";
  EXPECT_TRUE(reads(array_8 + "]"));
  EXPECT_TRUE(reads(array_8 + ",null]"));
  EXPECT_FALSE(reads(array_8 + ",null,null]"));
  EXPECT_FALSE(reads(array_8.substr(0, array_8.rfind(',')) + "]"));
}

TEST(PendingSync, StrictDecodingAndUnwritablePaths) {
  const std::string text = serialize_pending_sync(minimal()).value();
  EXPECT_TRUE(reads(text + "\n"));
  EXPECT_FALSE(reads(text + "{}"));
  EXPECT_TRUE(reads(text + std::string(1048576 - text.size(), ' ')));
  EXPECT_EQ(read_pending_sync_json(text + std::string(1048577 - text.size(), ' ')).error(),
            "metadata_too_large");
  std::string repeated = text;
  repeated.replace(repeated.find(R"("gitUri")"), 0, R"("generation":3,)");
  EXPECT_EQ(read_pending_sync_json(repeated).error(), "invalid_json");

  SnapshotPendingSync pending = minimal();
  pending.format_version = 2;
  pending.reviewed = SnapshotReviewedSyncIntent{
      {}, SnapshotPendingProtection{SnapshotPendingProtection::LocalBackup{"/x/\xFF", {}}}, {}};
  EXPECT_EQ(serialize_pending_sync(pending).error(), "path contains invalid UTF-8 characters");
  pending.reviewed->protection.protection = SnapshotPendingProtection::DirectOverwrite{};
  pending.reviewed->mappings["s"] = "/\xC3";
  EXPECT_EQ(serialize_pending_sync(pending).error(), "path contains invalid UTF-8 characters");
  pending.reviewed->mappings["s"] = "/ok";
  EXPECT_TRUE(serialize_pending_sync(pending).has_value());
}

}  // namespace
}  // namespace corvane::host_services
