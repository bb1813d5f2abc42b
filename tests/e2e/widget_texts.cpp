// A GTK module for the window tests (test_pseudo_language.py): loaded into the program through
// GTK_MODULES, it writes on SIGUSR2 every text the program's windows show at that moment, as
// JSON, to the file WIDGET_TEXTS_FILE names. It walks each mapped top-level window and each
// mapped popover (noted when GTK maps it: a popover is in no container), widget by widget with
// GTK's internal children, and reads what a user sees or a screen reader says: window titles,
// labels, placeholders, tooltips and the accessible names and descriptions. A web view's content
// is the page's, read by the test through the page itself, and is left out.
//
// Each text comes with the path of widget types that holds it ("GtkWindow/GtkBox/GtkLabel"),
// so the test can say where an untranslated text is and leave GTK's own dialogs' parts to GTK,
// and with the widget's place across its window and its direction.
#include <csignal>
#include <cstdio>
#include <deque>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>

namespace {

// Every popover mapped so far, held weakly, for the module's life (a deque keeps each in place).
std::deque<GWeakRef>& popovers() {
  static std::deque<GWeakRef> seen;
  return seen;
}

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    switch (*c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(*c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
          out += escaped;
        } else {
          out += *c;
        }
    }
  }
  return out + "\"";
}

struct Walk {
  std::string out = "[";
  bool first = true;

  void add(GtkWidget* widget, const std::string& path, const char* kind, const char* text) {
    if (!text || !*text) return;
    out += first ? "\n" : ",\n";
    first = false;
    // Where the widget is in its window, and its direction: a right-to-left language mirrors both.
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
    const int window_width = gtk_widget_get_allocated_width(gtk_widget_get_toplevel(widget));
    const bool rtl = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL;
    out += "{\"path\": " + json_string(path.c_str()) + ", \"kind\": " + json_string(kind) +
           ", \"text\": " + json_string(text) + ", \"x\": " + std::to_string(x) +
           ", \"width\": " + std::to_string(gtk_widget_get_allocated_width(widget)) +
           ", \"window_width\": " + std::to_string(window_width) + ", \"direction\": \"" + (rtl ? "rtl" : "ltr") +
           "\"}";
  }

  void widget(GtkWidget* widget, const std::string& above) {
    if (!gtk_widget_get_mapped(widget)) return;
    const char* type = G_OBJECT_TYPE_NAME(widget);
    if (g_str_has_prefix(type, "WebKit")) return;
    std::string path = above.empty() ? type : above + "/" + type;
    // The window buttons GTK puts in a header bar (close, minimise) carry its own texts.
    if (gtk_style_context_has_class(gtk_widget_get_style_context(widget), "titlebutton")) path += ".titlebutton";
    if (GTK_IS_WINDOW(widget)) add(widget, path, "title", gtk_window_get_title(GTK_WINDOW(widget)));
    if (GTK_IS_LABEL(widget)) add(widget, path, "label", gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_ENTRY(widget)) add(widget, path, "placeholder", gtk_entry_get_placeholder_text(GTK_ENTRY(widget)));
    if (gtk_widget_get_has_tooltip(widget)) {
      g_autofree char* tooltip = gtk_widget_get_tooltip_text(widget);
      add(widget, path, "tooltip", tooltip);
    }
    if (AtkObject* accessible = gtk_widget_get_accessible(widget)) {
      add(widget, path, "accessible name", atk_object_get_name(accessible));
      add(widget, path, "accessible description", atk_object_get_description(accessible));
    }
    if (GTK_IS_CONTAINER(widget)) {
      struct Visit {
        Walk* walk;
        const std::string* path;
      } visit{this, &path};
      gtk_container_forall(GTK_CONTAINER(widget),
                           [](GtkWidget* child, gpointer data) {
                             auto* v = static_cast<Visit*>(data);
                             v->walk->widget(child, *v->path);
                           },
                           &visit);
    }
  }
};

gboolean write_texts(gpointer) {
  const char* file = g_getenv("WIDGET_TEXTS_FILE");
  if (!file) return G_SOURCE_CONTINUE;
  Walk walk;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) walk.widget(GTK_WIDGET(item->data), "");
  g_list_free(windows);
  for (GWeakRef& ref : popovers()) {
    if (GObject* popover = static_cast<GObject*>(g_weak_ref_get(&ref))) {
      walk.widget(GTK_WIDGET(popover), "");
      g_object_unref(popover);
    }
  }
  walk.out += "\n]\n";
  const std::string partial = std::string(file) + ".part";
  if (g_file_set_contents(partial.c_str(), walk.out.c_str(), -1, nullptr)) std::rename(partial.c_str(), file);
  return G_SOURCE_CONTINUE;
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* widget = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (!GTK_IS_POPOVER(widget)) return TRUE;
  for (GWeakRef& ref : popovers()) {
    GObject* known = static_cast<GObject*>(g_weak_ref_get(&ref));
    if (known) g_object_unref(known);
    if (known == widget) return TRUE;
  }
  g_weak_ref_init(&popovers().emplace_back(), widget);
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist once its class does
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
  g_unix_signal_add(SIGUSR2, write_texts, nullptr);
}
