/*
 * Pins the codes and display texts of `ExtensionError` and `PackageError`, and the output form of
 * `sha256_hex`. Other tests compare these texts literally, so a changed prefix shows up there as
 * well.
 */
#include "corvane/extension_runtime/registry/extension_error.hpp"

#include <gtest/gtest.h>

namespace corvane::extension_runtime {
namespace extension_error_test {

TEST(ExtensionErrorTest, DisplaysEachVariantWithItsCode) {
  // The code and the start of the display text differ for a wrapped package error: the text begins
  // with `extension_package`, followed by the package error's own text.
  auto wasm = ExtensionError::package_invalid(PackageError::invalid_wasm("not a component"));
  EXPECT_EQ(wasm.code(), "extension_package_invalid");
  EXPECT_EQ(wasm.display(), "extension_package: invalid_wasm: not a component");
  EXPECT_EQ(ExtensionError::io("disk full").display(), "extension_io: disk full");
  EXPECT_EQ(ExtensionError::state_invalid("file has no parent").display(),
            "extension_state_invalid: file has no parent");
  // These variants carry no detail, so their display text is the bare code without a colon.
  struct Case {
    ExtensionError error;
    std::string_view code;
  };
  for (const auto& c :
       {Case{ExtensionError::agent_required(), "extension_agent_required"},
        Case{ExtensionError::stale_revision(), "extension_stale_revision"},
        Case{ExtensionError::not_found(), "extension_not_found"},
        Case{ExtensionError::id_conflict(), "extension_id_conflict"},
        Case{ExtensionError::permission_required(), "extension_permission_required"},
        Case{ExtensionError::preview_expired(), "extension_preview_expired"}}) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.display(), c.code);
  }
  // An input or output error shows as `package_io`, which keeps it apart from `extension_io`
  // above.
  EXPECT_EQ(PackageError::io("x").display(), "package_io: x");
  EXPECT_EQ(PackageError::invalid_package("y").display(), "invalid_package: y");
  EXPECT_EQ(PackageError::invalid_manifest("z").display(), "invalid_manifest: z");
}

TEST(ExtensionErrorTest, HashesAsLowerCaseHex) {
  // The expected value is the SHA-256 digest of zero bytes.
  EXPECT_EQ(sha256_hex(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace extension_error_test
}  // namespace corvane::extension_runtime
