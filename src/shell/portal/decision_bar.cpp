/*
 * Fills a GTK info bar with one message and a set of buttons, and runs the action behind the
 * button pressed. show() ties buttons to actions by index, on_response() turns the index back into
 * an action, and hide() drops them. Each change ends in publish(), which writes the state to the X
 * window when publishing is on.
 */
#include "portal/decision_bar.hpp"

#include <gdk/gdkx.h>

#include "core/json.hpp"

namespace veskari::shell {

DecisionBar::DecisionBar(GtkWidget* window, bool publish_state)
    : window_(window), publish_state_(publish_state), bar_(gtk_info_bar_new()), label_(gtk_label_new(nullptr)) {
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), label_);
  gtk_widget_show(label_);
  // Hidden until there is something to decide; showing the window must not show it.
  gtk_widget_set_no_show_all(bar_, TRUE);
  response_connection_ = SignalConnection(bar_, g_signal_connect(bar_, "response", G_CALLBACK(on_response), this));
}

void DecisionBar::show(GtkMessageType type, const std::string& message, std::vector<BarAction> actions) {
  GtkInfoBar* bar = GTK_INFO_BAR(bar_);
  GtkWidget* area = gtk_info_bar_get_action_area(bar);
  g_autoptr(GList) old = gtk_container_get_children(GTK_CONTAINER(area));
  // The list is a separate copy of the children, so destroying them while walking it is fine; only
  // its cells are freed afterwards.
  for (GList* item = old; item; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
  actions_.clear();
  for (auto& action : actions) {
    // The response id is the index the action is about to get: of two actions, the first button
    // answers 0 and the second 1.
    gtk_info_bar_add_button(bar, action.label, static_cast<int>(actions_.size()));
    actions_.push_back(std::move(action.run));
  }
  gtk_info_bar_set_message_type(bar, type);
  gtk_label_set_text(GTK_LABEL(label_), message.c_str());
  gtk_widget_show(bar_);
  publish();
}

void DecisionBar::hide() {
  gtk_widget_hide(bar_);
  // With no actions left, a response that still arrives is out of range and does nothing.
  actions_.clear();
  publish();
}

void DecisionBar::publish() {
  if (!publish_state_) return;
  GdkWindow* surface = gtk_widget_get_window(window_);
  // An unrealized window has no surface, and other display backends have no X properties; the
  // state then goes unwritten until a later publish().
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return;
  OrderedJson buttons = OrderedJson::array();
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_action_area(GTK_INFO_BAR(bar_))));
  for (GList* item = children; item; item = item->next)
    if (GTK_IS_BUTTON(item->data)) buttons.push_back(gtk_button_get_label(GTK_BUTTON(item->data)));
  OrderedJson state = {{"shown", static_cast<bool>(gtk_widget_get_visible(bar_))},
                       {"message", gtk_label_get_text(GTK_LABEL(label_))},
                       {"buttons", std::move(buttons)}};
  if (more_state_) more_state_(state);
  gdk_x11_window_set_utf8_property(surface, "_VESKARI_PORTAL_BAR", state.dump().c_str());
}

void DecisionBar::publish_also(std::function<void(OrderedJson&)> more) {
  more_state_ = std::move(more);
  publish();
}

void DecisionBar::on_response(GtkInfoBar*, int response, gpointer data) {
  auto* self = static_cast<DecisionBar*>(data);
  // GTK's own responses are negative, such as GTK_RESPONSE_CLOSE from the Escape key, and have no
  // action here.
  if (response < 0 || static_cast<size_t>(response) >= self->actions_.size()) return;
  // The action may replace the bar's actions; it runs from a copy.
  auto run = self->actions_[static_cast<size_t>(response)];
  run();
}

}  // namespace veskari::shell
