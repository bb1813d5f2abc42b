// A GTK module that notes when a program's start reaches its marks, for the start benchmark
// (bench_shell.py): loaded into any GTK 3 program through GTK_MODULES, so the program itself,
// WebKit's MiniBrowser and the floor program are measured by the same code. It appends
// "mark epoch-microseconds" lines to the file named by START_MARKS_FILE:
//   gtk-init        GTK has initialised (the module's own load)
//   window-mapped   the first toplevel window is mapped
//   load-committed  the first web view's page has been committed
//   load-finished   the first web view's page has finished loading (the load event has run)
//   first-paint     the page's first contentful paint, by the page's own clock
//   paint-after-load-event  microseconds from the end of the page's load event to that paint
//                   (negative when the page painted first), by the page's clock
// then "done".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

FILE* marks = nullptr;
WebKitWebView* watched = nullptr;
bool load_finished = false;

void note(const char* mark, gint64 at_us) {
  std::fprintf(marks, "%s %lld\n", mark, static_cast<long long>(at_us));
  std::fflush(marks);
}

void note_now(const char* mark) { note(mark, g_get_real_time()); }

// The first contentful paint, and how long before it the page's load event ended, both by the
// page's own clock, as mark lines; an empty answer until the page has painted.
constexpr const char* paint_script =
    "(() => { const p = performance.getEntriesByType('paint');"
    " const e = p.find((x) => x.name === 'first-contentful-paint') || p[0];"
    " if (!e) return ''; const n = performance.getEntriesByType('navigation')[0] || {};"
    " return 'first-paint ' + Math.round((performance.timeOrigin + e.startTime) * 1000) +"
    " '\\npaint-after-load-event ' + Math.round((e.startTime - (n.loadEventEnd || 0)) * 1000); })()";

void ask_paint();

void on_paint(GObject* view, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  g_autofree gchar* lines = value ? jsc_value_to_string(value) : nullptr;
  if (lines && *lines) {
    std::fprintf(marks, "%s\n", lines);
    note_now("done");
    return;
  }
  g_timeout_add(10, [](gpointer) -> gboolean {
    ask_paint();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void ask_paint() {
  if (!watched) return;
  webkit_web_view_evaluate_javascript(watched, paint_script, -1, nullptr, nullptr, nullptr, on_paint, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (view != watched || load_finished) return;
  const char* address = webkit_web_view_get_uri(view);
  if (!address || g_str_equal(address, "about:blank")) return;
  if (event == WEBKIT_LOAD_COMMITTED) note_now("load-committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  load_finished = true;
  note_now("load-finished");
  ask_paint();
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (!GTK_IS_WINDOW(g_value_get_object(&values[0]))) return TRUE;
  note_now("window-mapped");
  return FALSE;
}

// A web view is given its parent before it loads anything, in every program measured.
gboolean on_parent_set(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GObject* object = G_OBJECT(g_value_get_object(&values[0]));
  if (!WEBKIT_IS_WEB_VIEW(object)) return TRUE;
  watched = WEBKIT_WEB_VIEW(object);
  g_signal_connect(watched, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  return FALSE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* path = g_getenv("START_MARKS_FILE");
  if (!path || !(marks = std::fopen(path, "a"))) return;
  note_now("gtk-init");
  g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist from here on; kept for the process
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("parent-set", GTK_TYPE_WIDGET), 0, on_parent_set, nullptr, nullptr);
}
