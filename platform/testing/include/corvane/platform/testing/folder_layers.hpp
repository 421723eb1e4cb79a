// A module's folders in layers: every include of one of the module's own folders that names a
// folder of a higher layer than the including file's, as "<file> -> <folder>". A module's test
// keeps its order with it. Reads the source tree only.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace corvane::test_support {

struct FolderLayerScan {
  std::vector<std::string> upward;
  std::size_t files = 0;
};

// `module` is the module's folder, `name` its include name (corvane/<name>/...); headers under
// include/corvane/<name>/<folder>/ and sources under src/<folder>/ are read.
inline FolderLayerScan scan_folder_layers(const std::filesystem::path& module,
                                          const std::string& name,
                                          const std::function<int(const std::string&)>& layer_of) {
  namespace fs = std::filesystem;
  const std::regex include("#include\\s+\"corvane/" + name + "/(\\w+)/");
  FolderLayerScan scan;
  for (const fs::path& top : {module / "include" / "corvane" / name, module / "src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), top);
      if (std::next(relative.begin()) == relative.end()) continue;
      const std::string folder = relative.begin()->string();
      std::ifstream in(entry.path());
      ++scan.files;
      for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, include)) continue;
        if (layer_of(match[1].str()) > layer_of(folder)) {
          scan.upward.push_back(fs::relative(entry.path(), module).string() + " -> " +
                                match[1].str());
        }
      }
    }
  }
  return scan;
}

}  // namespace corvane::test_support
