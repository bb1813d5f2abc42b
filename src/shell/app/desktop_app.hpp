#pragma once
// The process: single-instance guard, the shared server slots, the command bridge, the main
// window and the event loop.

namespace veskari::shell {

// Runs the application until it ends and answers the exit status: 0 after the last window
// has closed, after SIGTERM or SIGINT, or after a second launch was handed to the running
// instance; 101 when the window system or the web view cannot start (the reason goes to
// standard error). The arguments are files to import: a second launch forwards them, with its
// working folder, to the running instance, which takes them as the first launch does.
int run(int argc, char** argv);

}  // namespace veskari::shell
