#pragma once
// The engine's sandbox for web processes: each page runs in its own namespaces (bubblewrap)
// that show it the system's libraries and fonts but not the user's files, so an exploit in a
// page from the network cannot read ~/.ssh. The network process stays outside, as the engine
// has it.
#include <expected>
#include <future>
#include <string>

#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"

namespace veskari::shell {

// The folders the engine keeps its things in, all of the program's own.
struct WebFolders {
  std::string data;     // <data home>/<app id>: cookies, local storage, media keys
  std::string cache;    // <cache home>/<app id>: the HTTP cache
  // What this process's GLib answers as the user's cache folder from here on. The engine
  // shows a web process that folder (read-write); nobody creates it, so it shows none.
  std::string sandbox_cache;
};

// Called first in the process, before anything asks GLib for the user's cache folder: the
// engine hands every web process the folder GLib names (for the GStreamer registry and the
// font cache), which is the user's ~/.cache with the engine's own HTTP cache inside. GLib
// keeps the first answer for the life of the process; the variable itself is put back, so
// the programs this one starts and the libraries that read it themselves find the user's
// folder. Fails when GLib had answered before.
std::expected<WebFolders, std::string> claim_web_folders();

// A web context of our own, storing in `folders`.
GObjectPtr<WebKitWebContext> make_web_context(const WebFolders& folders);

enum class SandboxState {
  on,
  // The user asked the engine to run pages without it (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS).
  off_by_request,
};

// Whether this computer can start the sandbox: bubblewrap started once with the namespaces the
// engine asks for, with the environment as it is at construction. The check runs on a thread
// of its own from construction, so it costs the start nothing while the window system comes
// up; nothing is started when the sandbox is off by request. Destruction waits for it.
class SandboxCheck {
 public:
  SandboxCheck();
  // The check's answer, waited for: the reason, for the user, when the sandbox cannot start.
  std::expected<void, std::string> answer();

 private:
  std::future<std::expected<void, std::string>> answer_;
  std::expected<void, std::string> answered_;  // once answer_ has been taken
};

// Turns the sandbox on for `web_context`, before its first web process. Fails with the reason,
// for the user, when this computer cannot start one (`check` failed, the bus filter missing,
// or the runtime folder not writable); no web process has been started then.
// `session_bus_reachable` tells whether this process could reach the session bus it was
// given; called on the GUI thread while no other thread reads the environment.
std::expected<SandboxState, std::string> enable_web_sandbox(WebKitWebContext* web_context, bool session_bus_reachable,
                                                            SandboxCheck& check);

// Whether the engine can write the files it starts each sandboxed web process with, in the
// runtime folder GLib names (a small file is written there and removed). On a full or
// read-only file system the engine would end the whole program, by a signal, when the next
// web process starts; this is asked first. Fails with the reason, for the user.
std::expected<void, std::string> sandbox_folder_writable();

}  // namespace veskari::shell
