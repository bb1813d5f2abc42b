#pragma once
// Handing work from worker threads to the GUI thread, the only thread that may touch GTK or
// WebKit. Work runs in the order it was posted. When the event loop has ended, `close`
// settles everything still queued, so no worker waits for a GUI thread that is gone.
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>

#include <glib.h>

namespace veskari::shell {

// Where work crosses threads, debug builds check which side it is on: GTK, WebKit and
// JavaScriptCore may only be called on the GUI thread (the thread that made the GuiThread),
// and a worker that waits for the GUI thread must not be the GUI thread itself. A wrong
// side ends the process at once with the place named, long before the heap corruption or
// the deadlock it would lead to. Release builds check nothing.
#ifdef NDEBUG
inline void expect_gui_thread(std::source_location = std::source_location::current()) noexcept {}
inline void expect_worker_thread(std::source_location = std::source_location::current()) noexcept {}
#else
void expect_gui_thread(std::source_location where = std::source_location::current()) noexcept;
void expect_worker_thread(std::source_location where = std::source_location::current()) noexcept;
#endif

class GuiThread {
 public:
  // Runs with `closing` false on the GUI thread, or with `closing` true from `close` when
  // the event loop has ended before its turn came (then it must not touch GTK).
  using Work = std::move_only_function<void(bool closing)>;

  // `context` is the main context that the GUI thread iterates.
  explicit GuiThread(GMainContext* context);
  ~GuiThread();

  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  // Queues `work` behind what was posted before. After `close` the work runs at once with
  // `closing` true, on the calling thread.
  void post(Work work);

  // Runs `work` on the GUI thread and waits for its answer. Must not be called from the GUI
  // thread itself. Fails with `closing_message` when the event loop ends first.
  template <class T>
  std::expected<T, std::string> call(std::move_only_function<std::expected<T, std::string>()> work,
                                     std::string closing_message);

  // On the GUI thread after the event loop has ended: refuses further work and settles the
  // queued work with `closing` true.
  void close();

 private:
  struct State {
    std::mutex mutex;
    std::deque<Work> queue;
    bool scheduled = false;
    bool closed = false;
  };
  static gboolean drain(gpointer data);

  GMainContext* context_;
  std::shared_ptr<State> state_;
};

template <class T>
std::expected<T, std::string> GuiThread::call(std::move_only_function<std::expected<T, std::string>()> work,
                                              std::string closing_message) {
  expect_worker_thread();
  struct Rendezvous {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<std::expected<T, std::string>> answer;
  };
  auto meeting = std::make_shared<Rendezvous>();
  post([meeting, work = std::move(work), closing_message = std::move(closing_message)](bool closing) mutable {
    auto answer = closing ? std::expected<T, std::string>(std::unexpect, std::move(closing_message)) : work();
    {
      std::lock_guard lock(meeting->mutex);
      meeting->answer.emplace(std::move(answer));
    }
    meeting->settled.notify_one();
  });
  std::unique_lock lock(meeting->mutex);
  meeting->settled.wait(lock, [&] { return meeting->answer.has_value(); });
  return std::move(*meeting->answer);
}

}  // namespace veskari::shell
