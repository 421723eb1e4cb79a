// The sync records the token vectors of tests/token_vectors.py are computed over.
#pragma once

#include <string>

#include "corvane/sync_contracts/sync_tokens.hpp"

namespace corvane::sync_contracts::testing {

// Four times the same 16 digits, 64 in all. Both halves are therefore equal, so a test that must
// tell the first 32 digits from the last needs another account id.
inline const std::string k_account =
    std::string("0123456789abcdef") + "0123456789abcdef" + "0123456789abcdef" + "0123456789abcdef";
inline const std::string k_device = "fedcba9876543210fedcba9876543210";
inline const std::string k_origin = "https://account.example";
// The folder after "m-" holds the first 32 digits of k_account; a binding is refused when the two
// disagree, so change them together.
inline const std::string k_git_uri =
    "https://git.example/sync/m-0123456789abcdef0123456789abcdef/center-library.git";

// Gives an empty string when `times` is zero or negative.
inline std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

// `piece` has to be 8 lower-case hex digits, since 5 * 8 = 40 is a length GitRevision accepts. The
// result is dereferenced without a check, so a malformed piece must not be passed.
inline GitRevision revision(std::string_view piece) {
  return *GitRevision::parse(repeat(piece, 5));
}

inline SnapshotSyncBinding binding(std::uint64_t generation) {
  return SnapshotSyncBinding{k_account, k_origin, k_git_uri, generation};
}

// Revision pieces have 8 digits (5 * 8 = 40) and digest pieces 2 (32 * 2 = 64). Nothing is
// validated here, which lets tests build a baseline and then spoil one field.
inline SnapshotSyncBaseline baseline(std::uint64_t generation, std::string_view revision_piece,
                                     std::string_view digest_piece,
                                     std::string_view projection_piece) {
  return SnapshotSyncBaseline{
      binding(generation), SnapshotAcceptance{repeat(revision_piece, 5), repeat(digest_piece, 32)},
      repeat(projection_piece, 32)};
}

// Generation 2, one below the remote baseline of review(), so it is acceptable as that review's
// previous baseline.
inline SnapshotSyncBaseline previous_baseline() { return baseline(2, "89abcdef", "ef", "12"); }

// The paths hold a two-byte UTF-8 letter, DEL, a control byte and a tab, so the pinned tokens
// depend on how such characters are encoded. Changing any value here changes the golden tokens and
// must be matched in the Python script.
inline SnapshotSyncReview review() {
  return SnapshotSyncReview{
      {{"src-b", std::filesystem::path("/home/u/b\xC3\xA9\x7F")},
       {"src-a", std::filesystem::path("/home/u/a\x1F\t")}},
      k_device,
      revision("fedcba98"),
      std::nullopt,
      baseline(3, "01234567", "ab", "cd"),
      repeat("34", 32),
  };
}

inline SnapshotConflict conflict(std::string path, std::string pointer, SnapshotConflictKind kind) {
  return SnapshotConflict{std::move(path), std::move(pointer), kind};
}

// Uses a different form of choice in each entry: JSON, text, fields and base. The order of the
// list is part of the resolution token, so entries must not be rearranged.
inline std::vector<SnapshotConflictResolution> four_resolutions() {
  using Choice = SnapshotConflictChoice;
  using Kind = SnapshotConflictKind;
  // Key "b" goes in before "a", and the values mix a fraction, a negative integer, a boolean and
  // null, so the token depends on key order and number formatting.
  json::Object value;
  value.push_back("b", json::Value(1.5));
  value.push_back(
      "a", json::Value(json::Array{json::Value(true), json::Value(nullptr), json::Value(-2)}));
  // Shared by the outer conflict and its two field conflicts, which belong to the same object. The
  // outer pointer "/a~1b~0c" is an escaped JSON Pointer for the key "a/b~c".
  const std::string object = "library/skills/x/object.json";
  return {
      {conflict("settings/preferences.json", "/theme", Kind::field),
       Choice{Choice::Json{json::Value(value)}}},
      {conflict("library/skills/x/content/a.md", "", Kind::file),
       Choice{Choice::Text{"hi\n", false}}},
      {conflict(object, "/a~1b~0c", Kind::object_deleted_and_edited),
       Choice{Choice::Fields{{
           {conflict(object, "/name", Kind::field),
            SnapshotJsonChange{SnapshotJsonChange::Set{json::Value("X")}}},
           {conflict(object, "/descriptionTranslation", Kind::field),
            SnapshotJsonChange{SnapshotJsonChange::Remove{}}},
       }}}},
      {conflict("sources/s/source.json", "", Kind::invalid_references), Choice{Choice::Base{}}},
  };
}

// Account and generation 3 equal those of review()'s remote binding, which the restore digest
// requires. The acceptance time is in microseconds: 1,700,000,000 seconds times 1,000,000.
inline SnapshotHistoryLookup lookup() {
  return SnapshotHistoryLookup{
      k_account, 3,
      SnapshotHistoryVersion{repeat("76543210", 5), repeat("9a", 32), 1700000000000000ULL, true}};
}

}  // namespace corvane::sync_contracts::testing
