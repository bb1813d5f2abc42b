#pragma once
// The engine's sandbox for web processes: each page runs in its own namespaces (bubblewrap)
// that show it the system's libraries and fonts but not the user's files, so an exploit in a
// page from the network cannot read ~/.ssh. The network process stays outside, as the engine
// has it.
#include <expected>
#include <string>

#include <webkit2/webkit2.h>

namespace veskari::shell {

enum class SandboxState {
  on,
  // The user asked the engine to run pages without it (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS).
  off_by_request,
};

// Turns the sandbox on for `web_context`, before its first web process. Fails with the reason,
// for the user, when this computer cannot start one (bubblewrap or the bus filter missing, or
// user namespaces not allowed); no web process has been started then. `session_bus_reachable`
// tells whether this process could reach the session bus it was given; called on the GUI
// thread while no other thread reads the environment.
std::expected<SandboxState, std::string> enable_web_sandbox(WebKitWebContext* web_context, bool session_bus_reachable);

}  // namespace veskari::shell
