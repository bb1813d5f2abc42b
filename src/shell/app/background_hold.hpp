#pragma once
// The program working in the background: while the switch is on (the autostart entry exists)
// it holds itself, so closing the main window leaves it running, watching; the first time the
// main window closes so, a notification says it, with Quit. Quit in the application menu,
// Ctrl+Q and that notification end it all the same.
#include <gtk/gtk.h>

#include "commands/app_context.hpp"
#include "core/gobject_ptr.hpp"
#include "threads/gui_thread.hpp"

namespace veskari::shell {

class BackgroundHold final : public BackgroundHost {
 public:
  // Holds `application` when the switch is on now; adds the "end" action the notification's
  // Quit runs, and follows the application's own "quit".
  BackgroundHold(GuiThread& gui, GtkApplication* application);
  ~BackgroundHold() override;

  // From any thread.
  void background_mode_changed(bool on) override;

  bool holding() const { return held_; }

 private:
  void hold(bool on);
  void end();
  static void on_window_removed(GtkApplication* application, GtkWindow* window, gpointer self);
  static void on_quit(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_end(GSimpleAction* action, GVariant* parameter, gpointer self);

  GuiThread& gui_;
  GObjectPtr<GtkApplication> application_;
  bool held_ = false;      // GUI thread only
  bool told_ = false;      // the notification was shown this run
  bool quitting_ = false;  // Quit was asked for: the last window's going ends the program
  SignalConnection window_removed_;
  SignalConnection quit_;
  SignalConnection end_;
};

}  // namespace veskari::shell
