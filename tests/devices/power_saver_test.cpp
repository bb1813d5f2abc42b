// The power-saver gate against the power-profiles service as GLib's monitor reads it. The real
// daemon needs the machine's system bus and its hardware, which a test cannot have: a private
// bus, started as a system bus (dbus-daemon with a config of its own), carries a stand-in
// (power_profiles_stand_in.py) that serves the property the monitor reads and announces its
// changes as the daemon does. Skipped where dbus-daemon is missing.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/gobject_ptr.hpp"
#include "devices/power_saver.hpp"
#include "glib_wait.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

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

TEST(PowerSaverGate, AutomaticImportsWaitWhileThePowerSaverIsOnUntilImportNow) {
  g_autofree gchar* daemon = g_find_program_in_path("dbus-daemon");
  if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir folder;
  const fs::path config = folder.path() / "system.conf";
  write_file(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>system</type><listen>unix:dir=" + folder.path().string() +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                     "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
  Child bus({daemon, "--config-file=" + config.string(), "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus.started());
  const auto address = bus.line();
  ASSERT_TRUE(address && !address->empty());
  // Before anything in this process asks for the system bus.
  ScopedEnv system_bus{"DBUS_SYSTEM_BUS_ADDRESS", *address};

  Child service({"/usr/bin/python3", VESKARI_POWER_STAND_IN, *address, "power-saver"});
  ASSERT_TRUE(service.started());
  ASSERT_EQ(service.line(), "ready");

  PowerSaverGate gate;
  std::vector<bool> told;
  gate.listen([&](bool holding) { told.push_back(holding); });
  gate.start();
  ASSERT_TRUE(spin_until([&] { return gate.power_saver(); })) << "the monitor never saw the power saver on";
  EXPECT_TRUE(gate.holding());
  EXPECT_EQ(told, std::vector<bool>({true}));

  service.say("balanced");
  ASSERT_EQ(service.line(), "set balanced");
  ASSERT_TRUE(spin_until([&] { return !gate.power_saver(); }));
  EXPECT_FALSE(gate.holding());
  EXPECT_EQ(told, std::vector<bool>({true, false}));

  service.say("power-saver");
  ASSERT_EQ(service.line(), "set power-saver");
  ASSERT_TRUE(spin_until([&] { return gate.holding(); }));

  // "Import now" opens the gate while the power saver stays on...
  gate.import_now();
  EXPECT_TRUE(gate.power_saver());
  EXPECT_FALSE(gate.holding());
  EXPECT_EQ(told, std::vector<bool>({true, false, true, false}));

  // ...until the power saver goes off: the next time it is on, automatic imports wait again.
  service.say("balanced");
  ASSERT_EQ(service.line(), "set balanced");
  ASSERT_TRUE(spin_until([&] { return !gate.power_saver(); }));
  service.say("power-saver");
  ASSERT_EQ(service.line(), "set power-saver");
  ASSERT_TRUE(spin_until([&] { return gate.holding(); }));
  EXPECT_EQ(told, std::vector<bool>({true, false, true, false, true}));
  gate.stop();
}

}  // namespace
}  // namespace veskari
