/*
 * Turns an extension package, a zip archive with exactly one manifest and one wasm component, into
 * a checked ExtensionPackage. read_extension_package loads the file under a size cap and hands the
 * bytes to read_extension_package_bytes, which does the rest in memory and writes nothing to disk.
 * The checks run from the archive's outline to its entries, then the manifest, and last the
 * compilation of the component. The first failure ends the work with a PackageError whose kind
 * tells I/O, package, manifest and wasm problems apart.
 */
#include "corvane/extension_runtime/packages/package_archive.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>

#include "corvane/base/utf8.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/unique_fd.hpp"
#include "corvane/platform/lock/file_lock.hpp"
#include "corvane/platform/wasm/engine.hpp"

namespace corvane::extension_runtime {
namespace {

std::unexpected<PackageError> invalid(std::string text) {
  return std::unexpected(PackageError::invalid_package(std::move(text)));
}

// Gives libzip's own wording for refusals decided here, where the archive holds no error to ask
// for. The text is copied before zip_error_fini, which frees the string it came from.
std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Discarding closes the archive without writing anything back and also releases the source it was
// opened from.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Whether an entry name would leave an extraction folder or name a folder.
bool is_unsafe_name(std::string_view name) {
  if (name.empty() || is_separator(name.back()) || is_separator(name.front())) return true;
  // Refuses a drive prefix such as "C:x", which has no leading separator yet is not relative to
  // the extraction folder.
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is tested too. In "a/../b" the second part
  // starts at 2 and ends at 4, is "..", and the name is refused; "a..b" is a single part and
  // passes.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      if (name.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

bool is_symbolic_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  // Archives made on Unix keep the file mode in the upper 16 bits: 0xA1FF0000 shifted gives
  // 0xA1FF, whose type bits 0xA000 mean a symbolic link. Other systems give those bits no such
  // meaning, hence the test of the system first.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

}  // namespace

std::expected<ExtensionPackage, PackageError> read_extension_package(
    const std::filesystem::path& path) {
  auto fd = platform::open_for_reading(path);
  if (!fd) return std::unexpected(PackageError::io(platform::os_error_text(fd.error().code)));
  // The status is asked of the open descriptor, not the path, so it describes the same file that
  // is read below even if the path is replaced meanwhile.
  auto status = platform::status_of_fd(fd->get());
  if (!status)
    return std::unexpected(PackageError::io(platform::os_error_text(status.error().code)));
  if (status->is_directory()) {
    return std::unexpected(PackageError::io(platform::os_error_text(EISDIR)));
  }
  // Spares reading a file that is already known to be too large.
  if (status->size > k_package_size_limit) return invalid("package exceeds 16 MiB");
  // The length asked for above may be stale: read through a cap of one byte past the limit.
  auto bytes = platform::read_prefix_fd(fd->get(), k_package_size_limit + 1);
  if (!bytes) return std::unexpected(PackageError::io(platform::os_error_text(bytes.error().code)));
  if (bytes->size() > k_package_size_limit) return invalid("package exceeds 16 MiB");
  return read_extension_package_bytes(std::move(*bytes));
}

// Takes the bytes by value because they end up in the result as package_bytes; the hash covers the
// whole archive as received.
std::expected<ExtensionPackage, PackageError> read_extension_package_bytes(std::string bytes) {
  ExtensionPackage package;
  package.package_hash = sha256_hex(bytes);

  zip_error_t open_error;
  zip_error_init(&open_error);
  // The 0 leaves ownership of the buffer with this function, and libzip reads straight from it.
  // `bytes` must therefore stay unmoved and unchanged while the archive is open.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &open_error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&open_error);
    zip_error_fini(&open_error);
    return invalid(text);
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &open_error));
  if (!archive) {
    // A successful open hands the source to the archive; after a failed one it still belongs to
    // this function and would leak if not freed.
    zip_source_free(source);
    std::string text = zip_error_strerror(&open_error);
    zip_error_fini(&open_error);
    return invalid(text);
  }
  zip_error_fini(&open_error);

  // Names and records are counted apart. Records a, a, b give 2 names but 3 records and are
  // refused as duplicate; records a, a give 1 name and fail the two-file test.
  const zip_int64_t records = zip_get_num_entries(archive.get(), 0);
  std::set<std::string> distinct;
  for (zip_int64_t i = 0; i < records; ++i) {
    // Raw names are compared byte for byte, without libzip converting them from a guessed
    // character set.
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name != nullptr) distinct.insert(name);
  }
  if (distinct.size() != 2) return invalid("v1 package must contain exactly two files");
  // A name given twice leaves open which of its records a reader takes: the package is
  // refused whichever record comes first, instead of the first two records being read.
  if (records != 2) return invalid("duplicate archive entry");

  std::optional<std::string> manifest_bytes;
  std::optional<std::string> wasm_bytes;
  std::set<std::string> seen;
  for (zip_uint64_t index = 0; index < 2; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0) {
      return invalid(zip_strerror(archive.get()));
    }
    // Only what every reader can take: an encrypted entry or another method is refused
    // before anything is decompressed.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
      return invalid(zip_code_text(ZIP_ER_ENCRNOTSUPP));
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
        stat.comp_method != ZIP_CM_DEFLATE) {
      return invalid(zip_code_text(ZIP_ER_COMPNOTSUPP));
    }
    // Declared inside the loop so that it closes at the end of each pass, before the archive it
    // reads from.
    Entry entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry) return invalid(zip_strerror(archive.get()));
    const std::string name = stat.name != nullptr ? stat.name : "";
    if (!seen.insert(name).second) return invalid("duplicate archive entry");
    const bool is_manifest = name == k_manifest_file_name;
    const bool is_wasm = name == k_component_file_name;
    if (is_unsafe_name(name) || is_symbolic_link(archive.get(), index) ||
        (!is_manifest && !is_wasm)) {
      return invalid("unsafe or unknown archive entry: " + name);
    }
    // Each of the two files has its own cap on the unpacked size, which a small compressed entry
    // could otherwise exceed by far.
    const std::size_t limit = is_manifest ? k_manifest_entry_limit : k_wasm_entry_limit;
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > limit) {
      return invalid("oversize archive entry: " + name);
    }
    // The declared size is not trusted: read through a cap of one byte past the limit.
    std::string content;
    char buffer[64 * 1024];
    // With a limit of 100000 and full reads, the loop asks for 65536 bytes, then 34465, and stops
    // at 100001, which is refused below. An entry of exactly 100000 gets one more read, which
    // returns 0; reaching the end this way also lets libzip compare the checksum.
    while (content.size() <= limit) {
      const std::size_t want = std::min(sizeof buffer, limit + 1 - content.size());
      const zip_int64_t got = zip_fread(entry.get(), buffer, want);
      // A negative count also covers damaged data, such as a failed decompression or a wrong
      // checksum.
      if (got < 0) return std::unexpected(PackageError::io(zip_file_strerror(entry.get())));
      if (got == 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
    }
    if (content.size() > limit) return invalid("oversize archive entry: " + name);
    (is_manifest ? manifest_bytes : wasm_bytes) = std::move(content);
  }
  // The archive reads from `bytes`; it is closed before they move into the result.
  archive.reset();
  if (!manifest_bytes) return invalid("missing extension.toml");
  if (!wasm_bytes) return invalid("missing extension.wasm");

  // Settled before parsing, so the parser is given only valid UTF-8.
  if (auto error = base::validate_utf8(*manifest_bytes)) {
    return std::unexpected(PackageError::invalid_manifest(
        fmt::format("invalid utf-8 sequence from index {}", error->valid_up_to)));
  }
  auto manifest = parse_extension_manifest(*manifest_bytes);
  if (!manifest) return std::unexpected(PackageError::invalid_manifest(manifest.error().text));
  if (auto valid = validate_extension_manifest(*manifest); !valid) {
    return std::unexpected(PackageError::invalid_manifest(valid.error()));
  }
  // Compiled only to prove the bytes are a component this host can run; the result is dropped.
  const std::span<const std::uint8_t> wasm_span(
      reinterpret_cast<const std::uint8_t*>(wasm_bytes->data()), wasm_bytes->size());
  // Left until last, after the cheaper checks. The span points into wasm_bytes, so the bytes may
  // be moved into the result only after this.
  if (auto compiled = platform::wasm::Component::compile(wasm_span); !compiled) {
    return std::unexpected(PackageError::invalid_wasm(compiled.error().message));
  }

  package.manifest = std::move(*manifest);
  package.manifest_bytes = std::move(*manifest_bytes);
  package.wasm_hash = sha256_hex(*wasm_bytes);
  package.wasm = std::move(*wasm_bytes);
  package.package_bytes = std::move(bytes);
  // Reached only when every check has passed; the early returns carry an error, so a caller is
  // never given a partly filled package.
  return package;
}

}  // namespace corvane::extension_runtime
