/*
 * Checks how a content bundle is hashed, validated, bounded, summarised and compared. Most tests
 * start from sample_bundle() and alter one aspect, so a failure points at the rule behind that
 * aspect. Hash tests compare whole-bundle results with each other or with the streaming hasher
 * rather than with stored digests. Validation tests compare the exact rule text, which makes the
 * wording and the choice of the reported path part of the contract.
 */
#include "corvane/content_contracts/content_bundle.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "corvane/base/hex.hpp"
#include "corvane/base/sha256.hpp"

namespace corvane::content_contracts {
namespace content_bundle_test {

// The tests address files by position: 0 is the manifest, 1 the executable script, 2 docs/a.md.
// Directories and files are deliberately not in path order, and one file is empty, so sorting and
// empty content are exercised too.
ContentBundle sample_bundle() {
  ContentBundle bundle;
  bundle.origin = "member-check";
  bundle.name = "pdf";
  bundle.directories = {"scripts", "docs", "docs/img"};
  bundle.files = {{"SKILL.md", "---\ndescription: Reads PDFs\n---\n# PDF\n", false},
                  {"scripts/run.sh", "#!/bin/sh\necho run\n", true},
                  {"docs/a.md", "alpha", false},
                  {"docs/img/empty.bin", "", false}};
  return bundle;
}

// Adding 1000 keeps the numbers four digits wide for the indexes used here, so text order equals
// numeric order: "many/1000" up to "many/1500".
std::string fmt_index(int i) { return "many/" + std::to_string(1000 + i); }

// Folds success, a broken bundle rule and other errors into one string, so a single EXPECT_EQ
// shows which of them happened.
std::string invalid_rule(const std::expected<void, LibraryError>& result) {
  if (result.has_value()) return "<valid>";
  const auto* invalid = result.error().get_if<LibraryError::InvalidBundle>();
  return invalid ? invalid->rule : "<other error>";
}

TEST(ContentHash, HasTheV2FormAndIgnoresOrderOriginAndName) {
  ContentBundle bundle = sample_bundle();
  const ContentHash hash = content_hash(bundle);
  // Three characters of "v2-" and 64 hexadecimal digits of a SHA-256 digest.
  ASSERT_EQ(hash.size(), 67u);
  EXPECT_TRUE(hash.starts_with("v2-"));
  EXPECT_TRUE(base::is_lower_hex(std::string_view(hash).substr(3), 64));

  ContentBundle reordered = bundle;
  std::reverse(reordered.directories.begin(), reordered.directories.end());
  std::reverse(reordered.files.begin(), reordered.files.end());
  reordered.origin = "elsewhere";
  reordered.name = "Another Name";
  EXPECT_EQ(content_hash(reordered), hash);
  EXPECT_EQ(legacy_content_hash(reordered), legacy_content_hash(bundle));
}

TEST(ContentHash, ChangesWithFlagsBytesPathsAndEmptyDirectories) {
  const ContentBundle bundle = sample_bundle();
  const ContentHash hash = content_hash(bundle);
  const std::string legacy = legacy_content_hash(bundle);

  ContentBundle flipped = bundle;
  flipped.files[1].executable = false;
  EXPECT_NE(content_hash(flipped), hash);
  EXPECT_NE(legacy_content_hash(flipped), legacy);

  ContentBundle edited = bundle;
  edited.files[2].bytes = "alphb";
  EXPECT_NE(content_hash(edited), hash);

  ContentBundle extra_directory = bundle;
  // No file path reveals an empty folder, so the hash must take in the directory list itself.
  extra_directory.directories.push_back("empty");
  EXPECT_NE(content_hash(extra_directory), hash);

  // The length prefix keeps a path and its neighbour's bytes apart: in the legacy form moving
  // the boundary between a path and the following bytes can collide, in v2 it cannot.
  ContentBundle a;
  a.files = {{"ab", "", false}};
  ContentBundle b;
  b.files = {{"a", "", false}};
  EXPECT_NE(content_hash(a), content_hash(b));
}

TEST(ContentHash, OfAnEmptyBundleIsTheDigestOfTheDomainPrefix) {
  // The length 19 is given because the prefix ends in a NUL byte: 18 visible characters and the
  // NUL. Without it the view would stop at 18. The legacy form has no prefix, so its empty bundle
  // hashes zero bytes.
  EXPECT_EQ(content_hash(ContentBundle{}),
            "v2-" + base::sha256_hex(std::string_view("corvane-content-v2\0", 19)));
  EXPECT_EQ(legacy_content_hash(ContentBundle{}), base::sha256_hex(""));
}

TEST(ContentHasher, StreamingEqualsTheWholeBundle) {
  const ContentBundle bundle = sample_bundle();
  ContentHasher hasher;
  // Directories go in first, then files, both in path order, as read_skill_directory() feeds them.
  // The bundle lists them differently, so equal hashes also show that content_hash() does not
  // depend on the list order.
  for (const char* directory : {"docs", "docs/img", "scripts"}) hasher.add_directory(directory);
  hasher.begin_file("SKILL.md", false);
  const std::string& manifest = bundle.files[0].bytes;
  // Chunks of three bytes show that the split does not matter; the manifest has 38 bytes, so the
  // last chunk has two.
  for (std::size_t i = 0; i < manifest.size(); i += 3) hasher.update_file(manifest.substr(i, 3));
  hasher.end_file();
  hasher.begin_file("docs/a.md", false);
  hasher.update_file("alpha");
  hasher.end_file();
  hasher.begin_file("docs/img/empty.bin", false);
  // An empty file still needs its begin and end calls, with no update between them.
  hasher.end_file();
  hasher.begin_file("scripts/run.sh", true);
  hasher.update_file(bundle.files[1].bytes);
  hasher.end_file();
  EXPECT_EQ(hasher.finish(), content_hash(bundle));
}

TEST(MatchesContentHash, AcceptsBothFormsExactly) {
  const ContentBundle bundle = sample_bundle();
  const ContentHash v2 = content_hash(bundle);
  const std::string legacy = legacy_content_hash(bundle);
  EXPECT_TRUE(matches_content_hash(bundle, v2));
  EXPECT_TRUE(matches_content_hash(bundle, legacy));

  std::string upper_v2 = v2;
  // Skips "v2-" so that the digest alone changes case and the prefix stays valid.
  std::transform(upper_v2.begin() + 3, upper_v2.end(), upper_v2.begin() + 3, ::toupper);
  std::string upper_legacy = legacy;
  std::transform(upper_legacy.begin(), upper_legacy.end(), upper_legacy.begin(), ::toupper);
  // A digest without letters would be unchanged by upper-casing, and the loop below would then
  // expect a valid hash to be refused.
  ASSERT_NE(upper_legacy, legacy);
  // Besides upper case, these are lengths one short and one over, a non-hexadecimal digit at the
  // right length, a bare or empty prefix, and a v2 form one digit short.
  for (const std::string& text :
       {upper_v2, upper_legacy, legacy.substr(0, 63), legacy + "0", "g" + legacy.substr(1),
        std::string("v2"), std::string(""), "v2-" + legacy.substr(0, 63), legacy.substr(0, 3)}) {
    EXPECT_FALSE(matches_content_hash(bundle, text)) << text;
  }
  ContentBundle other = bundle;
  other.files[0].executable = true;
  EXPECT_FALSE(matches_content_hash(other, v2));
  EXPECT_FALSE(matches_content_hash(other, legacy));
}

TEST(CheckArtifactPath, AcceptsPlainRelativePathsOnly) {
  // A colon is refused after a single leading letter, as in a drive path, so "xy:z" and "1:x"
  // pass. "." and empty components pass after the first one, and ".." inside a name is ordinary
  // text.
  for (const char* path : {"xy:z", "1:x", "x/./y", "x//y", "x/", "SKILL.md", ".hidden", "a..b"}) {
    EXPECT_TRUE(check_artifact_path(path).has_value()) << path;
  }
  // The explicit length 3 keeps the NUL inside the string; built from the pointer alone it would
  // be just "a", a valid path.
  for (const std::string& path :
       std::vector<std::string>{"C:x", "x:y", "/x", "./x", "x/../y", "", "a\\b", "\\x", "..", ".",
                                std::string("a\0b", 3), std::string("bad\xff")}) {
    EXPECT_EQ(invalid_rule(check_artifact_path(path)), "unsafe artifact path " + path) << path;
  }
}

TEST(ValidateContentBundle, RequiresOriginNameAndFiles) {
  EXPECT_EQ(invalid_rule(validate_content_bundle(sample_bundle())), "<valid>");
  // The lambdas capture nothing, so they convert to plain function pointers and fit one list. The
  // two byte strings are an ideographic space (U+3000) and a soft hyphen (U+00AD): a name with
  // nothing visible in it counts as missing.
  for (auto breaker : std::initializer_list<void (*)(ContentBundle&)>{
           [](ContentBundle& b) { b.origin.clear(); },
           [](ContentBundle& b) { b.name = " \t\xE3\x80\x80"; },
           [](ContentBundle& b) { b.name = "\xC2\xAD"; },
           [](ContentBundle& b) { b.files.clear(); },
       }) {
    ContentBundle bundle = sample_bundle();
    breaker(bundle);
    EXPECT_EQ(invalid_rule(validate_content_bundle(bundle)),
              "origin, name, and files are required");
    // message() puts a fixed prefix before the rule that invalid_rule() returns.
    EXPECT_EQ(validate_content_bundle(bundle).error().message(),
              "invalid content bundle: origin, name, and files are required");
  }
}

TEST(ValidateContentBundle, RefusesUnsafeAndCaseDuplicatePaths) {
  ContentBundle bundle = sample_bundle();
  bundle.directories.push_back("../up");
  EXPECT_EQ(invalid_rule(validate_content_bundle(bundle)), "unsafe artifact path ../up");

  bundle = sample_bundle();
  // The later of two clashing paths is reported. Appended, docs/A.md comes after docs/a.md and is
  // named; the next case inserts it before docs/a.md, and the report switches.
  bundle.files.push_back({"docs/A.md", "x", false});
  EXPECT_EQ(invalid_rule(validate_content_bundle(bundle)), "duplicate artifact path docs/A.md");

  bundle = sample_bundle();
  bundle.files.insert(bundle.files.begin() + 2, {"docs/A.md", "x", false});
  EXPECT_EQ(invalid_rule(validate_content_bundle(bundle)), "duplicate artifact path docs/a.md");

  bundle = sample_bundle();
  // Directories and files share one set of names, and directories enter first, so the file is the
  // one reported.
  bundle.directories = {"Docs"};
  bundle.files = {{"SKILL.md", "x", false}, {"docs", "x", false}};
  EXPECT_EQ(invalid_rule(validate_content_bundle(bundle)), "duplicate artifact path docs");

  bundle = sample_bundle();
  // A capital sigma at the end of a word lowercases to the final form U+03C2. Lowercasing letter
  // by letter would give U+03C3 and miss this duplicate.
  bundle.directories = {"\xCE\x9F\xCE\xA3"};          // ΟΣ
  bundle.files = {{"\xCE\xBF\xCF\x82", "x", false}};  // ος
  EXPECT_EQ(invalid_rule(validate_content_bundle(bundle)),
            "duplicate artifact path \xCE\xBF\xCF\x82");
}

TEST(ValidateContentBundle, RefusesAFileThatIsAlsoAParent) {
  ContentBundle bundle = sample_bundle();
  bundle.directories.clear();
  bundle.files = {{"SKILL.md", "x", false}, {"docs", "x", false}, {"docs/x", "y", false}};
  EXPECT_EQ(invalid_rule(validate_content_bundle(bundle)),
            "artifact file is also a parent path: docs");

  // The clash is found across case and through a listed directory as well as a file; the rule says
  // "docs", not the file's own spelling "Docs".
  bundle.files = {{"SKILL.md", "x", false}, {"Docs", "x", false}};
  bundle.directories = {"docs/x"};
  EXPECT_EQ(invalid_rule(validate_content_bundle(bundle)),
            "artifact file is also a parent path: docs");

  // "a" is two levels above "a/b/c", so every ancestor has to be checked, not just the direct
  // parent.
  bundle.files = {{"SKILL.md", "x", false}, {"a", "x", false}};
  bundle.directories = {"a/b/c"};
  EXPECT_EQ(invalid_rule(validate_content_bundle(bundle)),
            "artifact file is also a parent path: a");
}

// The bounds of one library skill, each at its limit and one past it. Folders count once,
// whether listed or implied by the paths below them.
TEST(CheckSkillBounds, AcceptsASkillAtEachBoundAndRefusesOnePast) {
  auto skill = [] {
    ContentBundle bundle;
    bundle.origin = "o";
    bundle.name = "big";
    // The manifest counts towards the entries and the bytes, which the sums below allow for.
    bundle.files = {{"SKILL.md", "---\nname: big\n---\n", false}};
    return bundle;
  };
  auto refusal = [](const ContentBundle& bundle) {
    auto checked = check_skill_bounds(bundle);
    return checked ? std::string("<within>") : checked.error();
  };
  // nested(3) gives "d/d/d", a path of exactly `depth` components.
  auto nested = [](std::uint32_t depth) {
    std::string path;
    for (std::uint32_t i = 0; i < depth; ++i) path += (i == 0 ? "d" : "/d");
    return path;
  };

  ContentBundle deep = skill();
  // A file's own name does not add to the depth, so it may lie in a folder of the greatest depth;
  // a folder one level deeper may not.
  deep.files.push_back({nested(k_skill_max_depth) + "/notes.md", "x", false});
  EXPECT_EQ(refusal(deep), "<within>");
  deep.directories.push_back(nested(k_skill_max_depth + 1));
  EXPECT_EQ(refusal(deep), k_skill_too_deep);

  ContentBundle wide = skill();
  wide.directories = {"a"};  // listed and implied: one entry
  // The `+ 1` stands for folder "a". The loop ends when the manifest, the files and that folder
  // together make exactly k_skill_max_entries.
  for (std::uint64_t i = 0; wide.files.size() + 1 < k_skill_max_entries; ++i) {
    wide.files.push_back({"a/" + std::to_string(i), "", false});
  }
  EXPECT_EQ(refusal(wide), "<within>");
  wide.files.push_back({"b/last", "", false});  // a file and its folder: two more
  EXPECT_EQ(refusal(wide), k_skill_too_many_entries);

  ContentBundle heavy = skill();
  // Fills up what the manifest leaves free, so the total is exactly k_skill_max_bytes and the
  // single byte added later goes over it.
  heavy.files.push_back(
      {"data.bin", std::string(k_skill_max_bytes - heavy.files[0].bytes.size(), 'x'), false});
  EXPECT_EQ(refusal(heavy), "<within>");
  heavy.files.push_back({"one.more", "x", false});
  EXPECT_EQ(refusal(heavy), k_skill_too_many_bytes);
}

TEST(SummarizeContentBundle, CutsTheBodyAtACharacterBoundary) {
  ContentBundle bundle = sample_bundle();
  ContentSummary summary = summarize_content_bundle(bundle);
  EXPECT_EQ(summary.content_hash, content_hash(bundle));
  EXPECT_EQ(summary.description, "Reads PDFs");
  EXPECT_EQ(summary.body, bundle.files[0].bytes);
  EXPECT_FALSE(summary.body_truncated);

  // A body of exactly 65536 bytes still fits whole. It has no front matter, hence no description.
  bundle.files[0].bytes = std::string(65536, 'a');
  summary = summarize_content_bundle(bundle);
  EXPECT_EQ(summary.body->size(), 65536u);
  EXPECT_FALSE(summary.body_truncated);
  EXPECT_EQ(summary.description, std::nullopt);

  // Byte 65536 continues the two-byte "é" that starts at byte 65535.
  bundle.files[0].bytes = std::string(65535, 'a') + "\xC3\xA9";
  // The text is 65537 bytes long. A cut at 65536 would split the character, so the body ends one
  // byte earlier.
  summary = summarize_content_bundle(bundle);
  EXPECT_EQ(*summary.body, std::string(65535, 'a'));
  EXPECT_TRUE(summary.body_truncated);

  // One invalid UTF-8 byte withholds both description and body, even though the front matter
  // before it is readable. Nothing was cut, so the truncation flag stays false.
  bundle.files[0].bytes = "---\ndescription: x\n---\n\xff";
  summary = summarize_content_bundle(bundle);
  EXPECT_EQ(summary.description, std::nullopt);
  EXPECT_EQ(summary.body, std::nullopt);
  EXPECT_FALSE(summary.body_truncated);

  bundle.files[0].path = "skill.md";
  summary = summarize_content_bundle(bundle);
  EXPECT_EQ(summary.body, std::nullopt);
}

TEST(CompareContentBundles, ListsChangesInPathOrder) {
  ContentBundle library = sample_bundle();
  ContentBundle incoming = sample_bundle();
  // The positions hold because the edits to files 1 and 2 come before anything is inserted;
  // erasing position 2 leaves 0 and 1 in place.
  incoming.files[1].executable = false;                    // scripts/run.sh modified
  incoming.files.erase(incoming.files.begin() + 2);        // docs/a.md removed
  incoming.files.push_back({"docs/b.md", "beta", false});  // added
  incoming.files[0].bytes = "---\ndescription: New\n---\n";
  incoming.directories.push_back("new");  // added directory

  auto comparison = compare_content_bundles(library, incoming);
  ASSERT_TRUE(comparison.has_value());
  // Files and directories are merged into one list in byte order, which puts the upper-case
  // "SKILL.md" before "docs/a.md".
  const std::vector<ContentChange> expected = {{"SKILL.md", ContentChangeKind::modified},
                                               {"docs/a.md", ContentChangeKind::removed},
                                               {"docs/b.md", ContentChangeKind::added},
                                               {"new", ContentChangeKind::added},
                                               {"scripts/run.sh", ContentChangeKind::modified}};
  EXPECT_EQ(comparison->changes, expected);
  EXPECT_EQ(comparison->total_changes, 5u);
  EXPECT_EQ(comparison->library.description, "Reads PDFs");
  EXPECT_EQ(comparison->incoming.description, "New");
  EXPECT_EQ(comparison->incoming.content_hash, content_hash(incoming));

  EXPECT_EQ(compare_content_bundles(library, library)->total_changes, 0u);
}

TEST(CompareContentBundles, SeesAFileReplacedByADirectory) {
  ContentBundle library = sample_bundle();
  ContentBundle incoming = sample_bundle();
  library.files.push_back({"extra", "", false});
  incoming.directories.push_back("extra");
  auto comparison = compare_content_bundles(library, incoming);
  ASSERT_TRUE(comparison.has_value());
  // The path exists on both sides with a different kind, which makes one modification rather than
  // a removal and an addition.
  EXPECT_EQ(comparison->changes,
            (std::vector<ContentChange>{{"extra", ContentChangeKind::modified}}));
}

TEST(CompareContentBundles, CapsTheListAt500) {
  ContentBundle library = sample_bundle();
  ContentBundle incoming = sample_bundle();
  // One change more than the list holds: the list stops at 500 while the total still counts 501.
  for (int i = 0; i < 501; ++i) incoming.files.push_back({fmt_index(i), "x", false});
  auto comparison = compare_content_bundles(library, incoming);
  ASSERT_TRUE(comparison.has_value());
  EXPECT_EQ(comparison->changes.size(), 500u);
  EXPECT_EQ(comparison->total_changes, 501u);
  EXPECT_TRUE(std::is_sorted(
      comparison->changes.begin(), comparison->changes.end(),
      [](const ContentChange& a, const ContentChange& b) { return a.path < b.path; }));
}

TEST(CompareContentBundles, NeedsAValidBundleWithAnExactManifestOnBothSides) {
  ContentBundle good = sample_bundle();
  ContentBundle lowercase = sample_bundle();
  lowercase.files[0].path = "skill.md";
  // Tries the lower-case manifest on each side in turn, since either bundle alone must be enough
  // to fail the comparison.
  for (auto [library, incoming] : {std::pair{good, lowercase}, std::pair{lowercase, good}}) {
    auto comparison = compare_content_bundles(library, incoming);
    ASSERT_FALSE(comparison.has_value());
    EXPECT_EQ(comparison.error().message(), "invalid content bundle: Skill manifest is missing");
  }
  ContentBundle nameless = sample_bundle();
  nameless.name = "";
  auto comparison = compare_content_bundles(good, nameless);
  ASSERT_FALSE(comparison.has_value());
  EXPECT_EQ(comparison.error().message(),
            "invalid content bundle: origin, name, and files are required");
}

TEST(NormalizeBundleName, TrimsAndComposes) {
  ContentBundle bundle = sample_bundle();
  // The name ends in a plain "e" followed by the combining accent U+0301. Trimming removes the
  // spaces, and composing joins the two into the single character U+00E9, bytes C3 A9.
  bundle.name = "  Cafe\xCC\x81 ";
  EXPECT_EQ(normalize_bundle_name(bundle), "Caf\xC3\xA9");
}

}  // namespace content_bundle_test
}  // namespace corvane::content_contracts
