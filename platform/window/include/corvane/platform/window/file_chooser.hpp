// The desktop's own file and folder chooser (GtkFileChooserNative, so a sandboxed desktop
// shows it through its portal), owned by a window. Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/platform/window/web_window.hpp"

namespace corvane::platform::window {

struct FileChooserFilter {
  std::string name;
  // Glob patterns such as "*.zip".
  std::vector<std::string> patterns;
};

struct FileChooserOptions {
  enum class Mode { open_file, open_folder, save };
  Mode mode = Mode::open_file;
  std::string title;
  bool multiple = false;
  // A folder to start in, or for saving the proposed path or name.
  std::optional<std::string> default_path;
  std::vector<FileChooserFilter> filters;
};

// The chosen paths; empty when the user cancelled.
using FileChooserAnswer = std::function<void(std::vector<std::string> paths)>;

class FileChooser {
 public:
  // Shows the chooser over `parent`; `answer` runs once on the window thread, with the
  // chosen paths, or with none when the user cancels, the chooser is cancelled, or it goes
  // away unanswered.
  static std::unique_ptr<FileChooser> show(WebWindow& parent, const FileChooserOptions& options,
                                           FileChooserAnswer answer);
  ~FileChooser();
  FileChooser(const FileChooser&) = delete;
  FileChooser& operator=(const FileChooser&) = delete;

  void cancel();
  bool answered() const;

  struct Native;

 private:
  explicit FileChooser(std::shared_ptr<Native> native);
  std::shared_ptr<Native> native_;
};

}  // namespace corvane::platform::window
