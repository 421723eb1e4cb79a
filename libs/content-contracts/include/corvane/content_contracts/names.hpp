// Name keys and the stored form of names, and the Unicode text operations the content
// contracts share (normalisation forms C and D, the full lowercase mapping).
//
// Two skill or subagent names are the same name exactly when their keys are equal byte for
// byte. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::content_contracts {

// NFKC case folding with default-ignorable characters removed, after trimming White_Space.
// Empty when the name has no usable character. Bytes that are not UTF-8 are read as U+FFFD.
using NameKey = std::string;
NameKey name_key(std::string_view name);

// Trimmed and in Normalization Form C; case is kept.
std::string normalize_name(std::string_view name);

std::string to_nfc(std::string_view text);
std::string to_nfd(std::string_view text);

// The full Unicode lowercase mapping of the whole text, with the final-sigma rule (a capital
// sigma at the end of a word becomes U+03C2) and U+0130 becoming "i" and U+0307. Bytes that are
// not UTF-8 are kept as they are.
std::string unicode_lowercase(std::string_view text);

namespace detail {
// The two above computed through the Unicode tables whatever the text; the functions above
// give the same result, and skip the tables for ASCII.
NameKey name_key_by_tables(std::string_view name);
std::string normalize_name_by_tables(std::string_view name);
}  // namespace detail

}  // namespace corvane::content_contracts
