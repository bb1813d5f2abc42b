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
#include "child_process.hpp"
#include "glib_wait.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(PowerSaverGate, AutomaticImportsWaitWhileThePowerSaverIsOnUntilImportNow) {
  g_autofree gchar* daemon = g_find_program_in_path("dbus-daemon");
  if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.started());
  // Before anything in this process asks for the system bus.
  ScopedEnv system_bus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
  auto system = bus.connect();
  ASSERT_TRUE(system);

  Child service({"/usr/bin/python3", VESKARI_POWER_STAND_IN, bus.address(), "power-saver"});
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
