#pragma once
// Owning pointers for the GLib, GTK and WebKit objects the shell keeps beyond one function.
// Inside a function body g_autoptr/g_autofree do the same job.
#include <memory>
#include <utility>

#include <glib-object.h>

namespace veskari {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

// A strong reference to any GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a *_new() result, a "full" return).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// Moves a heap value into a GLib callback's user data; the matching destroy-notify below
// takes it back, so the value is freed exactly once whether or not the callback ran.
template <class T>
gpointer to_user_data(std::unique_ptr<T> value) {
  return value.release();
}

template <class T>
void destroy_user_data(gpointer data) {
  std::unique_ptr<T> owned(static_cast<T*>(data));
}

// One signal handler, disconnected when this goes away. Holds a reference to the instance so
// the id is never used on a freed object; a handler that GLib already dropped (the widget was
// destroyed) is left alone.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(retain(static_cast<GObject*>(instance))), id_(id) {}
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() noexcept {
    if (instance_ && id_ != 0 && g_signal_handler_is_connected(instance_.get(), id_))
      g_signal_handler_disconnect(instance_.get(), id_);
    instance_.reset();
    id_ = 0;
  }

 private:
  GObjectPtr<GObject> instance_;
  gulong id_ = 0;
};

// One signal handler on an object whose life belongs to someone else (WebKit's automation
// session, say): disconnected when this goes away if the object still exists, but never
// keeping it alive. A reference of ours would outlast the owner's release and keep a
// retired object answering.
class WeakSignalConnection {
 public:
  WeakSignalConnection(gpointer instance, gulong id) : id_(id) { g_weak_ref_init(&instance_, instance); }
  WeakSignalConnection(WeakSignalConnection&& other) noexcept : id_(std::exchange(other.id_, 0)) {
    GObject* instance = static_cast<GObject*>(g_weak_ref_get(&other.instance_));
    g_weak_ref_init(&instance_, instance);
    g_weak_ref_set(&other.instance_, nullptr);
    if (instance) g_object_unref(instance);
  }
  WeakSignalConnection(const WeakSignalConnection&) = delete;
  WeakSignalConnection& operator=(const WeakSignalConnection&) = delete;
  WeakSignalConnection& operator=(WeakSignalConnection&&) = delete;
  ~WeakSignalConnection() {
    if (GObject* instance = static_cast<GObject*>(g_weak_ref_get(&instance_))) {
      if (id_ != 0 && g_signal_handler_is_connected(instance, id_)) g_signal_handler_disconnect(instance, id_);
      g_object_unref(instance);
    }
    g_weak_ref_clear(&instance_);
  }

 private:
  GWeakRef instance_;
  gulong id_ = 0;
};

}  // namespace veskari
