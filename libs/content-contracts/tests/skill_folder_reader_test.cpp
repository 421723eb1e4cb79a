/*
 * Exercises the reading of a skill folder from disk through two entry points:
 * read_skill_directory, which streams to a hash, and read_skill_content, which returns a bundle.
 * Tests build temporary trees with TempDir, run both reads and check that hashes, refusals and
 * limits agree. Others cover the parts around them: resolving a candidate path, walking the tree,
 * and mapping a source error to a provider error. Some run a second thread that cancels the read
 * or alters the tree meanwhile, and some use Linux's /proc to see open descriptors or count bytes
 * read.
 */
#include "corvane/content_contracts/skill_folder_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "../src/reader/file_tree.hpp"
#include "test_support.hpp"

namespace corvane::content_contracts {
namespace skill_folder_reader_test {

using testing::TempDir;

// The description is pasted in unescaped, so a value with a line break would spill into further
// front matter lines. With the default description the text is 52 bytes long, which matters to the
// tests of byte limits.
std::string manifest(const std::string& description = "A test skill") {
  return "---\nname: test\ndescription: " + description + "\n---\n# Test\n";
}

// Gives the bare message of an unsafe-content refusal. An error of another kind comes back in
// angle brackets, so it cannot pass for a refusal text and a failed comparison still shows what
// happened.
std::string unsafe_text(const SourceObservationError& error) {
  const auto* unsafe = error.get_if<SourceObservationError::UnsafeContent>();
  return unsafe ? unsafe->message : "<" + error.describe() + ">";
}

// Turns a result into one string, so a single comparison proves both that the read failed and that
// it failed for the expected reason. A success becomes "<success>", which equals none of the
// expected texts.
template <typename T>
std::string failure_of(const std::expected<T, SourceObservationError>& result) {
  return result.has_value() ? "<success>" : unsafe_text(result.error());
}

// The streaming read with a flag that nobody cancels and the default limits of
// read_skill_directory.
std::expected<ContentHash, SourceObservationError> hash_of(const TempDir& root,
                                                           const std::string& relative) {
  return read_skill_directory(root.str(), relative, CancellationFlag());
}

// The descriptor that opendir itself holds is part of the count. It is there in each call, so two
// counts can be compared directly. Names that begin with a dot are skipped, which removes the "."
// and ".." entries.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  DIR* directory = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(directory)) count += entry->d_name[0] != '.';
  ::closedir(directory);
  return count;
}

// The fixture folders whose hashes are checked against the independent computation.
void build_fixture(const TempDir& root, int which) {
  // Each case writes a SKILL.md at the top, without which the reads would end in a not-found
  // error. The cases differ in what else could affect a hash: empty files and folders, modes,
  // names, sizes and depth.
  switch (which) {
    case 0:
      root.write("SKILL.md", manifest());
      break;
    // Empty folders at two depths and an empty file: none of them has content, so only their paths
    // can make them count in the hash.
    case 1:
      root.write("SKILL.md", manifest());
      root.write("docs/guide.md", "guide");
      root.write("docs/img/empty.bin", "");
      root.mkdir("empty");
      root.mkdir("docs/also-empty");
      break;
    case 2:
      root.write("SKILL.md", manifest());
      root.write("scripts/run.sh", "#!/bin/sh\necho hi\n", 0755);
      root.write("scripts/data.txt", "data", 0644);
      // An executable bit for the owner alone, beside the 0755 and 0644 files above. The literal
      // is split because the "E" of "ELF" is a hex digit and would otherwise join the escape
      // before it.
      root.write("tool",
                 "\x7f"
                 "ELF",
                 0700);
      break;
    case 3:
      root.write("SKILL.md", manifest("Unicode names"));
      root.write("caf\xC3\xA9/na\xC3\xAFve.md", "composed");
      root.write("\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82.txt", "greek");
      root.write("\xE6\x96\x87\xE6\xA1\xA3/with space.md", "cjk");
      root.write("a-b/a.b", "punctuation");
      break;
    case 4: {
      root.write("SKILL.md", manifest());
      std::string big;
      // 7919 is odd, so each run of 256 bytes holds every byte value once, NUL included. The
      // largest product, 299999 * 7919, is about 2.38 billion and still fits in 32 bits.
      for (std::uint32_t i = 0; i < 300000; ++i)
        big.push_back(static_cast<char>((i * 7919u) % 256));
      // 300000 bytes are four full pieces of 65536 and a rest of 37856, so the last piece is a
      // partial one.
      root.write("blob.bin", big);  // crosses several 64 KiB pieces
      // Exactly one 64 KiB piece: the end of the file falls on the boundary, where a loop could
      // lose the last piece or count an empty one.
      root.write("exact.bin", std::string(65536, 'x'));
      break;
    }
    case 5:
      root.write("SKILL.md", manifest());
      {
        // Twenty-four folders, one inside the other, each with two files and an empty folder
        // beside the next level. A walk has siblings to deal with at each level as well as the
        // descent. The prefix keeps its trailing slash, so names are simply appended.
        std::string deep;
        for (int level = 0; level < 24; ++level) {
          deep += "d" + std::to_string(level) + "/";
          root.write(deep + "f.txt", "level " + std::to_string(level));
          root.write(deep + "g.txt", "sibling " + std::to_string(level));
          root.mkdir(deep + "side");
        }
      }
      // Sixty files with the same content, so nothing but their names tells them apart.
      for (int i = 0; i < 60; ++i) root.write("many/" + std::to_string(i) + ".md", "n");
      break;
  }
}

// Must match the cases of build_fixture. A case beyond the count would go untested; a count beyond
// the cases would leave a folder empty, and its reads would fail for want of a SKILL.md.
constexpr int k_fixture_count = 6;

TEST(SkillFolderReader, HashesEqualAnIndependentComputation) {
  if (!testing::python_available()) GTEST_SKIP() << "python3 is not installed";
  // The folders have to outlive the call of run_vectors, which receives only their paths, and the
  // reads that follow it. Holding them by pointer lets the vector grow without moving a TempDir.
  std::vector<std::unique_ptr<TempDir>> roots;
  std::vector<std::string> arguments;
  for (int which = 0; which < k_fixture_count; ++which) {
    roots.push_back(std::make_unique<TempDir>());
    build_fixture(*roots.back(), which);
    // Three arguments for each fixture, closed by "--", so one call of run_vectors covers all of
    // them.
    arguments.insert(arguments.end(), {"folder-hash", roots.back()->str(), "--"});
  }
  const auto lines = testing::run_vectors(arguments);
  // The answer has two lines for each fixture, 12 in all. The indexing below relies on that, so a
  // wrong count has to end the test here.
  ASSERT_EQ(lines.size(), 2u * k_fixture_count);
  for (int which = 0; which < k_fixture_count; ++which) {
    const TempDir& root = *roots[static_cast<std::size_t>(which)];
    const std::vector<std::string> expected = {lines[2 * which], lines[2 * which + 1]};
    auto streamed = hash_of(root, "");
    ASSERT_TRUE(streamed.has_value()) << which << " " << streamed.error().describe();
    EXPECT_EQ(*streamed, expected[0]) << which;

    auto bundle = read_skill_content(root.str(), "", "origin", "name");
    ASSERT_TRUE(bundle.has_value()) << which << " " << bundle.error().describe();
    EXPECT_EQ(content_hash(*bundle), expected[0]) << which;
    EXPECT_EQ(legacy_content_hash(*bundle), expected[1]) << which;
    // matches_content_hash has to accept the legacy form too, not just the value that content_hash
    // returns.
    EXPECT_TRUE(matches_content_hash(*bundle, expected[1])) << which;
  }
}

// Compares the two reads with each other rather than with outside values. It needs no Python, so
// their agreement is still checked where the test above is skipped.
TEST(SkillFolderReader, StreamingAndBundleReadsAgree) {
  for (int which = 0; which < k_fixture_count; ++which) {
    TempDir root;
    build_fixture(root, which);
    auto streamed = hash_of(root, "");
    auto bundle = read_skill_content(root.str(), "", "local", "Skill");
    ASSERT_TRUE(streamed.has_value() && bundle.has_value()) << which;
    EXPECT_EQ(*streamed, content_hash(*bundle)) << which;
    EXPECT_EQ(bundle->origin, "local");
    EXPECT_EQ(bundle->name, "Skill");
    EXPECT_TRUE(validate_content_bundle(*bundle).has_value()) << which;
  }
}

TEST(SkillFolderReader, HashIgnoresCreationOrderButNotTheExecutableBit) {
  // The same three files are written in opposite orders. A directory listing promises no order, so
  // a hash that followed the listing could differ between the two folders.
  TempDir first;
  first.write("SKILL.md", manifest());
  first.write("b/two.sh", "two", 0755);
  first.write("a/one.md", "one");
  TempDir second;
  second.write("a/one.md", "one");
  second.write("b/two.sh", "two", 0755);
  second.write("SKILL.md", manifest());
  EXPECT_EQ(hash_of(first, "").value(), hash_of(second, "").value());

  ::chmod((second.path() / "b/two.sh").c_str(), 0644);
  // The chmod changed neither names nor bytes, so the mode alone must account for the new hash.
  EXPECT_NE(hash_of(first, "").value(), hash_of(second, "").value());
  auto bundle = read_skill_content(second.str(), "", "o", "n").value();
  // two.sh was the only executable file, so after the chmod no file of the bundle may carry the
  // flag.
  for (const ContentFile& file : bundle.files) EXPECT_FALSE(file.executable) << file.path;
}

TEST(SkillFolderReader, EmptySubfoldersChangeTheHash) {
  TempDir root;
  root.write("skill/SKILL.md", manifest());
  const ContentHash before = hash_of(root, "skill").value();
  root.mkdir("skill/empty");
  const ContentHash after = hash_of(root, "skill").value();
  EXPECT_NE(before, after);
  auto bundle = read_skill_content(root.str(), "skill", "o", "n").value();
  // No file path mentions an empty folder, so the bundle has to list it separately. The path is
  // relative to the skill: "empty", not "skill/empty".
  EXPECT_EQ(bundle.directories, std::vector<std::string>{"empty"});
}

TEST(SkillFolderReader, ReadsACandidateBelowTheRoot) {
  TempDir root;
  root.write("tools/pdf/SKILL.md", manifest());
  root.write("tools/pdf/ref/a.md", "a");
  root.write("tools/other.md", "not part of the skill");
  // A "." in the middle and a trailing slash are accepted and do not show in the result. A leading
  // "./" is refused, as the next test shows.
  auto bundle = read_skill_content(root.str(), "tools/./pdf/", "o", "n");
  ASSERT_TRUE(bundle.has_value()) << bundle.error().describe();
  std::set<std::string> paths;
  for (const ContentFile& file : bundle->files) paths.insert(file.path);
  EXPECT_EQ(paths, (std::set<std::string>{"SKILL.md", "ref/a.md"}));
  EXPECT_EQ(resolve_candidate_directory(root.str(), "tools//pdf").value(),
            std::filesystem::canonical(root.path() / "tools/pdf").string());
}

TEST(ResolveCandidateDirectory, RefusesUnsafeRelativePathsBeforeReading) {
  TempDir root;
  root.write("SKILL.md", manifest());
  // Backslashes and "C:" are legal in Linux file names, yet they are refused as well. Several of
  // these paths do not exist below the root, so invalid_input instead of a not-found error shows
  // that the text is judged before the disk is consulted.
  for (const char* relative : {"..", "../x", "a/../b", "/etc", "a\\b", "C:x", "./a"}) {
    auto result = resolve_candidate_directory(root.str(), relative);
    ASSERT_FALSE(result.has_value()) << relative;
    EXPECT_EQ(result.error(), SourceObservationError::invalid_input(relative)) << relative;
    EXPECT_EQ(map_source_io_error(result.error()).code, "invalid_input");
  }
}

TEST(ResolveCandidateDirectory, RefusesLinksEscapesAndFiles) {
  TempDir root;
  TempDir outside;
  outside.write("skill/SKILL.md", manifest());
  root.write("inner/SKILL.md", manifest());
  root.write("file.md", "x");
  std::filesystem::create_directory_symlink(root.path() / "inner", root.path() / "alias");
  std::filesystem::create_directory_symlink(outside.path(), root.path() / "out");

  // A trailing slash or "/." makes the system follow the link, so a check of the path as spelled
  // would see the folder behind it. The link must be recognised in each spelling, even though its
  // target lies inside the root.
  for (const char* spelling : {"alias", "alias/", "alias/.", "alias//"}) {
    EXPECT_EQ(failure_of(resolve_candidate_directory(root.str(), spelling)),
              "candidate is a symbolic link")
        << spelling;
  }
  // Here the link is a middle component and the last one is a real folder. The refusal therefore
  // comes from where the resolved path ends up, not from the kind of the last component.
  EXPECT_EQ(failure_of(resolve_candidate_directory(root.str(), "out/skill")),
            "candidate escapes project");
  EXPECT_EQ(failure_of(resolve_candidate_directory(root.str(), "file.md")),
            "candidate kind does not match source");
  auto missing = resolve_candidate_directory(root.str(), "nowhere");
  ASSERT_FALSE(missing.has_value());
  ASSERT_TRUE(missing.error().is<SourceObservationError::Io>());
  // A missing folder is an I/O error, not a refusal of content, which lets a caller tell an absent
  // candidate from a forbidden one.
  EXPECT_TRUE(missing.error().get_if<SourceObservationError::Io>()->error.is_not_found());
  EXPECT_EQ(map_source_io_error(missing.error()).code, "source_io");

  // A NUL cannot cut a path short and name another folder.
  root.write("inner-but-longer/SKILL.md", manifest());
  // The explicit lengths keep the NUL inside the strings: 5 letters, the NUL and 11 more
  // characters make 17. Cut at the NUL, both pairs would name the existing folder "inner" and
  // succeed, so the test expects EINVAL for the relative path and for the root alike.
  for (const auto& [source, relative] :
       {std::pair{root.str(), std::string("inner\0-but-longer", 17)},
        std::pair{root.str() + std::string("\0x", 2), std::string("inner")}}) {
    auto result = resolve_candidate_directory(source, relative);
    ASSERT_FALSE(result.has_value());
    const auto* io = result.error().get_if<SourceObservationError::Io>();
    ASSERT_NE(io, nullptr) << result.error().describe();
    EXPECT_EQ(io->error.code, EINVAL);
  }

  // A root that is itself a link is taken by its canonical form.
  TempDir holder;
  // Only the candidate is refused for being a link. The root may be one, and the result is then
  // spelled with the real folder, not with the link.
  std::filesystem::create_directory_symlink(root.path(), holder.path() / "root-link");
  EXPECT_EQ(resolve_candidate_directory((holder.path() / "root-link").string(), "inner").value(),
            std::filesystem::canonical(root.path() / "inner").string());
}

TEST(SkillFolderReader, RequiresARegularManifest) {
  TempDir root;
  root.write("none/readme.md", "x");
  root.mkdir("dir/SKILL.md");
  root.write("target/SKILL.md", manifest());
  root.mkdir("linked");
  std::filesystem::create_symlink(root.path() / "target/SKILL.md", root.path() / "linked/SKILL.md");
  root.mkdir("fifo");
  // An ordinary open of a FIFO for reading waits for a writer. A reader that opened the manifest
  // before learning its kind would hang here rather than fail.
  ASSERT_EQ(::mkfifo((root.path() / "fifo/SKILL.md").c_str(), 0644), 0);
  root.write("lower/skill.md", manifest());

  // With no entry named exactly SKILL.md the error is not-found, and a lowercase skill.md does not
  // stand in for it. An entry of that name but of the wrong kind is refused as unsafe content in
  // the loop below.
  for (const char* relative : {"none", "lower"}) {
    auto result = hash_of(root, relative);
    ASSERT_FALSE(result.has_value()) << relative;
    const auto* io = result.error().get_if<SourceObservationError::Io>();
    ASSERT_NE(io, nullptr) << relative;
    EXPECT_TRUE(io->error.is_not_found());
  }
  for (const char* relative : {"dir", "linked", "fifo"}) {
    EXPECT_EQ(failure_of(hash_of(root, relative)), "Skill manifest is not a regular file")
        << relative;
    EXPECT_EQ(failure_of(read_skill_content(root.str(), relative, "o", "n")),
              "Skill manifest is not a regular file")
        << relative;
  }
}

TEST(SkillFolderReader, RefusesContentItCannotReproduce) {
  struct Case {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing and receive the
    // folder as their argument.
    void (*build)(const TempDir&);
    const char* expected;
  };
  const Case cases[] = {
      {"case twins",
       [](const TempDir& r) {
         r.write("README.md", "a");
         r.write("readme.md", "b");
       },
       "Skill contains case-conflicting paths"},
      {"folder and file",
       [](const TempDir& r) {
         // Paths conflict across kinds too: a folder "docs" and a file "DOCS" cannot both exist
         // where case is ignored.
         r.mkdir("docs");
         r.write("DOCS", "b");
       },
       "Skill contains case-conflicting paths"},
      {"final sigma twins",
       [](const TempDir& r) {
         // Lowercasing ΟΣ gives ος because a sigma at the end of a word takes its final form.
         // Folding ASCII letters alone would miss this pair.
         r.write("\xCE\x9F\xCE\xA3", "a");  // ΟΣ
         r.write("\xCE\xBF\xCF\x82", "b");  // ος
       },
       "Skill contains case-conflicting paths"},
      {"nested skill", [](const TempDir& r) { r.write("sub/SKILL.md", "x"); },
       "Skill contains a nested Skill"},
      {"file link",
       [](const TempDir& r) {
         // The link's target is a regular file within the same skill and is refused all the same:
         // being a link is enough.
         r.write("real.md", "x");
         std::filesystem::create_symlink(r.path() / "real.md", r.path() / "link.md");
       },
       "Skill contains an unsupported entry"},
      {"folder link",
       [](const TempDir& r) {
         r.mkdir("real");
         std::filesystem::create_directory_symlink(r.path() / "real", r.path() / "sub/link");
       },
       "Skill contains an unsupported entry"},
      {"dangling link",
       [](const TempDir& r) {
         std::filesystem::create_symlink(r.path() / "missing", r.path() / "dangling");
       },
       "Skill contains an unsupported entry"},
      {"pipe", [](const TempDir& r) { ::mkfifo((r.path() / "pipe").c_str(), 0644); },
       "Skill contains an unsupported entry"},
      {"backslash name", [](const TempDir& r) { r.write("a\\b.md", "x"); },
       "Skill contains an unsupported entry"},
      {"non-UTF-8 name", [](const TempDir& r) { r.write("bad\xff.md", "x"); }, "path is not UTF-8"},
      {"non-UTF-8 folder", [](const TempDir& r) { r.write("\xc3(/x.md", "x"); },
       "path is not UTF-8"},
  };
  for (const Case& c : cases) {
    TempDir root;
    root.write("SKILL.md", manifest());
    // Creating a link does not create its parent folder, so "sub" has to exist before the case
    // that places a link in it.
    std::filesystem::create_directories(root.path() / "sub");
    c.build(root);
    EXPECT_EQ(failure_of(hash_of(root, "")), c.expected) << c.label;
    EXPECT_EQ(failure_of(read_skill_content(root.str(), "", "o", "n")), c.expected) << c.label;
  }
}

// A refusal of one entry names it, relative to the skill's folder, so the user knows which of
// its files to put right; a refusal of the whole skill names none. Both entry points agree, and
// the path reaches the provider error's field.
TEST(SkillFolderReader, NamesTheEntryItRefuses) {
  struct Case {
    const char* label;
    void (*build)(const TempDir&);
    std::string_view message;
    // Any of these may be named (the walk order of twins is the listing's); none: no path.
    std::vector<std::string> paths;
    // Cases that leave this out run with the in-memory bounds, so just the size cases at the end
    // of the table need to name their own.
    ReadLimits limits = ReadLimits::in_memory();
  };
  // Each set tightens one bound, so one refusal is possible for each. Files of 5000 bytes exceed
  // 4096; SKILL.md, docs and docs/a.md are three entries against two; docs/deeper is a folder at
  // depth 2 against 1; two files of 3000 bytes pass 4096 only together.
  ReadLimits small_files = ReadLimits::in_memory();
  small_files.max_file_bytes = 4096;
  ReadLimits few_entries = ReadLimits::in_memory();
  few_entries.max_entries = 2;
  ReadLimits shallow = ReadLimits::in_memory();
  shallow.max_depth = 1;
  ReadLimits small_skill = ReadLimits::in_memory();
  small_skill.max_total_bytes = 4096;
  // Bytes that are not UTF-8 appear in the reported path as U+FFFD, so the path itself is always
  // valid text. For the folder "\xc3(" just the first byte is replaced, since "(" stands on its
  // own. A file that is both too large and badly named is reported for its size.
  const Case cases[] = {
      {"file link",
       [](const TempDir& r) {
         r.write("real.md", "x");
         std::filesystem::create_symlink(r.path() / "real.md", r.path() / "docs/link.md");
       },
       k_unsupported_entry,
       {"docs/link.md"}},
      {"folder link",
       [](const TempDir& r) {
         r.mkdir("real");
         std::filesystem::create_directory_symlink(r.path() / "real", r.path() / "docs/real");
       },
       k_unsupported_entry,
       {"docs/real"}},
      {"dangling link",
       [](const TempDir& r) {
         std::filesystem::create_symlink(r.path() / "missing", r.path() / "dangling");
       },
       k_unsupported_entry,
       {"dangling"}},
      {"linked manifest",
       [](const TempDir& r) {
         r.write("docs/manifest.md", manifest());
         // The loop below has already written a SKILL.md, and a link cannot be created over an
         // existing name.
         std::filesystem::remove(r.path() / "SKILL.md");
         std::filesystem::create_symlink(r.path() / "docs/manifest.md", r.path() / "SKILL.md");
       },
       k_manifest_not_regular,
       {"SKILL.md"}},
      {"pipe",
       [](const TempDir& r) { ::mkfifo((r.path() / "docs/pipe").c_str(), 0644); },
       k_unsupported_entry,
       {"docs/pipe"}},
      {"backslash name",
       [](const TempDir& r) { r.write("docs/a\\b.md", "x"); },
       k_unsupported_entry,
       {"docs/a\\b.md"}},
      {"non-UTF-8 name",
       [](const TempDir& r) { r.write("docs/bad\xff.md", "x"); },
       k_path_not_utf8,
       {"docs/bad\xEF\xBF\xBD.md"}},
      {"non-UTF-8 folder",
       [](const TempDir& r) { r.write("\xc3(/x.md", "x"); },
       k_path_not_utf8,
       {"\xEF\xBF\xBD("}},
      {"case twins",
       [](const TempDir& r) {
         r.write("docs/README.md", "a");
         r.write("docs/readme.md", "b");
       },
       k_case_conflict,
       {"docs/README.md", "docs/readme.md"}},
      {"nested skill",
       [](const TempDir& r) { r.write("docs/inner/SKILL.md", manifest()); },
       k_nested_skill,
       {"docs/inner/SKILL.md"}},
      {"file too large",
       [](const TempDir& r) { r.write("docs/big.bin", std::string(5000, 'b')); },
       k_file_too_large,
       {"docs/big.bin"},
       small_files},
      {"too large, name not UTF-8",
       [](const TempDir& r) { r.write("docs/big\xfe.bin", std::string(5000, 'b')); },
       k_file_too_large,
       {"docs/big\xEF\xBF\xBD.bin"},
       small_files},
      {"too many entries",
       [](const TempDir& r) { r.write("docs/a.md", "a"); },
       k_skill_too_many_entries,
       {},
       few_entries},
      {"too deep",
       [](const TempDir& r) { r.write("docs/deeper/a.md", "a"); },
       k_skill_too_deep,
       {},
       shallow},
      {"content too large",
       [](const TempDir& r) {
         r.write("docs/a.bin", std::string(3000, 'a'));
         r.write("docs/b.bin", std::string(3000, 'b'));
       },
       k_content_too_large,
       {},
       small_skill},
  };
  for (const Case& c : cases) {
    TempDir root;
    root.write("SKILL.md", manifest());
    root.mkdir("docs");
    c.build(root);
    auto streamed = read_skill_directory(root.str(), "", CancellationFlag(), c.limits);
    auto bundle = read_skill_content(root.str(), "", "o", "n", c.limits);
    // A read that succeeds yields a null pointer here, which the first assertion turns into a
    // failure. Both errors then go through the same checks, so a difference between the entry
    // points shows up.
    for (const SourceObservationError* error :
         {streamed ? nullptr : &streamed.error(), bundle ? nullptr : &bundle.error()}) {
      ASSERT_NE(error, nullptr) << c.label;
      const auto* unsafe = error->get_if<SourceObservationError::UnsafeContent>();
      ASSERT_NE(unsafe, nullptr) << c.label << ": " << error->describe();
      EXPECT_EQ(unsafe->message, c.message) << c.label;
      const SourceProviderError mapped = map_source_io_error(*error);
      // Refusals for a bound share the too-large code, and the others remain unsafe_content. The
      // message decides which of the two applies.
      EXPECT_EQ(mapped.code, is_read_bound_refusal(c.message) ? k_skill_too_large_code
                                                              : std::string_view("unsafe_content"))
          << c.label;
      EXPECT_EQ(mapped.field, unsafe->path) << c.label;
      // An empty list means the skill as a whole was refused, so a path here would wrongly blame a
      // single entry.
      if (c.paths.empty()) {
        EXPECT_EQ(unsafe->path, std::nullopt) << c.label;
        continue;
      }
      ASSERT_TRUE(unsafe->path.has_value()) << c.label;
      EXPECT_NE(std::find(c.paths.begin(), c.paths.end(), *unsafe->path), c.paths.end())
          << c.label << ": " << *unsafe->path;
    }
  }
}

TEST(SkillFolderReader, AcceptsALowercaseManifestBelowTheTop) {
  TempDir root;
  root.write("SKILL.md", manifest());
  // A nested skill is recognised by the exact name SKILL.md. Other case and a longer name are
  // ordinary content, and neither conflicts with the manifest at the top, because whole paths are
  // compared.
  root.write("sub/skill.md", "notes");
  root.write("sub/SKILL.md.bak", "backup");
  EXPECT_TRUE(hash_of(root, "").has_value());
}

TEST(SkillFolderReader, ReportsPermissionDenied) {
  // Root ignores the permission bits of folders, so the read would succeed and there would be no
  // error to check.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir root;
  root.write("SKILL.md", manifest());
  // The file must be written before the folder loses its permissions; afterwards it could not be
  // created.
  root.write("locked/secret.md", "x");
  ::chmod((root.path() / "locked").c_str(), 0);
  auto result = hash_of(root, "");
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<SourceObservationError::Io>()) << result.error().describe();
  EXPECT_EQ(map_source_io_error(result.error()).code, "source_permission_denied");
  EXPECT_TRUE(map_source_io_error(result.error()).retryable);
}

TEST(SkillFolderReader, AppliesReadLimits) {
  TempDir root;
  root.write("SKILL.md", manifest());
  root.write("a.bin", std::string(5000, 'a'));
  root.write("b.bin", std::string(5000, 'b'));
  // The braces give the bound for one file, then the one for the total; the remaining members keep
  // their defaults. A file of 5000 bytes is over 4096.
  EXPECT_EQ(failure_of(read_skill_directory(root.str(), "", CancellationFlag(), {4096, 1 << 20})),
            "Skill file is too large");
  // Both files are within 8192, but together with the manifest they make 10052 bytes against a
  // total of 9000.
  EXPECT_EQ(failure_of(read_skill_content(root.str(), "", "o", "n", {8192, 9000})),
            "Skill content is too large");
  EXPECT_TRUE(read_skill_content(root.str(), "", "o", "n", {8192, 1 << 20}).has_value());
}

// A read for a bundle stops at the first entry over the library's bounds of entries and depth,
// counted as check_skill_bounds counts them; such a refusal, and one over a byte bound, is
// answered as a skill too large rather than as unsafe content.
TEST(SkillFolderReader, StopsAtTheLibrarysBoundsOfEntriesAndDepth) {
  TempDir root;
  root.write("SKILL.md", manifest());
  root.write("a/b/notes.md", "x");  // a, a/b and the file: four entries with SKILL.md
  ReadLimits limits;
  limits.max_entries = 4;
  limits.max_depth = 2;
  auto read = read_skill_content(root.str(), "", "o", "n", limits);
  ASSERT_TRUE(read.has_value()) << read.error().describe();
  EXPECT_TRUE(check_skill_bounds(*read).has_value());

  // The fifth entry against a bound of four. It is removed again below so that the next refusal
  // can come from the depth alone.
  root.write("c.md", "one entry more");
  auto wide = read_skill_content(root.str(), "", "o", "n", limits);
  EXPECT_EQ(failure_of(wide), k_skill_too_many_entries);
  EXPECT_EQ(map_source_io_error(wide.error()).code, k_skill_too_large_code);
  std::filesystem::remove(root.path() / "c.md");

  // The folder a/b/c is at depth 3 against a bound of 2. With its file the skill has six entries,
  // so the entry bound is raised to 100; left at four, it could be the one that refuses.
  root.write("a/b/c/notes.md", "a folder one deeper");
  limits.max_entries = 100;
  auto deep = read_skill_content(root.str(), "", "o", "n", limits);
  EXPECT_EQ(failure_of(deep), k_skill_too_deep);
  EXPECT_EQ(map_source_io_error(deep.error()).code, k_skill_too_large_code);
  // The streaming read that hashes a folder holds one buffer and has no such bounds.
  EXPECT_TRUE(hash_of(root, "").has_value());

  // The depth bound is lifted so that the bound for one file is what refuses: the manifest alone
  // is larger than one byte.
  limits.max_file_bytes = 1;
  limits.max_depth = 10;
  EXPECT_EQ(map_source_io_error(read_skill_content(root.str(), "", "o", "n", limits).error()).code,
            k_skill_too_large_code);
  EXPECT_EQ(ReadLimits::in_memory().max_entries, k_skill_max_entries);
  EXPECT_EQ(ReadLimits::in_memory().max_depth, k_skill_max_depth);
}

// The bytes this process has read through read(2) and its kind so far.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // The file has one "name: value" pair per line. The rchar counter includes bytes served from the
  // page cache, so reads of files written a moment ago are counted too.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A skill over a bound is refused from the walk that measures it, before any file is read:
// a skill of many files is not read whole to find that its last entry is one too many.
TEST(SkillFolderReader, RefusesASkillOverItsBoundsBeforeReadingAnyFile) {
  TempDir root;
  root.write("SKILL.md", manifest());
  const std::string block(64 * 1024, 'x');
  // With SKILL.md and the folder "d" this makes 42 entries, one more than the 41 that the first
  // case allows.
  for (int i = 0; i < 40; ++i) root.write("d/f" + std::to_string(i) + ".md", block);
  struct Case {
    const char* name;
    ReadLimits limits;
    std::string_view refusal;
  };
  // 40 * 65536 + 52 = 2621492 bytes, the exact size of the content. The "total" case allows one
  // byte less, so the refusal depends on the very last byte.
  const std::uint64_t all = 40 * block.size() + manifest().size();
  const Case cases[] = {
      {"entries", {1 << 20, 1 << 30, 41, 10}, k_skill_too_many_entries},
      {"depth", {1 << 20, 1 << 30, 100, 0}, k_skill_too_deep},
      {"file", {block.size() - 1, 1 << 30, 100, 10}, k_file_too_large},
      {"total", {1 << 20, all - 1, 100, 10}, k_content_too_large},
  };
  for (const Case& c : cases) {
    // The counter covers the whole process and only grows, so the difference spans both reads.
    // Nothing else that reads files may be placed between the two samples.
    const std::uint64_t before = bytes_read_so_far();
    auto bundle = read_skill_content(root.str(), "", "o", "n", c.limits);
    auto hash = read_skill_directory(root.str(), "", CancellationFlag{}, c.limits);
    const std::uint64_t read = bytes_read_so_far() - before;
    EXPECT_EQ(failure_of(bundle), c.refusal) << c.name;
    EXPECT_EQ(failure_of(hash), c.refusal) << c.name;
    // Less than one of its files: only the listing and this process's own bookkeeping.
    EXPECT_LT(read, block.size()) << c.name;
  }
  EXPECT_EQ(ReadLimits::in_memory().max_total_bytes, k_skill_max_bytes);
}

// Both entry points must draw the line at the same byte: a file or a folder exactly at its bound
// is read by both, one byte more is refused by both.
TEST(SkillFolderReader, BothEntryPointsAgreeAtTheReadLimits) {
  constexpr std::uint64_t k_limit = 5000;
  const std::string skill = manifest();
  struct Case {
    std::uint64_t file_bytes;
    ReadLimits limits;
    const char* expected;  // nullptr: read
  };
  // 52 + 5000 = 5052 bytes. The table tests the total at 5051, which is refused, and at 5052,
  // which is read.
  const std::uint64_t total_at = skill.size() + k_limit;
  const Case cases[] = {
      {k_limit - 1, {k_limit, 1 << 20}, nullptr},
      {k_limit, {k_limit, 1 << 20}, nullptr},
      {k_limit + 1, {k_limit, 1 << 20}, "Skill file is too large"},
      {k_limit, {1 << 20, total_at - 1}, "Skill content is too large"},
      {k_limit, {1 << 20, total_at}, nullptr},
      {0, {0, skill.size()}, "Skill file is too large"},  // the manifest itself is over
  };
  for (const Case& c : cases) {
    TempDir root;
    root.write("SKILL.md", skill);
    root.write("data.bin", std::string(c.file_bytes, 'd'));
    // The label carries the file size and both bounds, since the cases have no names of their own.
    const std::string label = std::to_string(c.file_bytes) + " bytes, limits " +
                              std::to_string(c.limits.max_file_bytes) + "/" +
                              std::to_string(c.limits.max_total_bytes);
    auto streamed = read_skill_directory(root.str(), "", CancellationFlag(), c.limits);
    auto bundle = read_skill_content(root.str(), "", "o", "n", c.limits);
    if (c.expected != nullptr) {
      EXPECT_EQ(failure_of(streamed), c.expected) << label;
      EXPECT_EQ(failure_of(bundle), c.expected) << label;
      continue;
    }
    ASSERT_TRUE(streamed.has_value()) << label << ": " << streamed.error().describe();
    ASSERT_TRUE(bundle.has_value()) << label << ": " << bundle.error().describe();
    EXPECT_EQ(*streamed, content_hash(*bundle)) << label;
    // Limits decide whether a folder is read, never what its hash is: the value must equal the one
    // obtained with the default limits.
    EXPECT_EQ(*streamed, hash_of(root, "").value()) << label;
  }
  // An empty file is within even a zero bound.
  TempDir root;
  // An empty SKILL.md is read without complaint, so at this level the manifest only has to be a
  // regular file; its text is not judged.
  root.write("SKILL.md", "");
  EXPECT_TRUE(read_skill_content(root.str(), "", "o", "n", {0, 0}).has_value());
  EXPECT_TRUE(read_skill_directory(root.str(), "", CancellationFlag(), {0, 0}).has_value());
}

TEST(MapSourceIoError, GivesEachKindItsProviderCode) {
  struct Case {
    SourceObservationError error;
    const char* code;
    const char* message;
    bool retryable;
  };
  // Invalid input and unsafe content are not retryable, while a change, a network failure, a
  // cancel and the I/O errors are. EACCES and EPERM share one code but keep their own system
  // messages.
  const Case cases[] = {
      {SourceObservationError::invalid_input("a/../b"), "invalid_input", "a/../b", false},
      {SourceObservationError(SourceObservationError::InvalidPath{"p"}), "invalid_input", "p",
       false},
      {SourceObservationError::unsafe_content("Skill contains a nested Skill"), "unsafe_content",
       "Skill contains a nested Skill", false},
      {SourceObservationError::changed(), "source_content_changed",
       "Source content changed during observation; retry the operation", true},
      {SourceObservationError::network("offline"), "network", "offline", true},
      {SourceObservationError::cancelled(), "cancelled", "source operation cancelled", true},
      {SourceObservationError::io(IoError::from_errno(EACCES)), "source_permission_denied",
       "Permission denied", true},
      {SourceObservationError::io(IoError::from_errno(EPERM)), "source_permission_denied",
       "Operation not permitted", true},
      {SourceObservationError::io(IoError::from_errno(ENOENT)), "source_io",
       "No such file or directory", true},
  };
  for (const Case& c : cases) {
    SourceProviderError mapped = map_source_io_error(c.error);
    EXPECT_EQ(mapped.code, c.code);
    EXPECT_EQ(mapped.message, c.message);
    EXPECT_EQ(mapped.retryable, c.retryable) << c.code;
    // None of these errors carries a path, and the text "offline" matches no known reason for a
    // network failure, so the field has to stay empty.
    EXPECT_FALSE(mapped.field.has_value());
    EXPECT_FALSE(mapped.warning_only);
  }
}

// The path of a refused entry becomes the field of the provider error, whichever code the
// refusal maps to; a refusal without one leaves the field empty.
TEST(MapSourceIoError, PutsTheRefusedEntryInTheField) {
  struct Case {
    SourceObservationError error;
    std::string_view code;
    std::optional<std::string> field;
  };
  const Case cases[] = {
      {SourceObservationError::unsafe_content(std::string(k_unsupported_entry), "docs/link"),
       "unsafe_content", "docs/link"},
      {SourceObservationError::unsafe_content(std::string(k_nested_skill), "a/SKILL.md"),
       "unsafe_content", "a/SKILL.md"},
      {SourceObservationError::unsafe_content(std::string(k_file_too_large), "data/big.bin"),
       k_skill_too_large_code, "data/big.bin"},
      {SourceObservationError::unsafe_content(std::string(k_content_too_large)),
       k_skill_too_large_code, std::nullopt},
      {SourceObservationError::unsafe_content(std::string(k_case_conflict)), "unsafe_content",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const SourceProviderError mapped = map_source_io_error(c.error);
    EXPECT_EQ(mapped.code, c.code) << c.error.describe();
    // The pointer is used unchecked because each case in the table is built by unsafe_content. A
    // case of another kind would need its own check.
    EXPECT_EQ(mapped.message, c.error.get_if<SourceObservationError::UnsafeContent>()->message);
    EXPECT_EQ(mapped.field, c.field) << c.error.describe();
    EXPECT_FALSE(mapped.retryable);
  }
  // The same refusal of another entry is another error.
  EXPECT_NE(SourceObservationError::unsafe_content(std::string(k_unsupported_entry), "a"),
            SourceObservationError::unsafe_content(std::string(k_unsupported_entry), "b"));
}

TEST(SkillFolderReader, StopsWhenCancelled) {
  TempDir root;
  root.write("SKILL.md", manifest());
  CancellationFlag cancelled;
  // The flag is raised before the read starts, so this covers the check at the outset; the next
  // test covers a cancel that arrives midway.
  cancelled.cancel();
  auto result = read_skill_directory(root.str(), "", cancelled);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<SourceObservationError::Cancelled>());
  EXPECT_EQ(map_source_io_error(result.error()), cancelled_provider_error());
}

// Cancels once the reader holds the big file open, so the cancel lands mid-file.
TEST(SkillFolderReader, StopsWithinALongFileRead) {
  TempDir root;
  root.write("SKILL.md", manifest());
  // 64 MiB keep the reader busy long enough for the helper to find the open file. Each piece read
  // is a chance to notice the cancel.
  const auto big = root.write("big.bin", std::string(64 << 20, 'z'));
  // The links in /proc/self/fd show resolved paths. If the temporary folder were reached through a
  // link, the unresolved path would never match.
  const std::string target = std::filesystem::canonical(big).string();
  auto cancel_once_open = [&](const CancellationFlag& flag, const std::atomic<bool>& done) {
    while (!done && !flag.is_cancelled()) {
      DIR* fds = ::opendir("/proc/self/fd");
      while (dirent* entry = ::readdir(fds)) {
        char link[4096];
        std::string name = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = ::readlink(name.c_str(), link, sizeof link);
        // readlink writes no terminating NUL, so the string is built from the returned length.
        // Entries that are not links give a negative result and are passed over.
        if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == target) flag.cancel();
      }
      ::closedir(fds);
    }
  };
  // A read that ends before the helper saw the file open proves nothing; try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A new flag for each attempt, since the helper may have cancelled the last one just too late
    // to stop the read.
    CancellationFlag flag;
    std::atomic<bool> done = false;
    // std::thread hands the helper a copy of the flag, so the test relies on copies sharing one
    // state: the cancel made through the copy must reach the reader. The atomic cannot be copied
    // and is passed by reference.
    std::thread canceller(cancel_once_open, flag, std::cref(done));
    auto result = read_skill_directory(root.str(), "", flag);
    // Must come before the join. A helper that never saw the file open leaves its loop only
    // through this or a cancel, and the join would otherwise wait for ever.
    done = true;
    canceller.join();
    if (result.has_value()) continue;
    EXPECT_TRUE(result.error().is<SourceObservationError::Cancelled>())
        << result.error().describe();
    return;
  }
  ADD_FAILURE() << "the cancel never landed during the read";
}

// A helper keeps changing the folder while reads run; a read that overlaps a change must end
// with Changed, never with a hash or another failure. Reads repeat until one overlaps.
using ReadFailure = std::optional<SourceObservationError> (*)(const TempDir&);

// Reports the error of a streaming read, or nothing when it succeeded. bundle_failure does the
// same for the bundle read, so read_while can drive either one.
std::optional<SourceObservationError> streamed_failure(const TempDir& root) {
  auto result = hash_of(root, "");
  return result ? std::nullopt : std::optional(result.error());
}

std::optional<SourceObservationError> bundle_failure(const TempDir& root) {
  auto result = read_skill_content(root.str(), "", "o", "n");
  return result ? std::nullopt : std::optional(result.error());
}

// Runs the change over and over on a second thread while this one reads, and returns the first
// failure. The change is called with a rising step number, which lets it do something different
// each time.
template <typename Change>
SourceObservationError read_while(const TempDir& root, Change change,
                                  ReadFailure read = streamed_failure) {
  std::atomic<bool> done = false;
  std::atomic<int> steps = 0;
  std::thread changer([&] {
    // The cap ends the helper even if "done" is never set. The step count is published after the
    // change, so the wait below ends only once the folder has really been altered.
    for (int step = 0; !done && step < 10'000'000; ++step) {
      change(step);
      steps = step + 1;
    }
  });
  while (steps == 0) std::this_thread::yield();
  std::optional<SourceObservationError> failure;
  // A read that fits between two changes rightly succeeds, so success is no verdict and up to 50
  // reads are made.
  for (int attempt = 0; attempt < 50 && !failure; ++attempt) {
    failure = read(root);
  }
  // The helper uses local variables by reference, so it has to be stopped and joined before they
  // go out of scope.
  done = true;
  changer.join();
  EXPECT_TRUE(failure.has_value()) << "no read overlapped a change";
  // Without an overlap the failure has been recorded above. Returning Changed keeps the caller's
  // own check from reporting the same thing again.
  return failure.value_or(SourceObservationError::changed());
}

TEST(SkillFolderReader, NoticesChangesDuringTheRead) {
  auto prepare = [](const TempDir& root) {
    root.write("SKILL.md", manifest());
    // 8 MiB make a read last long enough for a change to fall inside it. The file that most of the
    // cases alter is the small one in "sub".
    root.write("big.bin", std::string(8 << 20, 'b'));
    root.write("sub/log.txt", "start");
  };
  {
    TempDir root;
    prepare(root);
    const std::string log = (root.path() / "sub/log.txt").string();
    auto error = read_while(root, [&](int) {
      int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
      [[maybe_unused]] auto written = ::write(fd, "x", 1);
      ::close(fd);
    });
    EXPECT_TRUE(error.is<SourceObservationError::Changed>()) << "append: " << error.describe();
  }
  {
    // The bundle read holds what it reads: a file growing under it must not be taken in part.
    TempDir root;
    prepare(root);
    const std::string big = (root.path() / "big.bin").string();
    auto error = read_while(
        root,
        [&](int) {
          int fd = ::open(big.c_str(), O_WRONLY | O_APPEND);
          [[maybe_unused]] auto written = ::write(fd, "x", 1);
          ::close(fd);
        },
        bundle_failure);
    EXPECT_TRUE(error.is<SourceObservationError::Changed>())
        << "append to a bundle read: " << error.describe();
  }
  {
    TempDir root;
    prepare(root);
    const std::string log = (root.path() / "sub/log.txt").string();
    auto error = read_while(root, [&](int step) {
      // Leaves the access time alone and sets the modification time to 1000 + step seconds, a new
      // value on each call. Size and bytes stay the same, so nothing but the file's metadata can
      // reveal the change.
      struct timespec times[2] = {{0, UTIME_OMIT}, {1000 + step, 0}};
      ::utimensat(AT_FDCWD, log.c_str(), times, 0);
    });
    EXPECT_TRUE(error.is<SourceObservationError::Changed>()) << "touch: " << error.describe();
  }
  {
    TempDir root;
    prepare(root);
    // Each step creates a file under a new name, so the files already there are untouched and the
    // folder's listing is what changes.
    auto error = read_while(
        root, [&](int step) { root.write("sub/new-" + std::to_string(step) + ".txt", "n"); });
    EXPECT_TRUE(error.is<SourceObservationError::Changed>()) << "add: " << error.describe();
    EXPECT_EQ(map_source_io_error(error).code, "source_content_changed");
    EXPECT_EQ(map_source_io_error(error).message,
              "Source content changed during observation; retry the operation");
  }
}

TEST(SkillFolderReader, ClosesEveryHandleOnEveryPath) {
  TempDir root;
  // The deepest fixture, so that the walk holds several folders open at once. The broken tree has
  // its twins three folders down, which makes the refusal come while the walk is below the top.
  build_fixture(root, 5);
  TempDir broken;
  broken.write("SKILL.md", manifest());
  broken.write("deep/er/still/x.md", "x");
  broken.write("deep/er/still/X.md", "x");
  // Taken after both trees are built, so that only the four reads can affect the comparison at the
  // end.
  const std::size_t before = open_descriptor_count();
  EXPECT_TRUE(hash_of(root, "").has_value());
  EXPECT_TRUE(read_skill_content(root.str(), "", "o", "n").has_value());
  EXPECT_FALSE(hash_of(broken, "").has_value());
  EXPECT_FALSE(read_skill_content(broken.str(), "", "o", "n").has_value());
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST(TreeWalker, VisitsEveryEntryDepthFirstWithinTheHandleBound) {
  TempDir root;
  std::string deep;
  // Each level adds five entries: the folder, a.txt, empty, side and side/b.txt. With the root
  // that makes 151. Side folders force the walk to return to a parent whose handle may have been
  // given up in the meantime.
  for (int level = 0; level < 30; ++level) {
    deep += "level" + std::to_string(level) + "/";
    root.write(deep + "a.txt", "a");
    root.mkdir(deep + "empty");
    root.write(deep + "side/b.txt", "b");
  }
  const std::string canonical = std::filesystem::canonical(root.path()).string();
  file_tree::TreeWalker walker(canonical);
  std::vector<std::string> seen;
  std::size_t most_open = 0;
  while (true) {
    // The result has three outcomes: an error, an empty optional at the end of the walk, or an
    // entry.
    auto entry = walker.next();
    ASSERT_TRUE(entry.has_value());
    if (!*entry) break;
    most_open = std::max(most_open, walker.open_directories());
    seen.push_back((*entry)->relative_path);
  }
  EXPECT_LE(most_open, file_tree::k_max_open_directories);
  // Together with the check above this demands equality. A tree too shallow to reach the bound
  // would satisfy the first check without testing it.
  EXPECT_EQ(most_open, file_tree::k_max_open_directories);  // the bound was reached and held

  // The walker reports the root itself with an empty path, which the standard iterator used below
  // leaves out.
  std::set<std::string> expected = {""};
  for (const auto& item : std::filesystem::recursive_directory_iterator(root.path())) {
    expected.insert(std::filesystem::relative(item.path(), root.path()).string());
  }
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
  // Equal sets would hide an entry visited twice; equal counts rule that out.
  EXPECT_EQ(seen.size(), expected.size());
  // Each folder comes before everything inside it, and its contents come together.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // Fails if something inside a folder was seen before the folder itself: "level0/a.txt" may
      // not precede "level0".
      EXPECT_FALSE(seen[j].starts_with(seen[i] + "/")) << seen[j] << " before " << seen[i];
    }
  }
}

TEST(CanonicalizeExistingPrefix, ResolvesTheDeepestExistingAncestor) {
  TempDir root;
  root.mkdir("real/inside");
  std::filesystem::create_directory_symlink(root.path() / "real", root.path() / "link");
  const std::string canonical_real = std::filesystem::canonical(root.path() / "real").string();

  EXPECT_EQ(canonicalize_existing_prefix((root.path() / "link/inside").string()),
            canonical_real + "/inside");
  // The link is resolved because it exists, and the missing rest is appended as spelled. The next
  // check shows that a trailing slash is dropped.
  EXPECT_EQ(canonicalize_existing_prefix((root.path() / "link/missing/deeper").string()),
            canonical_real + "/missing/deeper");
  EXPECT_EQ(canonicalize_existing_prefix((root.path() / "link/missing/deeper/").string()),
            canonical_real + "/missing/deeper");
  // When no part of a relative path exists it comes back unchanged; it is not made absolute
  // against the working directory.
  EXPECT_EQ(canonicalize_existing_prefix("no-such-relative/thing"), "no-such-relative/thing");
  EXPECT_EQ(canonicalize_existing_prefix(""), "");
  EXPECT_EQ(canonicalize_existing_prefix("/"), "/");
  // The result is valid UTF-8 even if the input is not: the stray byte becomes U+FFFD, while the
  // existing part before it is still resolved.
  EXPECT_EQ(canonicalize_existing_prefix((root.path() / "link/bad\xff").string()),
            canonical_real + "/bad\xEF\xBF\xBD");
}

}  // namespace skill_folder_reader_test
}  // namespace corvane::content_contracts
