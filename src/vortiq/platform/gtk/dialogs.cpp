/*
 * Shows GTK's native open and save dialogs and delivers the chosen path through a future. show()
 * makes an Open record, passes its address to the response signal and keeps it in open_;
 * on_response() fulfils the promise and removes the record. close_all() destroys the dialogs still
 * up and drops their promises unfulfilled. open_ has no lock, so all of this belongs on the GUI
 * thread.
 */
#include "vortiq/platform/gtk/dialogs.hpp"

#include "vortiq/platform/desktop/gobject.hpp"

#include <cctype>
#include <filesystem>

namespace vortiq::platform::gtk {

struct FileDialogs::Open {
  FileDialogs* owner;
  desktop::GRef<GtkFileChooserNative> dialog;
  std::promise<std::optional<std::string>> chosen;
};

FileDialogs::FileDialogs() = default;
FileDialogs::~FileDialogs() {
  close_all();
}

std::string extension_pattern(std::string_view extension) {
  while (extension.starts_with('.')) extension.remove_prefix(1);
  // Without this case an empty extension would give "*.", which matches only names ending in a
  // dot.
  if (extension.empty() || extension == "*") return "*";
  std::string pattern = "*.";
  // The bytes are read as unsigned because std::isalpha is undefined for negative values.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

std::future<std::optional<std::string>> FileDialogs::show(const framework::FileDialogOptions& options,
                                                          bool save, GtkWindow* parent) {
  const char* fallback_title = save ? "Save File" : "Open File";
  auto open = std::make_unique<Open>();
  open->owner = this;
  open->dialog = desktop::GRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : fallback_title, parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog.get());
  for (const auto& filter : options.filters) {
    GtkFileFilter* entry = gtk_file_filter_new();
    gtk_file_filter_set_name(entry, filter.label.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(entry, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, entry);  // takes the floating reference
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (options.default_name && !options.default_name->empty()) {
      const std::filesystem::path name(*options.default_name);
      // GTK takes the folder and the name separately: "/home/u/a.txt" opens /home/u with "a.txt"
      // typed in.
      if (name.is_absolute()) {
        gtk_file_chooser_set_current_folder(chooser, name.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, name.filename().c_str());
      } else {
        gtk_file_chooser_set_current_name(chooser, options.default_name->c_str());
      }
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
  auto result = open->chosen.get_future();
  // The handler gets the record's raw address, which stays the same when the unique_ptr moves into
  // open_ below.
  g_signal_connect(open->dialog.get(), "response", G_CALLBACK(&FileDialogs::on_response), open.get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  open_.push_back(std::move(open));
  return result;
}

void FileDialogs::on_response(GtkNativeDialog* dialog, gint response, gpointer self) {
  auto* open = static_cast<Open*>(self);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path != nullptr) chosen = desktop::take_gstring(path);
  }
  // The value is set before the record goes, since the promise dies with it and an unset one would
  // reach the waiter as an error.
  open->chosen.set_value(std::move(chosen));
  g_signal_handlers_disconnect_by_data(dialog, open);
  auto& list = open->owner->open_;
  list.remove_if([open](const std::unique_ptr<Open>& entry) { return entry.get() == open; });
}

void FileDialogs::close_all() {
  for (auto& open : open_) {
    // Disconnecting first keeps on_response from erasing entries of open_ while this loop walks
    // it.
    g_signal_handlers_disconnect_by_data(open->dialog.get(), open.get());
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->dialog.get()));
  }
  open_.clear();
}

}  // namespace vortiq::platform::gtk
