#pragma once
// Runs the thread's default main context until `done` holds, or `limit` passes: waiting for
// GIO's signals, never sleeping.
#include <glib.h>

#include <chrono>

namespace veskari::testing {

template <class F>
bool spin_until(F&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  bool late = false;
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(limit.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  return done();
}

}  // namespace veskari::testing
