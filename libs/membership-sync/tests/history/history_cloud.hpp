// The cloud of the publication tests with a history: every published version is kept by the
// service (listed newest first, looked up by revision) and retained on the Git remote under
// its product-sync tag, as the real service keeps accepted versions.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "../publication/cloud_fixture.hpp"
#include "corvane/membership_sync/publication/candidate_publication.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync::testing {

class HistoryCloudTest : public CloudTest {
 protected:
  // `files` published from `device` (observed with them at `now`) and kept in the history.
  SnapshotSyncBaseline publish_version(Device& device, const SnapshotFiles& files,
                                       std::int64_t now) {
    SyncContext context = observe(device, files, now);
    auto outcome = publish_candidate(device.services, context, context.local_revision, files,
                                     context.cloud_head
                                         ? std::optional<std::string>(context.cloud_head->revision)
                                         : std::nullopt);
    EXPECT_TRUE(outcome) << code_of(outcome);
    auto* confirmed = outcome ? std::get_if<SyncOutcome::Confirmed>(&outcome->outcome) : nullptr;
    EXPECT_NE(confirmed, nullptr);
    if (confirmed == nullptr) return {};
    keep_version(confirmed->baseline.accepted, now);
    return confirmed->baseline;
  }

  // The service keeps `accepted` as its newest (current) version, accepted at `now`.
  void keep_version(const SnapshotAcceptance& accepted, std::int64_t now) {
    plain_git({"--git-dir=" + cloud_repository_.native(), "update-ref",
               "refs/tags/product-sync/" + accepted.revision, accepted.revision});
    service_.update([&](auto& state) {
      for (auto& version : state.history) version.current = false;
      state.history.insert(state.history.begin(),
                           {accepted.revision, accepted.snapshot_digest, rfc3339(now), true});
    });
  }

  // Versions the service lists after the kept ones that no repository here holds, accepted
  // one second apart from `newest` on.
  void keep_unknown_versions(std::size_t count, std::int64_t newest) {
    service_.update([&](auto& state) {
      for (std::size_t i = 0; i < count; ++i) {
        char revision[41];
        std::snprintf(revision, sizeof revision, "%040zx", i + 1);
        state.history.push_back({revision, std::string(64, 'e'),
                                 rfc3339(newest - static_cast<std::int64_t>(i)), false});
      }
    });
  }

  static std::string rfc3339(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
  }

  // The parents of a commit of `device`'s repository, in order.
  std::vector<std::string> parents_of(Device& device, const std::string& revision) {
    const std::string line =
        plain_git({"--git-dir=" + device.repository->repository_directory().native(), "rev-list",
                   "--parents", "-n", "1", revision});
    std::vector<std::string> out;
    std::size_t start = line.find(' ');
    while (start != std::string::npos) {
      const std::size_t end = line.find_first_of(" \n", start + 1);
      out.push_back(line.substr(start + 1, end - start - 1));
      start = line[end] == ' ' ? end : std::string::npos;
    }
    return out;
  }

  std::string message_of(Device& device, const std::string& revision) {
    return plain_git({"--git-dir=" + device.repository->repository_directory().native(), "log",
                      "-1", "--format=%s", revision});
  }
};

}  // namespace corvane::membership_sync::testing
