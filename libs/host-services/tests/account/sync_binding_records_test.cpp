/*
 * Pins the JSON form of sync bindings and baselines, both as written and as accepted from storage.
 * Binding text is compared byte for byte because its SHA-256 is used to tell bindings apart, so
 * key order and spacing count when writing. Reading is freer about key order but strict about the
 * number and type of values.
 */
#include "corvane/host_services/account/sync_binding_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvane/base/sha256.hpp"
#include "corvane/host_services/snapshot_git/sync_binding.hpp"

namespace corvane::host_services {
namespace sync_binding_records_test {

const std::string k_revision(40, 'b');
const sync_contracts::SnapshotSyncBinding k_binding{std::string(64, 'a'), "https://account.example",
                                                    "https://git.example/m-x/center-library.git",
                                                    7};

TEST(SyncBindingWire, WritesTheExactBytesThatNameTheRepository) {
  const std::string text = binding_json(k_binding);
  EXPECT_EQ(text, R"({"accountId":")" + std::string(64, 'a') +
                      R"(","serviceOrigin":"https://account.example",)"
                      R"("gitUri":"https://git.example/m-x/center-library.git","generation":7})");
  EXPECT_EQ(binding_json(k_binding), text);
  // Only the generation changes, from 7 to 8, and that alone must give another hash.
  auto next = k_binding;
  next.generation = 8;
  EXPECT_NE(base::sha256_hex(binding_json(next)), base::sha256_hex(text));
}

TEST(SyncBindingWire, ReadsAsTheStateStoreReadsIt) {
  // Keys in reverse order give an equal binding, although writing has one fixed order.
  auto reversed = json::read_stored_record<sync_contracts::SnapshotSyncBinding>(
      R"({"generation":7,"gitUri":"https://git.example/m-x/center-library.git",)"
      R"("serviceOrigin":"https://account.example","accountId":")" +
      std::string(64, 'a') + R"("})");
  ASSERT_TRUE(reversed.has_value()) << reversed.error().to_string();
  EXPECT_EQ(*reversed, k_binding);
  // The array form takes the values in written order. One-letter strings and generation 0 pass, so
  // this reader checks types, not whether the values make sense.
  EXPECT_TRUE(json::read_stored_record<sync_contracts::SnapshotSyncBinding>(R"(["a","o","g",0])")
                  .has_value());
  // Covers too few and too many values, a negative, fractional or quoted generation, and an
  // unknown key.
  for (const char* bad : {R"(["a","o","g"])", R"(["a","o","g",7,8])", R"(["a","o","g",-1])",
                          R"(["a","o","g",1.5])", R"(["a","o","g","7"])",
                          R"({"accountId":"a","serviceOrigin":"o","gitUri":"g","generation":1,)"
                          R"("branch":"main"})"}) {
    EXPECT_FALSE(json::read_stored_record<sync_contracts::SnapshotSyncBinding>(bad).has_value())
        << bad;
  }
}

TEST(SyncBaselineWire, DropsTheAcceptanceExtrasAndNamesWhatIsMissing) {
  const std::string binding = binding_json(k_binding);
  // The acceptance carries an extra physicalBytes, which is read over and gone when written again.
  // A binding, by contrast, refuses an unknown key.
  auto baseline = json::read_stored_record<sync_contracts::SnapshotSyncBaseline>(
      R"({"binding":)" + binding + R"(,"accepted":{"revision":")" + k_revision +
      R"(","snapshotDigest":"d","physicalBytes":12},"localProjectionDigest":"p"})");
  ASSERT_TRUE(baseline.has_value()) << baseline.error().to_string();
  EXPECT_EQ(json::to_record_text(*baseline).value(),
            R"({"binding":)" + binding + R"(,"accepted":{"revision":")" + k_revision +
                R"(","snapshotDigest":"d"},"localProjectionDigest":"p"})");
  // A null acceptance is an error; a baseline cannot exist without one.
  EXPECT_FALSE(json::read_stored_record<sync_contracts::SnapshotSyncBaseline>(
                   R"({"binding":)" + binding + R"(,"accepted":null,"localProjectionDigest":"p"})")
                   .has_value());
  // The two closing braces end the acceptance and then the baseline, so localProjectionDigest is
  // absent and the message has to name it.
  auto missing = json::read_stored_record<sync_contracts::SnapshotSyncBaseline>(
      R"({"binding":)" + binding + R"(,"accepted":{"revision":")" + k_revision +
      R"(","snapshotDigest":"d"}})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("missing field `localProjectionDigest`"),
            std::string::npos);
}

}  // namespace sync_binding_records_test
}  // namespace corvane::host_services
