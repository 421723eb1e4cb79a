// One private Secret Service for the whole test process: libsecret binds to the first session
// bus it meets, so every suite that stores a vault shares this one. Started on first use and
// stopped when the process ends.
#pragma once

#include <string>

#include "corvane/platform/testing/secret_service_session.hpp"

namespace corvane::host_services::testing {

// Empty when the keyring runs, else why it could not be started.
inline const std::string& shared_keyring_problem() {
  static test_support::SecretServiceSession session;
  static const std::string problem = session.start() ? std::string() : session.problem();
  return problem;
}

}  // namespace corvane::host_services::testing
