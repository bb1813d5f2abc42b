/*
 * Keeps the application running without windows by taking a GApplication hold while background
 * mode is on, and ends it when the user quits. Mode changes are posted to the GUI thread, where
 * hold() takes or drops that one hold. Both the application's "quit" action and the notification's
 * own action set quitting_; once the last window has gone, on_window_removed releases the hold and
 * quits. The "quit" action must already be in the action map when the constructor runs, or it is
 * not followed.
 */
#include "app/background_hold.hpp"

#include <cstring>
#include <string>

#include "app/import_notifications.hpp"
#include "commands/background_mode.hpp"
#include "core/build_config.hpp"
#include "core/translation.hpp"

namespace veskari::shell {
namespace {

constexpr const char* end_action = "end-background";
constexpr const char* background_notification_id = "veskari-background";

}  // namespace

BackgroundHold::BackgroundHold(GuiThread& gui, GtkApplication* application)
    : gui_(gui), application_(retain(application)) {
  // A notification's buttons hand their action a string; this one has nothing to say in it.
  g_autoptr(GSimpleAction) end = g_simple_action_new(end_action, G_VARIANT_TYPE_STRING);
  end_ = SignalConnection(end, g_signal_connect(end, "activate", G_CALLBACK(on_end), this));
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(end));
  // The application's own Quit (its menu, Ctrl+Q) closes the windows; then the hold must go.
  if (GAction* quit = g_action_map_lookup_action(G_ACTION_MAP(application), "quit"); quit && G_IS_SIMPLE_ACTION(quit))
    quit_ = SignalConnection(quit, g_signal_connect(quit, "activate", G_CALLBACK(on_quit), this));
  window_removed_ = SignalConnection(
      application, g_signal_connect(application, "window-removed", G_CALLBACK(on_window_removed), this));
  hold(background_mode_on());
}

BackgroundHold::~BackgroundHold() {
  g_action_map_remove_action(G_ACTION_MAP(application_.get()), end_action);
  hold(false);
}

void BackgroundHold::background_mode_changed(bool on) {
  gui_.post([this, on](bool closing) {
    if (!closing) hold(on);
  });
}

void BackgroundHold::hold(bool on) {
  // GApplication counts holds and each release must match one: on, on, off has to come to one hold
  // and one release.
  if (on == held_) return;
  held_ = on;
  if (on) g_application_hold(G_APPLICATION(application_.get()));
  else g_application_release(G_APPLICATION(application_.get()));
}

void BackgroundHold::end() {
  quitting_ = true;
  // The windows close as Quit closes them; with none open the program ends now.
  if (!gtk_application_get_windows(application_.get())) {
    hold(false);
    g_application_quit(G_APPLICATION(application_.get()));
    return;
  }
  // This activation also runs on_quit, which calls end() again only when no window is left; the
  // branch above then returns before reaching here, so the two cannot loop.
  g_action_group_activate_action(G_ACTION_GROUP(application_.get()), "quit", nullptr);
}

void BackgroundHold::on_end(GSimpleAction*, GVariant*, gpointer data) { static_cast<BackgroundHold*>(data)->end(); }

void BackgroundHold::on_quit(GSimpleAction*, GVariant*, gpointer data) {
  auto* self = static_cast<BackgroundHold*>(data);
  self->quitting_ = true;
  // Nothing to close: a program started at login, or whose windows are all closed.
  if (!gtk_application_get_windows(self->application_.get())) self->end();
}

void BackgroundHold::on_window_removed(GtkApplication* application, GtkWindow* window, gpointer data) {
  auto* self = static_cast<BackgroundHold*>(data);
  // GTK has already taken the window off its list when this handler runs, so an empty list means
  // it was the last.
  const bool last = gtk_application_get_windows(application) == nullptr;
  if (self->quitting_) {
    if (last) {
      self->hold(false);
      g_application_quit(G_APPLICATION(application));
    }
    return;
  }
  const char* role = gtk_window_get_role(window);
  // Only the window with role "main" brings the notification, once per run; closing the About
  // window, for instance, uses up nothing.
  if (!self->held_ || self->told_ || !role || std::strcmp(role, "main") != 0) return;
  self->told_ = true;
  send_text_notification(G_APPLICATION(application), background_notification_id,
                         fill(_("{product} keeps importing in the background"), {{"product", build::product_name}}),
                         fill(_("Photos from cameras and cards and new files in watched folders still go into your "
                                "archive. Open {product} again to see them."),
                              {{"product", build::product_name}}),
                         nullptr, {{C_("notification button", "Quit"), std::string("app.") + end_action, ""}});
}

}  // namespace veskari::shell
