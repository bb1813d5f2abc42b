#include "app/app_actions.hpp"

#include <cstring>
#include <memory>
#include <string>

#include "core/build_config.hpp"
#include "core/translation.hpp"

namespace veskari::shell {
namespace {

// As in the package's metadata (packaging/CMakeLists.txt, packaging/metainfo.xml.in).
constexpr const char* website = "https://veskari.invalid/desktop";
constexpr const char* comment = N_("Desktop companion for your Veskari archive");

// The question the close guard asks before the main window closes during a setup or a
// staging (close_guard.cpp), and the answer that lets it close.
constexpr const char* close_question_role = "close-confirmation";

struct ActionEntry {
  const char* name;
  void (AppActions::*run)();
  std::vector<const char*> accelerators;
};

// Every key the program answers, by where it works. The portal window's keys are its own;
// they are listed here so the user finds them all in one place. A group without a title is
// the application's own, titled with its name.
struct Shortcut {
  const char* accelerator;
  const char* title;
};
struct ShortcutGroup {
  const char* title;
  std::vector<Shortcut> shortcuts;
};

std::vector<ShortcutGroup> shortcut_groups() {
  return {
      {nullptr,
       {{"<Control>q", N_("Quit")},
        {"<Control>question <Control>slash", N_("Keyboard shortcuts")},
        {"<Control>comma", N_("Preferences")},
        {"<Shift>F1", N_("About Veskari")}}},
      {N_("Portal window"),
       {{"<Alt>Left", N_("Back")},
        {"<Alt>Right", N_("Forward")},
        {"<Control>r F5", N_("Reload")},
        {"Escape", N_("Stop loading")},
        {"<Control>f", N_("Find in page")},
        {"<Control>l", N_("Show the whole address")},
        {"<Control>p", N_("Print")},
        {"F11", N_("Full screen on or off")},
        {"<Control>plus", N_("Zoom in")},
        {"<Control>minus", N_("Zoom out")},
        {"<Control>0", N_("Actual size")},
        {"<Control>w", N_("Close the portal window")}}},
  };
}

std::string escaped(const char* text) {
  g_autofree gchar* markup = g_markup_escape_text(text, -1);
  return markup;
}

// The shortcuts window as GtkBuilder reads it; its titles are translated by the builder, in
// this program's text domain.
std::string shortcuts_ui() {
  std::string ui = R"(<interface>
  <object class="GtkShortcutsWindow" id="shortcuts">
    <property name="modal">false</property>
    <child>
      <object class="GtkShortcutsSection">
        <property name="visible">true</property>
        <property name="section-name">shortcuts</property>
        <property name="max-height">12</property>
)";
  for (const auto& group : shortcut_groups()) {
    ui += R"(        <child>
          <object class="GtkShortcutsGroup">
            <property name="visible">true</property>
)";
    ui += group.title ? R"(            <property name="title" translatable="yes">)" + escaped(group.title)
                      : R"(            <property name="title">)" + escaped(build::product_name);
    ui += "</property>\n";
    for (const auto& shortcut : group.shortcuts) {
      ui += R"(            <child>
              <object class="GtkShortcutsShortcut">
                <property name="visible">true</property>
                <property name="accelerator">)" +
            escaped(shortcut.accelerator) + R"(</property>
                <property name="title" translatable="yes">)" +
            escaped(shortcut.title) + R"(</property>
              </object>
            </child>
)";
    }
    ui += R"(          </object>
        </child>
)";
  }
  ui += R"(      </object>
    </child>
  </object>
</interface>)";
  return ui;
}

}  // namespace

AppActions::AppActions(GtkApplication* application, std::function<GtkWindow*()> main_window,
                       std::function<void()> preferences)
    : application_(retain(application)), main_window_(std::move(main_window)), preferences_(std::move(preferences)) {
  const ActionEntry entries[] = {
      {"quit", &AppActions::quit, {"<Control>q", nullptr}},
      {"shortcuts", &AppActions::show_shortcuts, {"<Control>question", "<Control>slash", nullptr}},
      {"about", &AppActions::show_about, {"<Shift>F1", nullptr}},
      {"preferences", &AppActions::show_preferences, {"<Control>comma", nullptr}},
  };
  for (const auto& entry : entries) {
    auto action = adopt(g_simple_action_new(entry.name, nullptr));
    // The member function travels in a heap copy owned by the connection's destroy-notify.
    struct Target {
      AppActions* self;
      void (AppActions::*run)();
    };
    auto target = std::make_unique<Target>(Target{this, entry.run});
    const gulong id = g_signal_connect_data(
        action.get(), "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          auto* bound = static_cast<Target*>(data);
          (bound->self->*(bound->run))();
        }),
        to_user_data(std::move(target)), [](gpointer data, GClosure*) { destroy_user_data<Target>(data); },
        static_cast<GConnectFlags>(0));
    connections_.emplace_back(action.get(), id);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
    const std::string detailed = std::string("app.") + entry.name;
    gtk_application_set_accels_for_action(application, detailed.c_str(), entry.accelerators.data());
    actions_.push_back(std::move(action));
  }
  connections_.emplace_back(application,
                            g_signal_connect(application, "window-removed", G_CALLBACK(on_window_removed), this));
  // The close guard's question is answered in its own handler, which destroys the dialog
  // before any handler of ours could run; an emission hook sees the answer first.
  gpointer dialog_class = g_type_class_ref(GTK_TYPE_DIALOG);
  response_signal_ = g_signal_lookup("response", GTK_TYPE_DIALOG);
  g_type_class_unref(dialog_class);
  response_hook_ = g_signal_add_emission_hook(response_signal_, 0, on_dialog_response, this, nullptr);
}

AppActions::~AppActions() {
  if (response_hook_ != 0) g_signal_remove_emission_hook(response_signal_, response_hook_);
  // Their "destroy" handlers clear the slots.
  for (GtkWidget* window : {about_, shortcuts_})
    if (window) gtk_widget_destroy(window);
  for (const auto& action : actions_)
    g_action_map_remove_action(G_ACTION_MAP(application_.get()), g_action_get_name(G_ACTION(action.get())));
}

void AppActions::quit() {
  GtkWindow* main = main_window_();
  if (!main) return close_other_windows();
  // Closed as the window manager would close it: the close guard may ask first, and the
  // rest follows once the main window has really gone (on_window_removed).
  quitting_ = true;
  gtk_window_close(main);
}

void AppActions::close_other_windows() {
  std::vector<GObjectPtr<GtkWindow>> windows;
  for (GList* item = gtk_application_get_windows(application_.get()); item; item = item->next)
    windows.push_back(retain(GTK_WINDOW(item->data)));
  for (const auto& window : windows) gtk_window_close(window.get());
}

void AppActions::on_window_removed(GtkApplication*, GtkWindow*, gpointer data) {
  auto* self = static_cast<AppActions*>(data);
  if (!self->quitting_ || self->main_window_()) return;
  self->quitting_ = false;
  self->close_other_windows();
}

gboolean AppActions::on_dialog_response(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  auto* self = static_cast<AppActions*>(data);
  if (!self->quitting_ || count < 2) return TRUE;
  GObject* dialog = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (!GTK_IS_WINDOW(dialog)) return TRUE;
  const char* role = gtk_window_get_role(GTK_WINDOW(dialog));
  if (!role || std::strcmp(role, close_question_role) != 0) return TRUE;
  // "Keep working" (or the dialog closed): the quit is off. Otherwise the main window goes
  // once the work has ended, and the rest with it.
  if (g_value_get_int(&values[1]) != GTK_RESPONSE_ACCEPT) self->quitting_ = false;
  return TRUE;  // stay installed
}

GtkWindow* AppActions::parent_window() const {
  if (GtkWindow* active = gtk_application_get_active_window(application_.get())) return active;
  return main_window_();
}

void AppActions::present_owned(GtkWidget** slot, GtkWidget* window) {
  *slot = window;
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](GtkWidget** shown, GtkWidget*) { *shown = nullptr; }), slot);
  if (GtkWindow* parent = parent_window()) {
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    // Closing the window it belongs to closes it too, so it never keeps the program running.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  }
  gtk_window_present(GTK_WINDOW(window));
}

void AppActions::show_about() {
  if (about_) return gtk_window_present(GTK_WINDOW(about_));
  GtkWidget* widget = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(widget);
  gtk_about_dialog_set_program_name(about, build::product_name);
  gtk_about_dialog_set_version(about, build::version);
  gtk_about_dialog_set_comments(about, _(comment));
  gtk_about_dialog_set_website(about, website);
  gtk_about_dialog_set_license_type(about, GTK_LICENSE_MIT_X11);
  // Without a logo the dialog shows the default window icon, which start-up sets from the
  // icon compiled into the program; an installed icon of the theme is sharper where present.
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), build::app_id))
    gtk_about_dialog_set_logo_icon_name(about, build::app_id);
  const std::string title = fill(_("About {name}"), {{"name", build::product_name}});
  gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
  gtk_window_set_role(GTK_WINDOW(widget), "about");
  g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* dialog, int, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   nullptr);
  present_owned(&about_, widget);
}

void AppActions::show_preferences() {
  if (preferences_) preferences_();
}

void AppActions::show_shortcuts() {
  if (shortcuts_) return gtk_window_present(GTK_WINDOW(shortcuts_));
  g_autoptr(GtkBuilder) builder = gtk_builder_new();
  gtk_builder_set_translation_domain(builder, GETTEXT_PACKAGE);
  g_autoptr(GError) error = nullptr;
  const std::string ui = shortcuts_ui();
  if (!gtk_builder_add_from_string(builder, ui.c_str(), static_cast<gssize>(ui.size()), &error)) {
    g_warning("The keyboard shortcuts window could not be built: %s", error->message);
    return;
  }
  // A toplevel belongs to GTK's list of windows, so it outlives the builder.
  GtkWidget* window = GTK_WIDGET(gtk_builder_get_object(builder, "shortcuts"));
  gtk_window_set_title(GTK_WINDOW(window), _("Keyboard Shortcuts"));
  gtk_window_set_role(GTK_WINDOW(window), "shortcuts");
  present_owned(&shortcuts_, window);
}

}  // namespace veskari::shell
