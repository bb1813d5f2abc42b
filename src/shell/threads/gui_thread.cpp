#include "threads/gui_thread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/gobject_ptr.hpp"

namespace veskari::shell {
namespace {

// The thread that made the (one) GuiThread of the process.
std::atomic<std::thread::id> gui_thread_id;

#ifndef NDEBUG
[[noreturn]] void wrong_thread(const char* expected, std::source_location where) noexcept {
  std::fprintf(stderr, "veskari-desktop: %s:%u (%s) must run on %s\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name(), expected);
  std::abort();
}
#endif

}  // namespace

#ifndef NDEBUG
void expect_gui_thread(std::source_location where) noexcept {
  if (std::this_thread::get_id() != gui_thread_id.load()) wrong_thread("the GUI thread", where);
}

void expect_worker_thread(std::source_location where) noexcept {
  if (std::this_thread::get_id() == gui_thread_id.load()) wrong_thread("a worker thread, not the GUI thread", where);
}
#endif

GuiThread::GuiThread(GMainContext* context) : context_(context), state_(std::make_shared<State>()) {
  gui_thread_id.store(std::this_thread::get_id());
}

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
  expect_gui_thread();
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
