/*
 * Runs the package reader over archives built in memory and checks either the parsed package or
 * the exact kind of refusal. Sound packages come from the package writer, and malformed ones from
 * raw_zip, which can state what the writer would not. The fixture writes the bytes to a file below
 * its temporary root and reads them back through the path-based entry point. Where the wording of
 * a refusal matters the whole error is compared, elsewhere just its kind or part of its text.
 */
#include "corvane/extension_runtime/packages/package_archive.hpp"

#include <gtest/gtest.h>

#include "../registry/extension_test_support.hpp"
#include "corvane/extension_runtime/packages/package_writer.hpp"
#include "raw_zip.hpp"

namespace corvane::extension_runtime {
namespace package_archive_test {

using test_support::agent_manifest;
using test_support::fixture_component;
using test_support::raw_zip;
using test_support::RawZipEntry;

// Every archive goes to the same file name below root_, so a test can read several in turn, but
// each one replaces the last on disk. Results stay usable afterwards because the tests compare the
// returned objects, not the file.
class PackageArchiveTest : public test_support::TempRootTest {
 protected:
  std::expected<ExtensionPackage, PackageError> read_zip(const std::string& bytes) {
    const auto path = root_ / "package.cvnx";
    test_support::write_bytes(path, bytes);
    return read_extension_package(path);
  }

  // An archive that is unexpectedly accepted records a failure without stopping the test, and a
  // default error comes back. This way error() is not called on a result that holds a package, and
  // the caller's own comparison still runs.
  PackageError error_of(const std::string& bytes) {
    auto package = read_zip(bytes);
    EXPECT_FALSE(package.has_value());
    return package ? PackageError{} : package.error();
  }
};

TEST_F(PackageArchiveTest, ReadsAValidPackageWithItsHashesInEitherEntryOrder) {
  CORVANE_REQUIRE_FIXTURES();
  const std::string manifest = agent_manifest();
  const std::string wasm = fixture_component("agent");
  const std::string bytes = write_extension_package(manifest, wasm);
  auto package = read_zip(bytes);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->manifest.id, "acme.helper");
  EXPECT_EQ(package->manifest_bytes, manifest);
  EXPECT_EQ(package->wasm, wasm);
  EXPECT_EQ(package->package_bytes, bytes);
  // The package hash covers the archive file as it stands, while the Wasm hash covers the
  // component after extraction. Reordering or recompressing the entries therefore changes the
  // first and leaves the second alone.
  EXPECT_EQ(package->package_hash, sha256_hex(bytes));
  EXPECT_EQ(package->wasm_hash, sha256_hex(wasm));

  // Reversed order and Deflate: same manifest and Wasm hash, another package hash.
  const std::string reversed =
      raw_zip({{.name = "extension.wasm", .content = wasm, .method = 8},
               {.name = "extension.toml", .content = manifest, .method = 8}});
  auto again = read_zip(reversed);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->wasm_hash, package->wasm_hash);
  EXPECT_NE(again->package_hash, package->package_hash);
  EXPECT_EQ(again->manifest, package->manifest);
}

TEST_F(PackageArchiveTest, RefusesArchivesThatAreNotExactlyTheTwoFiles) {
  CORVANE_REQUIRE_FIXTURES();
  const std::string manifest = agent_manifest();
  const std::string wasm = fixture_component("agent");
  struct Case {
    std::string label;
    std::vector<RawZipEntry> entries;
    std::string text;
  };
  // The message depends on which rule catches the archive. Two records of one name give the count
  // message, yet the same name repeated among three records gives the duplicate message, and a
  // third record with a new name gives the count message again. In the link case the name is right
  // and the mode in the upper 16 bits, 0120777, is what marks the entry as a symbolic link.
  const std::vector<Case> cases = {
      {"only the manifest",
       {{.name = "extension.toml", .content = manifest}},
       "v1 package must contain exactly two files"},
      {"a folder besides",
       {{.name = "extension.toml", .content = manifest},
        {.name = "extension.wasm", .content = wasm},
        {.name = "skills/", .content = ""}},
       "v1 package must contain exactly two files"},
      {"two records of one name",
       {{.name = "extension.toml", .content = manifest},
        {.name = "extension.toml", .content = manifest}},
       "v1 package must contain exactly two files"},
      // The two files and a second manifest after them: which one an installer reads would
      // depend on the reader, so neither is read.
      {"a manifest again after the two files",
       {{.name = "extension.toml", .content = manifest},
        {.name = "extension.wasm", .content = wasm},
        {.name = "extension.toml", .content = "id = \"other\"\n"}},
       "duplicate archive entry"},
      {"a manifest again before the component",
       {{.name = "extension.toml", .content = manifest},
        {.name = "extension.toml", .content = manifest},
        {.name = "extension.wasm", .content = wasm}},
       "duplicate archive entry"},
      {"name in another case",
       {{.name = "extension.toml", .content = manifest},
        {.name = "Extension.wasm", .content = wasm}},
       "unsafe or unknown archive entry: Extension.wasm"},
      {"name in a folder",
       {{.name = "extension.toml", .content = manifest},
        {.name = "skills/extension.wasm", .content = wasm}},
       "unsafe or unknown archive entry: skills/extension.wasm"},
      {"climbing name",
       {{.name = "../extension.toml", .content = manifest},
        {.name = "extension.wasm", .content = wasm}},
       "unsafe or unknown archive entry: ../extension.toml"},
      {"a symbolic link",
       {{.name = "extension.toml", .content = manifest},
        {.name = "extension.wasm", .content = "target", .external_attributes = 0120777u << 16}},
       "unsafe or unknown archive entry: extension.wasm"},
  };
  for (const auto& c : cases) {
    auto error = error_of(raw_zip(c.entries));
    // The whole error is compared, and the label tells which row failed, since the loop goes on
    // after a mismatch.
    EXPECT_EQ(error, PackageError::invalid_package(c.text)) << c.label;
  }
}

TEST_F(PackageArchiveTest, RefusesEncryptionAndMethodsOtherThanStoreAndDeflate) {
  CORVANE_REQUIRE_FIXTURES();
  const std::string manifest = agent_manifest();
  const std::string wasm = fixture_component("agent");
  // raw_zip stores the content unchanged under method 12, so the label alone differs from a valid
  // package.
  auto bzip = error_of(raw_zip({{.name = "extension.toml", .content = manifest, .method = 12},
                                {.name = "extension.wasm", .content = wasm}}));
  EXPECT_EQ(bzip.kind, PackageErrorKind::invalid_package);
  EXPECT_FALSE(bzip.text.empty());
  // Bit 0 of the flags marks an entry as encrypted. The bytes themselves are still plain, so a
  // reader that ignored the flag would find a good component here.
  auto encrypted = error_of(raw_zip({{.name = "extension.toml", .content = manifest},
                                     {.name = "extension.wasm", .content = wasm, .flags = 1}}));
  EXPECT_EQ(encrypted.kind, PackageErrorKind::invalid_package);
  EXPECT_FALSE(encrypted.text.empty());
}

TEST_F(PackageArchiveTest, EntryLimitsHoldAtTheByteAndNeverTrustTheDeclaredSize) {
  CORVANE_REQUIRE_FIXTURES();
  const std::string wasm = fixture_component("agent");
  std::string manifest = agent_manifest();
  // TOML comments pad the manifest to exactly the limit.
  std::string at_limit = manifest + "#";
  // The '#' is already part of at_limit when the remaining length is worked out, so the total
  // lands exactly on the limit. The subtraction is unsigned, which means the manifest plus '#'
  // must not be longer than the limit.
  at_limit.append(k_manifest_entry_limit - at_limit.size(), 'x');
  ASSERT_EQ(at_limit.size(), k_manifest_entry_limit);
  auto accepted = read_zip(write_extension_package(at_limit, wasm));
  EXPECT_TRUE(accepted) << accepted.error();
  // One more byte in the same comment is enough to cross the limit, with the manifest's meaning
  // unchanged.
  EXPECT_EQ(error_of(write_extension_package(at_limit + "x", wasm)),
            PackageError::invalid_package("oversize archive entry: extension.toml"));

  // A header that claims 100 bytes for a manifest that inflates to far more than the limit.
  std::string lying = manifest + "#" + std::string(4 * k_manifest_entry_limit, 'x');
  // Both headers say 100 bytes, so a reader that relied on them would let the entry through. The
  // refusal has to come from counting what is actually inflated.
  EXPECT_EQ(error_of(raw_zip(
                {{.name = "extension.toml", .content = lying, .method = 8, .declared_size = 100},
                 {.name = "extension.wasm", .content = wasm}})),
            PackageError::invalid_package("oversize archive entry: extension.toml"));

  // A run of zeros deflates to a small fraction of its length, so the archive stays small and the
  // entry limit answers instead of the package limit.
  std::string big_wasm(k_wasm_entry_limit + 1, '\0');
  EXPECT_EQ(error_of(raw_zip({{.name = "extension.toml", .content = manifest},
                              {.name = "extension.wasm", .content = big_wasm, .method = 8}})),
            PackageError::invalid_package("oversize archive entry: extension.wasm"));
}

TEST_F(PackageArchiveTest, PackageSizeLimitIsCheckedBeforeTheArchiveIsOpened) {
  // These bytes are no archive at either length. At the limit the reader gets as far as rejecting
  // the format, and one byte more yields the size message instead, which shows that the size is
  // looked at first.
  std::string exact(k_package_size_limit, 'z');
  auto at_limit = error_of(exact);
  EXPECT_EQ(at_limit.kind, PackageErrorKind::invalid_package);
  EXPECT_NE(at_limit.text, "package exceeds 16 MiB");
  EXPECT_EQ(error_of(exact + "z"), PackageError::invalid_package("package exceeds 16 MiB"));
}

TEST_F(PackageArchiveTest, ManifestAndComponentFailuresHaveTheirKinds) {
  CORVANE_REQUIRE_FIXTURES();
  const std::string wasm = fixture_component("agent");
  // The byte 0xFF never occurs in valid UTF-8, so the manifest fails as text whatever its TOML
  // would say.
  auto not_utf8 = error_of(write_extension_package("id = \"\xff\"\n", wasm));
  EXPECT_EQ(not_utf8.kind, PackageErrorKind::invalid_manifest);
  EXPECT_TRUE(not_utf8.display().starts_with("invalid_manifest: ")) << not_utf8;

  auto rule = error_of(write_extension_package(agent_manifest({.id = "Acme"}), wasm));
  EXPECT_EQ(rule, PackageError::invalid_manifest("invalid extension ID"));

  // A version too long to list is refused with the package, before any registry sees it.
  auto long_version = error_of(write_extension_package(
      agent_manifest({.version = "1.0.0-" + std::string(20000, 'a')}), wasm));
  EXPECT_EQ(long_version, PackageError::invalid_manifest("version longer than 190 bytes"));

  // So is a manifest nested too deeply for the reader.
  auto deep = error_of(write_extension_package(
      agent_manifest() + "x = " + std::string(3000, '[') + std::string(3000, ']') + "\n", wasm));
  EXPECT_EQ(deep.kind, PackageErrorKind::invalid_manifest);
  EXPECT_NE(deep.display().find("nested deeper than 64 levels"), std::string::npos) << deep;

  // The manifest is the same valid one used elsewhere, which leaves the component as the cause of
  // the refusal.
  auto core = error_of(write_extension_package(agent_manifest(), fixture_component("echo_core")));
  EXPECT_EQ(core.kind, PackageErrorKind::invalid_wasm);
  EXPECT_TRUE(core.display().starts_with("invalid_wasm: ")) << core;
}

TEST_F(PackageArchiveTest, MissingOrCorruptFilesAreReported) {
  // A file that cannot be opened is an I/O error carrying the system's own text, whereas a
  // readable file with the wrong content is an invalid package.
  auto missing = read_extension_package(root_ / "absent.cvnx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, PackageErrorKind::package_io);
  EXPECT_EQ(missing.error().display(), "package_io: No such file or directory (os error 2)");

  auto garbage = error_of("not a zip archive at all");
  EXPECT_EQ(garbage.kind, PackageErrorKind::invalid_package);
  EXPECT_FALSE(garbage.text.empty());
}

TEST_F(PackageArchiveTest, ChecksumFailureIsAReadError) {
  CORVANE_REQUIRE_FIXTURES();
  std::string bytes = write_extension_package(agent_manifest(), fixture_component("agent"));
  // Flip one byte inside the stored manifest content (after the 30-byte header and the name).
  bytes[30 + 14 + 3] ^= 0x01;
  // The entry name is 14 bytes long, so the content starts at index 44 and the flip hits index 47,
  // its fourth byte. No length changes, so the headers still fit and the CRC is what fails. That
  // counts as an I/O error, not as an invalid package.
  auto error = error_of(bytes);
  EXPECT_EQ(error.kind, PackageErrorKind::package_io) << error;
}

TEST(PackageWriterTest, WritesTheSameBytesEveryTime) {
  const std::string a = write_extension_package("id = 1\n", "wasm");
  EXPECT_EQ(a, write_extension_package("id = 1\n", "wasm"));
  // This is the standard check value of CRC-32 for these nine digits, so it ties the function to
  // the ZIP variant independently of the writer.
  EXPECT_EQ(zip_crc32("123456789"), 0xCBF43926u);
}

}  // namespace package_archive_test
}  // namespace corvane::extension_runtime
