// Build step: packs the built-in extensions into one folder, for the library to embed.
//
//   corvane_bundle_packager OUT_DIR ID MANIFEST COMPONENT [ID MANIFEST COMPONENT]...
//
// For each built-in it writes ID.toml (the manifest as it is), ID.wasm (the component as it is)
// and ID.cvnx (the package archive of both, in the one fixed form). A component given as "-"
// could not be built here: its component and package are written empty, which the library
// reads as "not shipped". A file whose bytes did not change is not touched, so a rebuild with
// the same inputs recompiles nothing.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "corvane/extension_runtime/packages/package_writer.hpp"

namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_if_changed(const std::string& path, const std::string& bytes) {
  if (auto old = read_file(path); old && *old == bytes) return true;
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 3 != 0) {
    std::cerr << "usage: corvane_bundle_packager OUT_DIR (ID MANIFEST COMPONENT)...\n";
    return 2;
  }
  const std::string out_dir = argv[1];
  for (int i = 2; i < argc; i += 3) {
    const std::string id = argv[i];
    auto manifest = read_file(argv[i + 1]);
    if (!manifest) {
      std::cerr << "cannot read the manifest " << argv[i + 1] << "\n";
      return 1;
    }
    std::string component;
    std::string package;
    if (std::string(argv[i + 2]) != "-") {
      auto bytes = read_file(argv[i + 2]);
      if (!bytes) {
        std::cerr << "cannot read the component " << argv[i + 2] << "\n";
        return 1;
      }
      component = std::move(*bytes);
      package = corvane::extension_runtime::write_extension_package(*manifest, component);
    }
    const std::string base = out_dir + "/" + id;
    if (!write_if_changed(base + ".toml", *manifest) ||
        !write_if_changed(base + ".wasm", component) ||
        !write_if_changed(base + ".cvnx", package)) {
      std::cerr << "cannot write " << base << ".*\n";
      return 1;
    }
  }
  return 0;
}
