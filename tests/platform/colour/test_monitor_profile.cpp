// Finding the monitor's profile: a stand-in colour daemon on a private bus, and a private
// X server whose root window carries the profile property.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/colour/monitor_profile.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/test_support.h"

namespace px::platform {
namespace {

using colour::TColourProfile;

// The bus is declared before `fake`, so it starts first and its address, the first line
// dbus-daemon prints, is ready to pass to the Python daemon along with its "OUTPUT=path" devices.
struct TDaemon {
  test::ChildProcess bus{{"dbus-daemon", "--session", "--nofork", "--print-address=1"}};
  std::unique_ptr<test::ChildProcess> fake;
  explicit TDaemon(const std::vector<std::string>& devices) {
    std::vector<std::string> argv = {test::SystemPython(), PX_SOURCE_DIR "/tests/platform/colour/fake_colour_daemon.py",
                                     bus.FirstLine()};
    argv.insert(argv.end(), devices.begin(), devices.end());
    fake = std::make_unique<test::ChildProcess>(argv);
  }
  // The environment is ready only when the bus has printed an address and the fake daemon has
  // printed "ready".
  bool Ready() const { return !bus.FirstLine().empty() && fake->FirstLine() == "ready"; }
};

TEST(MonitorProfile, TheDaemonsProfileOfTheNamedOutputComesFirst) {
  if (!test::HaveTool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  test::TempDir dir;
  const auto adobe = test::RgbProfile(test::kAdobePrimaries, 2.2), wide = test::RgbProfile(test::kWidePrimaries, 1.8);
  test::WriteFile(dir.file("hdmi.icc"), adobe);
  test::WriteFile(dir.file("dp.icc"), wide);
  test::WriteFile(dir.file("gray.icc"), test::GrayProfile(2.2));
  test::WriteFile(dir.file("junk.icc"), std::vector<uint8_t>(500, 1));
  TDaemon daemon({"HDMI-1=" + dir.file("hdmi.icc"), "DP-1=" + dir.file("dp.icc")});
  ASSERT_TRUE(daemon.Ready());

  TMonitorQuery q;
  q.busAddress = daemon.bus.FirstLine();
  q.display = "-";
  q.outputName = "DP-1";
  TMonitorProfile p = FindMonitorProfile(q);
  EXPECT_EQ(p.profile.Bytes(), wide);
  EXPECT_EQ(p.origin, "colour daemon: " + dir.file("dp.icc"));
  // An empty or unknown output name still receives a profile from the daemon, in this case
  // HDMI-1's.
  for (const char* other : {"", "VGA-9"}) {
    q.outputName = other;
    EXPECT_EQ(FindMonitorProfile(q).profile.Bytes(), adobe) << other;
  }

  // Unreadable files, grey and damaged profiles are passed over; with nothing left, sRGB.
  TDaemon poor({"HDMI-1=" + dir.file("missing.icc"), "DP-1=" + dir.file("gray.icc"), "eDP-1=" + dir.file("junk.icc")});
  ASSERT_TRUE(poor.Ready());
  q.busAddress = poor.bus.FirstLine();
  p = FindMonitorProfile(q);
  // Each candidate here is missing, grey or damaged, so the result is the built-in sRGB, compared
  // by its key.
  EXPECT_EQ(p.profile.Key(), TColourProfile::Srgb().Key());
  EXPECT_EQ(p.origin, "sRGB");
}

// Sets an 8-bit property on the root window of the first screen.
void SetRootProperty(const std::string& display, const std::string& name, const std::vector<uint8_t>& value) {
  // The ASSERTs in this helper return only from the helper, so the calling test carries on after a
  // failure.
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  ASSERT_TRUE(atom);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 8,
                      static_cast<uint32_t>(value.size()), value.data());
  // XCB replies are allocated with malloc, so they are released with free.
  std::free(atom);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: the change is in
  xcb_disconnect(c);
}

TEST(MonitorProfile, TheXDisplaysPropertyWhenTheDaemonHasNone) {
  if (!test::HaveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // -noreset: the property must outlive the client that sets it.
  test::ChildProcess x({"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "64x64x24"});
  ASSERT_FALSE(x.FirstLine().empty());
  const std::string display = ":" + x.FirstLine();
  const auto wide = test::RgbProfile(test::kWidePrimaries, 1.8);
  SetRootProperty(display, "_ICC_PROFILE_1", wide);

  test::TempDir dir;
  TMonitorQuery q;
  // The bus address names a socket that does not exist, so the daemon lookup fails and the X
  // property is consulted instead.
  q.busAddress = "unix:path=" + dir.file("no-bus");
  q.display = display;
  q.screenIndex = 1;
  TMonitorProfile p = FindMonitorProfile(q);
  EXPECT_EQ(p.profile.Bytes(), wide);
  EXPECT_EQ(p.origin, "X display (_ICC_PROFILE_1)");
  // Screen 0 looks for a different property, which was never set, so the result falls back to
  // sRGB.
  q.screenIndex = 0;
  EXPECT_EQ(FindMonitorProfile(q).origin, "sRGB");
}

}  // namespace
}  // namespace px::platform
