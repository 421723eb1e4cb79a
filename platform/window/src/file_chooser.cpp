/*
 * Shows the desktop's own file dialog without blocking and hands the chosen paths to a callback at
 * most once. show sets the dialog up and returns while it is open; the user's response, cancel and
 * the destructor all end in Native::finish, which releases the dialog and then answers. A
 * cancelled dialog answers with an empty list.
 */
#include "corvane/platform/window/file_chooser.hpp"

#include <gtk/gtk.h>

#include <filesystem>

namespace corvane::platform::window {

struct FileChooser::Native {
  GtkFileChooserNative* dialog = nullptr;
  FileChooserAnswer answer;
  gulong handler = 0;

  // Answers once; the dialog is let go with the answer.
  void finish(std::vector<std::string> paths) {
    // The emptied callback marks a finished chooser, so a cancel or destruction after the response
    // does nothing.
    if (!answer) return;
    FileChooserAnswer take = std::move(answer);
    answer = nullptr;
    release();
    // Called last and through a local: the callback may destroy the FileChooser and this object
    // with it, so no member may be touched afterwards.
    take(std::move(paths));
  }

  void release() {
    if (dialog == nullptr) return;
    if (handler != 0) g_signal_handler_disconnect(dialog, handler);
    handler = 0;
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    // Destroying a native dialog does not drop the reference from its creation; this does.
    g_object_unref(dialog);
    dialog = nullptr;
  }
};

namespace {

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* entry = files; entry != nullptr; entry = entry->next) {
    // A file without a local path, such as a remote one, gives null and is left out, so even an
    // accepted dialog can answer with an empty list.
    if (char* path = g_file_get_path(G_FILE(entry->data))) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* native = static_cast<FileChooser::Native*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  native->finish(std::move(paths));
}

}  // namespace

std::unique_ptr<FileChooser> FileChooser::show(WebWindow& parent, const FileChooserOptions& options,
                                               FileChooserAnswer answer) {
  auto native = std::make_shared<Native>();
  native->answer = std::move(answer);
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (options.mode == FileChooserOptions::Mode::open_folder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  } else if (options.mode == FileChooserOptions::Mode::save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
  }
  native->dialog = gtk_file_chooser_native_new(options.title.c_str(),
                                               static_cast<GtkWindow*>(parent.toplevel_handle()),
                                               action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native->dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native->dialog), TRUE);
  gtk_file_chooser_set_select_multiple(
      chooser, options.multiple && options.mode != FileChooserOptions::Mode::save);
  if (options.mode == FileChooserOptions::Mode::save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  }
  if (options.default_path && !options.default_path->empty()) {
    // A name alone (a suggested file or folder name) is offered in the user's home, not in the
    // folder the process happened to start in.
    std::filesystem::path path(*options.default_path);
    if (path.is_relative()) path = std::filesystem::path(g_get_home_dir()) / path;
    std::error_code error;
    // Saving with "report.txt" has become the home folder plus that name by now: the dialog opens
    // in the home folder with report.txt filled in. A path that is an existing folder is opened
    // itself. With the error code, a path that cannot be examined counts as no folder instead of
    // throwing.
    if (options.mode == FileChooserOptions::Mode::save &&
        !std::filesystem::is_directory(path, error)) {
      if (path.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    }
  }
  for (const auto& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& pattern : filter.patterns)
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  // The raw pointer stays good when the shared pointer moves into the FileChooser below, as the
  // Native itself does not move.
  native->handler =
      g_signal_connect(native->dialog, "response", G_CALLBACK(on_response), native.get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native->dialog));
  return std::unique_ptr<FileChooser>(new FileChooser(std::move(native)));
}

FileChooser::FileChooser(std::shared_ptr<Native> native) : native_(std::move(native)) {}

FileChooser::~FileChooser() { cancel(); }

void FileChooser::cancel() { native_->finish({}); }

// Already true while the callback runs, since finish empties the member first.
bool FileChooser::answered() const { return !native_->answer; }

}  // namespace corvane::platform::window
