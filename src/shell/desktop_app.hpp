#pragma once
// The process: single-instance guard, the shared server slots, the command bridge, the main
// window and the event loop.

namespace veskari::shell {

// Runs the application until it ends and answers the exit status: 0 after the last window
// has closed or after a second launch was handed to the running instance; 101 when the
// window system or the web view cannot start (the reason goes to standard error).
// `argv` is not interpreted; a second launch forwards it, with its working folder, to the
// running instance, which ignores both.
int run(int argc, char** argv);

}  // namespace veskari::shell
