#pragma once
// Children the devices tests talk to: a process with pipes to its input and from its output,
// and a private bus started as a system bus (dbus-daemon with a config of its own), for the
// stand-in of the power-profiles service.
#include <gio/gio.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/gobject_ptr.hpp"
#include "support/test_support.hpp"

namespace veskari::testing {

// A child with a pipe to its input and from its output, ended at the end of the scope.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    std::vector<const gchar*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    process_ = adopt(g_subprocess_newv(args.data(),
                                       static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                     G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                                       &error));
    if (!process_) return;
    output_ = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
  }
  ~Child() {
    if (!process_) return;
    g_subprocess_force_exit(process_.get());
    g_subprocess_wait(process_.get(), nullptr, nullptr);
  }
  bool started() const { return process_ != nullptr; }
  std::optional<std::string> line() {
    gsize length = 0;
    g_autofree gchar* text = g_data_input_stream_read_line_utf8(output_.get(), &length, nullptr, nullptr);
    if (!text) return std::nullopt;
    return std::string(text, length);
  }
  void say(const std::string& text) {
    const std::string line = text + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_.get()), line.data(), line.size(), nullptr,
                              nullptr, nullptr);
  }

 private:
  GObjectPtr<GSubprocess> process_;
  GObjectPtr<GDataInputStream> output_;
};


class PrivateSystemBus {
 public:
  PrivateSystemBus() {
    g_autofree gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (!daemon) return;
    const std::filesystem::path config = folder_.path() / "system.conf";
    write_file(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>system</type><listen>unix:dir=" + folder_.path().string() +
                       "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                       "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
    bus_.emplace(std::vector<std::string>{daemon, "--config-file=" + config.string(), "--nofork", "--print-address=1"});
    if (auto line = bus_->line()) address_ = *line;
  }
  bool started() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // The process's system bus connection (with DBUS_SYSTEM_BUS_ADDRESS set to address()), held
  // for the caller's scope: GLib's monitors share it, and it must not end the process when the
  // private bus goes first.
  GObjectPtr<GDBusConnection> connect() const {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return GObjectPtr<GDBusConnection>(bus);
  }

 private:
  TempDir folder_;
  std::optional<Child> bus_;
  std::string address_;
};

}  // namespace veskari::testing
