// A small GTK window that drags files, so the drop tests use the real XDND path between two
// X clients: veskari-e2e-drag-source X Y FILE... shows a 200 by 200 window at X,Y whose
// whole area starts a drag of FILE... as a text/uri-list. It prints "ready" once shown and
// "finished" when a drag has ended, and quits when its standard input closes. A line
// "await-accepted" on its standard input is answered with "accepted" as soon as the window
// under the pointer has said it takes the drop as a copy (at once when it already has), so a
// test lets go only once the drop target is ready for it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace {

std::vector<std::string> uris;
GdkDragContext* dragging = nullptr;  // the drag under way, if any
bool awaiting_accept = false;

bool accepted() {
  return dragging && gdk_drag_context_get_selected_action(dragging) == GDK_ACTION_COPY;
}

void tell_accepted() {
  if (!awaiting_accept || !accepted()) return;
  awaiting_accept = false;
  std::puts("accepted");
  std::fflush(stdout);
}

void on_action_changed(GdkDragContext*, GdkDragAction, gpointer) { tell_accepted(); }

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  dragging = context;
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action_changed), nullptr);
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<char*> list;
  for (auto& uri : uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  dragging = nullptr;
  std::puts("finished");
  std::fflush(stdout);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
  return FALSE;
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_free(line);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  const bool await = g_str_has_prefix(line, "await-accepted");
  g_free(line);
  if (await) {
    awaiting_accept = true;
    tell_accepted();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fputs("usage: veskari-e2e-drag-source X Y FILE...\n", stderr);
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    g_autofree char* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (uri) uris.emplace_back(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "veskari drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_set_target_list(area, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  g_io_channel_unref(input);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
