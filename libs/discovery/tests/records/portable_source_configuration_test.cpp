// Portable configurations: exported with a record, exported and restored for the sync services,
// and the access guards of a set of providers held while a snapshot is imported.
#include "corvane/discovery/records/portable_source_configuration.hpp"

#include <gtest/gtest.h>

#include "../support/discovery_fixture.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/discovery/records/stored_source_record.hpp"
#include "corvane/persistence/records/portable_source_configuration.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::discovery {
namespace portable_source_configuration_test {

using content_contracts::PortableLocator;
using source_providers::ProviderResult;
using source_providers::RestoredSourceConfiguration;
using source_providers::SavedSourceRecord;
using testing::FileSourceOperationRuntime;
using testing::provider_record;
using testing::scripted_descriptor;
using testing::ScriptedProvider;
using testing::TempDir;

// Follows a source configuration out of a provider and back, and checks the locks taken for
// several providers at once. The first fixture builds one index over a scripted provider whose
// export and restore handlers each test replaces, so the same calls meet good, failing and
// malformed answers. Export runs either on its own or as part of convert_provider_record, which
// stores the result as JSON with the record. The second fixture needs no index: it locks provider
// ids through a file based runtime and probes the lock files from outside to see what is held.
SourceObject remote_object(const std::string& provider_id, const std::string& name) {
  return SourceObject{provider_id, name, 1,
                      PortableLocator{PortableLocator::Remote{"https://github.com/o/r.git"}},
                      json::Object{}};
}

class PortableConfigurationTest : public ::testing::Test {
 protected:
  PortableConfigurationTest()
      : provider_(std::make_shared<ScriptedProvider>(scripted_descriptor("git-like"))) {}
  // Built on first use and then reused. Handlers assigned to provider_ after that still take
  // effect, which the export test relies on: its first convert() builds the index before any
  // handler is set.
  const ProviderIndex& index() {
    if (!index_) {
      auto built = build_provider_index({testing::bind(provider_)}, nullptr);
      EXPECT_TRUE(built.has_value());
      index_.emplace(std::move(*built));
    }
    return *index_;
  }
  StoredSourceRecord convert() {
    auto converted =
        convert_provider_record(index(), provider_->descriptor_, provider_record("repo", {"a"}));
    // EXPECT, because an ASSERT cannot return from a function that yields a value. A failed
    // conversion is reported here and the caller then gets an empty record.
    EXPECT_TRUE(converted.has_value()) << converted.error().message();
    return converted.value_or(StoredSourceRecord{});
  }

  std::shared_ptr<ScriptedProvider> provider_;
  std::optional<ProviderIndex> index_;
};

TEST_F(PortableConfigurationTest, AnExportedObjectIsStoredWithTheRecord) {
  provider_->on_export = [](const SavedSourceRecord& source) -> ProviderResult<SourceObject> {
    // The name is taken from the saved record, so the comparison below also shows that the export
    // handler received the record being converted.
    return remote_object("git-like", source.name);
  };
  const StoredSourceRecord stored = convert();
  ASSERT_TRUE(stored.portable_configuration_json.has_value());
  auto configuration =
      persistence::parse_portable_source_configuration(*stored.portable_configuration_json);
  ASSERT_TRUE(configuration.has_value());
  // The stored text is parsed before it is compared, so the order of keys or the spacing of the
  // JSON does not matter here.
  EXPECT_EQ(*configuration,
            content_contracts::clone_portable_configuration(remote_object("git-like", "repo")));
}

TEST_F(PortableConfigurationTest, ExportFailuresAndForeignObjectsAreTheirOwnErrors) {
  // Without portable configuration the source is still stored.
  EXPECT_FALSE(convert().portable_configuration_json.has_value());

  // A handler that fails is not treated like a missing one: the whole conversion fails, and the
  // provider's own error code is passed on.
  provider_->on_export = [](const SavedSourceRecord&) -> ProviderResult<SourceObject> {
    return std::unexpected(SourceProviderError::make("invalid_saved_configuration", "x", false));
  };
  auto failed = convert_provider_record(index(), provider_->descriptor_, provider_record("r", {}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), SourceLifecycleError::Kind::provider);
  EXPECT_EQ(failed.error().code(), "invalid_saved_configuration");

  provider_->on_export = [](const SavedSourceRecord&) -> ProviderResult<SourceObject> {
    return remote_object("someone-else", "repo");
  };
  // Called directly, export answers with a SourceProviderError; convert_provider_record answers
  // with a SourceLifecycleError, hence the different comparisons. The object names someone-else
  // while the binding is git-like, so it is refused.
  auto foreign = export_source_configuration(index(), "git-like", SavedSourceRecord{});
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error(),
            SourceProviderError::make(
                "provider_contract", "exported source Provider does not match its binding", false));
  EXPECT_EQ(export_source_configuration(index(), "missing", SavedSourceRecord{}).error(),
            SourceProviderError::make("provider_not_found", "saved source Provider is unavailable",
                                      false));

  provider_->on_export = [](const SavedSourceRecord&) -> ProviderResult<SourceObject> {
    return remote_object("git-like", " ");
  };
  // The provider id matches this time, so only the blank name is at fault. It surfaces as a
  // contract failure that carries the snapshot error.
  auto nameless =
      convert_provider_record(index(), provider_->descriptor_, provider_record("r", {}));
  ASSERT_FALSE(nameless.has_value());
  EXPECT_EQ(nameless.error().message(),
            "source provider contract failed: invalid_snapshot: empty_source_name");
}

TEST_F(PortableConfigurationTest, ARestoredConfigurationIsCheckedBeforeItIsAnswered) {
  RestoredSourceConfiguration restored{"key", "https://github.com/o/r.git", testing::versioned(),
                                       testing::versioned()};
  // The handler captures restored by reference, so each change made to it below is what the next
  // restore call returns.
  provider_->on_restore = [&](const SourceObject&, const std::optional<std::string>&)
      -> ProviderResult<RestoredSourceConfiguration> { return restored; };
  auto good = restore_saved_source(index(), remote_object("git-like", "repo"), std::nullopt);
  ASSERT_TRUE(good.has_value()) << good.error().message;
  EXPECT_EQ(*good, restored);

  const auto invalid = SourceProviderError::make("provider_contract",
                                                 "restored source configuration is invalid", false);
  // A single trailing line break is enough to refuse the locator.
  restored.locator = "https://github.com/o/r.git\n";
  EXPECT_EQ(restore_saved_source(index(), remote_object("git-like", "repo"), {}).error(), invalid);
  // A plain locator is put back first, so that the key is the only fault; the key is likewise
  // repaired before the metadata is changed.
  restored.locator = "loc";
  restored.provider_key = "key\xc2\x85";  // a C1 control character
  EXPECT_EQ(restore_saved_source(index(), remote_object("git-like", "repo"), {}).error(), invalid);
  restored.provider_key = "key";
  // An array is valid JSON but no object, so it cannot carry the version that the metadata needs.
  restored.metadata = json::Value(json::Array{});
  EXPECT_EQ(restore_saved_source(index(), remote_object("git-like", "repo"), {}).error(), invalid);

  EXPECT_EQ(restore_saved_source(index(), remote_object("unregistered", "repo"), {}).error(),
            SourceProviderError::make("provider_not_found", "saved source Provider is unavailable",
                                      false));
  // Neither unregistered nor Local is in the index, yet the errors differ: the form of the id is
  // judged before the lookup, and the capital letter already fails there.
  EXPECT_EQ(restore_saved_source(index(), remote_object("Local", "repo"), {}).error(),
            SourceProviderError::make("invalid_saved_configuration",
                                      "saved source configuration is invalid", false));
}

class LockSourceProvidersTest : public ::testing::Test {
 protected:
  // True only when the attempt itself succeeds but yields no lock. An attempt that fails with an
  // error counts as not held.
  bool held(const std::string& id) {
    auto probe = platform::try_acquire_file_lock(dir_.path() / ("provider." + id + ".lock"));
    return probe && !probe->has_value();
  }
  // Declared before runtime_, which is built from its path; members are initialised in this order
  // and destroyed in reverse.
  TempDir dir_;
  FileSourceOperationRuntime runtime_{dir_.path()};
};

TEST_F(LockSourceProvidersTest, EveryGuardIsHeldTogetherAndReleasedTogether) {
  {
    // The runtime knows no index, so an id that no provider is registered under can be locked too.
    auto guards = lock_source_providers(runtime_, {"unregistered", "git-like"});
    ASSERT_TRUE(guards.has_value()) << guards.error().message;
    EXPECT_EQ(guards->size(), 2u);
    EXPECT_TRUE(held("git-like"));
    EXPECT_TRUE(held("unregistered"));
  }
  // The guards went out of scope with the block above, which is what releases them.
  EXPECT_FALSE(held("git-like"));
  // An empty list is a success with nothing held, not an error.
  auto none = lock_source_providers(runtime_, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->size(), 0u);
}

TEST_F(LockSourceProvidersTest, AnIdThatIsNoProviderIdNamesNoFileAndReleasesTheOthers) {
  for (const std::string bad : {"../outside", "Local", "1source", "my_source", "-x", ""}) {
    // The valid id is listed before the bad one, so a refusal must leave no guard on it behind.
    // Capitals, underscores, a leading digit and a leading hyphen are all refused, while hyphens
    // inside an id are fine.
    auto guards = lock_source_providers(runtime_, {"a-first", bad});
    ASSERT_FALSE(guards.has_value()) << bad;
    EXPECT_EQ(guards.error().code, "invalid_provider_id");
    EXPECT_FALSE(held("a-first"));
  }
  // Lock files may remain after release, so the file of the valid id is allowed; an entry made
  // from a refused id would fail here.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename(), "provider.a-first.lock");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "outside.lock"));
}

}  // namespace portable_source_configuration_test
}  // namespace corvane::discovery
