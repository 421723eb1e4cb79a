// Values printed by tests/snapshot/capture_digest.py (Python's hashlib and json) for the library
// of capture_fixture.hpp, pinned so the tests hold without Python too; the capture test checks
// that the script still prints them.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::persistence::testing::golden {

inline constexpr std::string_view capture_fixture_digest =
    "470f994c120b23d4d0739f920ac392f7abef06ad01fdada3de4b39ec9b244abf";
inline constexpr std::size_t capture_fixture_files = 21;

}  // namespace corvane::persistence::testing::golden
