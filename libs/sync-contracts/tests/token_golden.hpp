// Tokens printed by tests/token_vectors.py (Python's hashlib and json) over the records of
// sync_fixture.hpp, pinned so the tests hold without Python; sync_tokens_test.cpp checks the
// script still prints them.
#pragma once

#include <string_view>

namespace corvane::sync_contracts::testing::golden {

inline constexpr std::string_view review_without_previous =
    "e41dcfc42729dc15ac2a3afffc3f891df727b1b5b1803b0df3779b59f8f0bd82";
inline constexpr std::string_view review_with_previous =
    "5875b58abf26905285bb89afa8165ae84a1c74b7dd3f2468bb45e87bfa174a16";
inline constexpr std::string_view resolution_empty =
    "fcb353eac1f55e0b012b89d32e67f41a2a9fa2d9899df336e9de4452571ea06e";
inline constexpr std::string_view resolution_four =
    "66264430df138dbed44cbd4024586576e695037103731ad04f2af0f888572cd4";
inline constexpr std::string_view resolution_four_reordered =
    "d3654d4cf685046c4d2ea3467db61ee72881d352081e5a322ef414f6a0ba5ef8";
inline constexpr std::string_view history_restore =
    "861d0bc976c1cc2d4a687aaf92198f00d0554d0b4f3a4d38f0933eb571fe7a8f";

}  // namespace corvane::sync_contracts::testing::golden
