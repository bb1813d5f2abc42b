#pragma once
// The folder chooser of `choose_folder` and `choose_import_folder`, and the file chooser of
// `choose_import_files` (several files at once): the desktop's own (GtkFileChooserNative, so the
// desktop portal's where one runs, GTK's dialog otherwise), modal for the main window and
// created on the GUI thread, while the command's thread waits for the answer.
//
// One at a time: a call that comes while a chooser is open answers "nothing chosen" at once
// and leaves the open one as it is (no dialog of the desktop portal can be raised from here,
// and a page that asks twice has two answers to wait for either way). Closing the main window
// closes its chooser as cancelled; when the event loop ends, `close` answers what still waits.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "commands/app_context.hpp"
#include "core/gobject_ptr.hpp"
#include "threads/gui_thread.hpp"

namespace veskari::shell {

class FolderChooserHost final : public FolderChooser, public FileChooser {
 public:
  // `main_window` answers, on the GUI thread, the window the chooser belongs to (null while
  // there is none).
  FolderChooserHost(GuiThread& gui, std::function<GtkWindow*()> main_window);
  ~FolderChooserHost() override;

  FolderChooserHost(const FolderChooserHost&) = delete;
  FolderChooserHost& operator=(const FolderChooserHost&) = delete;

  // From a task-pool thread (never the GUI thread): shows the chooser and waits for the user.
  std::expected<std::optional<std::filesystem::path>, std::string> choose_folder(
      const std::string& title, const std::filesystem::path& start) override;

  // The same for files to import: several may be chosen.
  std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> choose_files(
      const std::string& title, const std::filesystem::path& start) override;

  // On the GUI thread once the event loop has ended: closes the open chooser and answers its
  // caller "nothing chosen", so no command thread waits for a dialog that is gone.
  void close();

 private:
  using Chosen = std::optional<std::vector<std::filesystem::path>>;
  using Choice = std::expected<Chosen, std::string>;
  struct Waiting;

  // From a task-pool thread: shows a chooser of the kind `action` and waits for the answer.
  Choice choose(GtkFileChooserAction action, const std::string& title, const std::filesystem::path& start);
  // On the GUI thread.
  void open(std::shared_ptr<Waiting> waiting, GtkFileChooserAction action, const std::string& title,
            const std::filesystem::path& start);
  void finish(Chosen chosen);
  static void on_response(GtkNativeDialog* dialog, int response, gpointer self);
  static void on_main_window_destroyed(GtkWidget* window, gpointer self);

  GuiThread& gui_;
  std::function<GtkWindow*()> main_window_;
  // While a chooser is open: the dialog, its caller, and the signals that end it.
  GObjectPtr<GtkFileChooserNative> dialog_;
  std::shared_ptr<Waiting> waiting_;
  SignalConnection response_connection_;
  SignalConnection parent_connection_;
};

}  // namespace veskari::shell
