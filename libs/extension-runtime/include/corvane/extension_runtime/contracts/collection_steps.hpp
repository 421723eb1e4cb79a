// The steps by which the extension host and registry turn lists into the lists they hand on:
// grant roots, root lists, directory names and the three lists of the extension listing. No
// step fails: an element that breaks a rule is left out. Callers provide any locking.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corvane/extension_runtime/contracts/registry_state.hpp"

namespace corvane::extension_runtime {

inline constexpr std::size_t k_directory_listing_limit = 10000;

// The canonical path of the longest existing ancestor with the remaining names appended; empty
// when no ancestor can be made canonical or the path ends without a name.
std::filesystem::path weakly_canonical_path(const std::filesystem::path& path);

// One weakly canonical grant root per declared root that yields one, in declared order.
std::vector<std::filesystem::path> collect_skill_sources(const std::vector<std::string>& roots,
                                                         const std::filesystem::path& home);

// The base joined with each text, same order and count; the file system is not consulted.
std::vector<std::filesystem::path> paths_from_texts(const std::vector<std::string>& texts,
                                                    const std::filesystem::path& base);

// Names of at most `limit` entries examined, in enumeration order. The agent host's form puts
// U+FFFD in place of bytes that are not UTF-8; the source host's form leaves such names out.
std::vector<std::string> collect_directory_names(const std::filesystem::path& directory,
                                                 std::size_t limit = k_directory_listing_limit);
std::vector<std::string> collect_directory_names_source(
    const std::filesystem::path& directory, std::size_t limit = k_directory_listing_limit);

std::vector<ExtensionRecord> collect_registry_entries(
    std::map<std::string, ExtensionRecord> records);
std::vector<std::string> collect_listing_ids(const std::set<std::string>& active_ids);
// Whether a loaded record and a registry record differ in what needs a reload.
bool permission_sets_differ_entry(const ExtensionRecord* loaded, const ExtensionRecord* stored);
std::vector<std::string> collect_listing_entries(
    const std::map<std::string, ExtensionRecord>& loaded,
    const std::map<std::string, ExtensionRecord>& registry);

}  // namespace corvane::extension_runtime
