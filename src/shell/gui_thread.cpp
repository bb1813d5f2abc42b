#include "gui_thread.hpp"

#include <utility>

#include "gobject_ptr.hpp"

namespace veskari::shell {

GuiThread::GuiThread(GMainContext* context) : context_(context), state_(std::make_shared<State>()) {}

GuiThread::~GuiThread() { close(); }

void GuiThread::post(Work work) {
  bool queued = false;
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->closed) {
      state_->queue.push_back(std::move(work));
      queued = true;
      schedule = !std::exchange(state_->scheduled, true);
    }
  }
  if (!queued) {  // the loop is over
    work(true);
    return;
  }
  if (!schedule) return;
  // One idle source drains everything queued so far, so the order of posting holds whatever
  // GLib does with sources of equal priority. Always a source, never a direct call: work
  // posted from the GUI thread itself runs after the current callback, not inside it.
  g_autoptr(GSource) source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drain, to_user_data(std::make_unique<std::shared_ptr<State>>(state_)),
                        destroy_user_data<std::shared_ptr<State>>);
  g_source_attach(source, context_);
}

gboolean GuiThread::drain(gpointer data) {
  State& state = **static_cast<std::shared_ptr<State>*>(data);
  std::deque<Work> batch;
  {
    std::lock_guard lock(state.mutex);
    batch.swap(state.queue);
    state.scheduled = false;
  }
  for (auto& work : batch) work(false);
  return G_SOURCE_REMOVE;
}

void GuiThread::close() {
  std::deque<Work> left;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    left.swap(state_->queue);
  }
  for (auto& work : left) work(true);
}

}  // namespace veskari::shell
