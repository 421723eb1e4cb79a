// Values printed by tests/snapshot_vectors.py (Python's hashlib and json), pinned here so the
// tests hold without Python too; golden_vectors_test.cpp checks the script still prints them.
#pragma once

#include <string_view>

namespace corvane::snapshot_format::testing::golden {

inline constexpr std::string_view source_key_example =
    "9c72bdc2db50a3ae10705541b3e96dba9b706e46cef652d82629f09589da6335";
inline constexpr std::string_view source_key_example_bytes = "82";
inline constexpr std::string_view candidate_key_a_b =
    "e546c5cdb31e1deaa776e6d93858ba622b927f6821950730f68ab16e536166ef";
inline constexpr std::string_view candidate_key_empty =
    "ab739fdfe9b3ece03b0fddfdfc0b7ab66a30a31af265ce125e7a2b8239e9c4f1";
inline constexpr std::string_view empty_tree_digest =
    "c1b390a30a8132d109b01c45dda26af97572ddcd28447956f8b82ec84024aa31";
inline constexpr std::string_view six_file_digest =
    "9a5cc4bc797d33c86fa6ec9d1169e82d5a7f90689e622f15352c245d91bc99dc";
inline constexpr std::string_view six_file_executable_digest =
    "50ece69f00031828cf7c008e7e2e95812881e4a2f5ddc5dfcf272871e9db62af";

}  // namespace corvane::snapshot_format::testing::golden
