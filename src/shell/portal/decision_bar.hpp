#pragma once
// The portal window's bar of decisions above the page: an info bar of ours, out of any page's
// reach, with a sentence and the buttons that act on it (trust a certificate, forget one, try
// again, reload). Hidden until there is something to decide.
//
// Under automation the bar's state is also written as JSON to the window's X property
// _VESKARI_PORTAL_BAR ({"shown", "message", "buttons"}), so window tests read what it shows.
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "core/gobject_ptr.hpp"
#include "core/json.hpp"

namespace veskari::shell {

// One button of the bar.
struct BarAction {
  const char* label;  // with a mnemonic
  std::function<void()> run;
};

class DecisionBar {
 public:
  // Builds the bar (placed by the caller with widget()) for `window`, which owns it.
  DecisionBar(GtkWidget* window, bool publish_state);
  ~DecisionBar() = default;

  DecisionBar(const DecisionBar&) = delete;
  DecisionBar& operator=(const DecisionBar&) = delete;

  GtkWidget* widget() const { return bar_; }

  // Shows `message` with `actions` in place of what the bar showed.
  void show(GtkMessageType type, const std::string& message, std::vector<BarAction> actions);
  void hide();

  // Under automation, `more` adds the state of the window's other bars to what is published
  // (the note of a finished download); republish() writes it again when that has changed.
  void publish_also(std::function<void(OrderedJson&)> more);
  void republish() { publish(); }

 private:
  void publish();

  static void on_response(GtkInfoBar* bar, int response, gpointer self);

  GtkWidget* window_;  // owns bar_
  bool publish_state_;
  GtkWidget* bar_;
  GtkWidget* label_;  // inside bar_
  std::vector<std::function<void()>> actions_;  // by response id
  std::function<void(OrderedJson&)> more_state_;
  SignalConnection response_connection_;
};

}  // namespace veskari::shell
