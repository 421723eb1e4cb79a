// What a failed fetch's text says of the repository, as a source's "network" failure carries it
// for the user to be told what to do: Git's own lines (in the C locale) for each kind of answer.
#include <gtest/gtest.h>

#include "corvane/content_contracts/source_observation_error.hpp"

namespace corvane::content_contracts {
namespace network_failure_reason_test {

TEST(NetworkFailureReason, GitsLinesNameWhatIsWrongWithTheRepository) {
  struct Case {
    const char* text;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"refresh repository: fatal: could not read Username for 'https://github.com': terminal "
       "prompts disabled",
       "sign_in_required"},
      {"refresh repository: fatal: unable to access 'https://github.com/a/b/': The requested URL "
       "returned error: 403",
       "sign_in_required"},
      {"refresh repository: remote: Repository not found.\nfatal: repository "
       "'https://github.com/team/nothing/' not found",
       "repository_not_found"},
      {"refresh repository: fatal: unable to access 'https://github.com/a/b/': server certificate "
       "verification failed. CAfile: none CRLfile: none",
       "certificate_untrusted"},
      {"refresh repository: fatal: couldn't find remote ref HEAD", "repository_empty"},
      {"refresh repository: fatal: unable to access 'https://github.com/a/b/': The requested URL "
       "returned error: 502",
       "server_error"},
      {"refresh repository: fatal: unable to access 'https://github.com/a/b/': Could not resolve "
       "host: github.com",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(network_failure_reason(c.text), c.reason) << c.text;
    const SourceProviderError mapped = map_source_io_error(SourceObservationError::network(c.text));
    EXPECT_EQ(mapped.code, "network");
    EXPECT_EQ(mapped.field, c.reason) << c.text;
  }
}

}  // namespace network_failure_reason_test
}  // namespace corvane::content_contracts
