#pragma once
// Warnings and criticals of GLib, GTK and WebKit, kept where a test can read them.
//
// A program that logs a critical has misused a library (a bad argument, an object in the
// wrong state) and usually goes on as if nothing happened. When the environment names a file
// in VESKARI_DESKTOP_LOG_RECORD, every message of level warning or worse that this process
// logs is also appended to that file, one line each, so the window tests can fail on it. The
// messages still reach standard error as before. Without the variable nothing changes.
namespace veskari::shell {

// Installs the log writer; call once, first thing in the process.
void record_warnings_if_asked();

}  // namespace veskari::shell
