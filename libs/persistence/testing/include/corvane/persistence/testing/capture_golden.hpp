// Values printed by libs/persistence/tests/snapshot/capture_digest.py (Python's hashlib and json)
// for the library of capture_library.hpp, pinned so the tests hold without Python too; the
// capture test checks that the script still prints them. The second pair is the same library
// with the agents the program's own extensions name (builtin_capture_agents()).
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::persistence::testing::golden {

inline constexpr std::string_view capture_fixture_digest =
    "470f994c120b23d4d0739f920ac392f7abef06ad01fdada3de4b39ec9b244abf";
inline constexpr std::size_t capture_fixture_files = 21;
inline constexpr std::string_view builtin_agents_fixture_digest =
    "35b8739a91f153a76c79e3f6859dcd7aeb4670c35331933f3185095361bfac61";
inline constexpr std::size_t builtin_agents_fixture_files = 21;

}  // namespace corvane::persistence::testing::golden
