/*
 * Finds the monitor's colour profile. It first asks the colour daemon
 * (org.freedesktop.ColorManager) over D-Bus for display devices, reads each device's first profile
 * file and returns the first one that parses as an RGB profile usable as a target. The device for
 * the requested output is tried first. Next it reads the _ICC_PROFILE property from the root
 * window of the X display. With neither, it returns sRGB. Each D-Bus call is synchronous with a
 * timeout, so callers run this off the interface thread.
 */
#include "platform/colour/monitor_profile.h"

#include <gio/gio.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/registry/atomic_file.h"

namespace px::platform {

namespace {

// Each D-Bus call waits at most 2 seconds for the daemon.
constexpr int kCallTimeoutMs = 2000;
// 32 MiB cap, used for the profile file and for the X property request.
constexpr size_t kMaxProfileBytes = size_t{32} << 20;

// A usable monitor profile from raw bytes, or none.
std::optional<colour::TColourProfile> Usable(std::span<const uint8_t> bytes) {
  colour::TColourProfile p = colour::TColourProfile::FromIcc(bytes);
  // Grey, CMYK and other spaces are refused, as are profiles the engine cannot convert into.
  if (p.Space() != colour::TColourSpace::Rgb || !p.CanBeTarget()) return std::nullopt;
  return p;
}

struct TUnref {
  // One deleter covers both GObject and GVariant owners, picked by overload.
  void operator()(GObject* o) const { g_object_unref(o); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using TBus = std::unique_ptr<GObject, TUnref>;
using TVariant = std::unique_ptr<GVariant, TUnref>;

GDBusConnection* Conn(const TBus& bus) { return G_DBUS_CONNECTION(bus.get()); }

TBus OpenBus(const std::string& address) {
  GError* error = nullptr;
  // An empty address means the system bus; otherwise a client connection with authentication to a
  // bus at that address.
  GDBusConnection* c =
      address.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
          : g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  // The error detail is dropped; callers only see a null connection.
  if (error) g_error_free(error);
  return TBus(c ? G_OBJECT(c) : nullptr);
}

TVariant Call(const TBus& bus, const char* object, const char* interface, const char* method, GVariant* args,
              const char* replyType) {
  GError* error = nullptr;
  // GDBus checks the reply against replyType; a mismatch, error or timeout gives a null reply.
  GVariant* reply = g_dbus_connection_call_sync(Conn(bus), "org.freedesktop.ColorManager", object, interface, method,
                                                args, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, nullptr, &error);
  if (error) g_error_free(error);
  return TVariant(reply);
}

// All properties of one of the daemon's objects, as a{sv}.
TVariant Properties(const TBus& bus, const char* object, const char* interface) {
  TVariant reply = Call(bus, object, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", interface),
                        "(a{sv})");
  // The reply is a one-element tuple; its child is the a{sv} dictionary itself.
  return reply ? TVariant(g_variant_get_child_value(reply.get(), 0)) : nullptr;
}

struct TDevice {
  std::string output;
  std::string profile;  // object path of its default profile
};

std::vector<TDevice> DisplayDevices(const TBus& bus) {
  std::vector<TDevice> devices;
  TVariant reply = Call(bus, "/org/freedesktop/ColorManager", "org.freedesktop.ColorManager", "GetDevicesByKind",
                        g_variant_new("(s)", "display"), "(ao)");
  if (!reply) return devices;
  GVariantIter* paths = nullptr;
  g_variant_get(reply.get(), "(ao)", &paths);
  const char* path = nullptr;
  // "&o" borrows the path string from the reply, which stays alive until the loop ends.
  while (g_variant_iter_next(paths, "&o", &path)) {
    TVariant props = Properties(bus, path, "org.freedesktop.ColorManager.Device");
    if (!props) continue;
    TDevice d;
    GVariantDict dict;
    g_variant_dict_init(&dict, props.get());
    if (TVariant meta{g_variant_dict_lookup_value(&dict, "Metadata", G_VARIANT_TYPE("a{ss}"))}) {
      const char* name = nullptr;
      // The output name comes from the XRANDR_name metadata key; without it the device keeps an
      // empty name and never matches a query.
      if (g_variant_lookup(meta.get(), "XRANDR_name", "&s", &name)) d.output = name;
    }
    if (TVariant profiles{g_variant_dict_lookup_value(&dict, "Profiles", G_VARIANT_TYPE("ao"))};
        profiles && g_variant_n_children(profiles.get()) > 0) {
      // Only the first entry in the device's Profiles list is used.
      TVariant first(g_variant_get_child_value(profiles.get(), 0));
      d.profile = g_variant_get_string(first.get(), nullptr);
    }
    g_variant_dict_clear(&dict);
    // Devices with no profile are left out entirely.
    if (!d.profile.empty()) devices.push_back(std::move(d));
  }
  g_variant_iter_free(paths);
  return devices;
}

std::optional<TMonitorProfile> FromDaemon(const TMonitorQuery& query) {
  TBus bus = OpenBus(query.busAddress);
  if (!bus) return std::nullopt;
  std::vector<TDevice> devices = DisplayDevices(bus);
  // The named monitor first, then the others in the daemon's order.
  std::stable_partition(devices.begin(), devices.end(),
                        [&](const TDevice& d) { return !query.outputName.empty() && d.output == query.outputName; });
  // With an empty outputName nothing matches, so the daemon's order stands.
  for (const TDevice& d : devices) {
    TVariant props = Properties(bus, d.profile.c_str(), "org.freedesktop.ColorManager.Profile");
    const char* file = nullptr;
    // Profiles without a non-empty Filename property are skipped.
    if (!props || !g_variant_lookup(props.get(), "Filename", "&s", &file) || !file || !*file) continue;
    const std::string name = file;
    const std::optional<std::string> bytes = ReadWholeFile(name, kMaxProfileBytes);
    // A file that cannot be read within kMaxProfileBytes is skipped and the next device is tried.
    if (!bytes) continue;
    if (auto p = Usable({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}))
      return TMonitorProfile{*p, "colour daemon: " + name};
  }
  return std::nullopt;
}

std::optional<TMonitorProfile> FromXDisplay(const TMonitorQuery& query) {
  // A display of "-" turns the X lookup off.
  if (query.display == "-") return std::nullopt;
  // With no display named and no DISPLAY variable, there is nothing to connect to.
  if (query.display.empty() && !std::getenv("DISPLAY")) return std::nullopt;
  int preferred = 0;
  // preferred receives the display's default screen number, used to pick the root window below.
  xcb_connection_t* c = xcb_connect(query.display.empty() ? nullptr : query.display.c_str(), &preferred);
  // Disconnects on every return path.
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> keep(c, &xcb_disconnect);
  if (!c || xcb_connection_has_error(c)) return std::nullopt;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Walks to the preferred screen; a display with fewer screens ends the lookup.
  for (int i = 0; i < preferred && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::nullopt;
  const xcb_window_t root = it.data->root;

  // Screen index 0 reads _ICC_PROFILE, index 2 reads _ICC_PROFILE_2.
  const std::string atomName = query.screenIndex > 0 ? "_ICC_PROFILE_" + std::to_string(query.screenIndex) : "_ICC_PROFILE";
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(atomName.size()), atomName.c_str()), nullptr),
      &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> prop(
      xcb_get_property_reply(
          c, xcb_get_property(c, 0, root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxProfileBytes / 4), nullptr),
      &std::free);
  // Only 8-bit data is taken as profile bytes.
  if (!prop || prop->format != 8) return std::nullopt;
  const int length = xcb_get_property_value_length(prop.get());
  if (length <= 0) return std::nullopt;
  auto* data = static_cast<const uint8_t*>(xcb_get_property_value(prop.get()));
  if (auto p = Usable({data, static_cast<size_t>(length)})) return TMonitorProfile{*p, "X display (" + atomName + ")"};
  return std::nullopt;
}

}  // namespace

TMonitorProfile FindMonitorProfile(const TMonitorQuery& query) {
  // Daemon first, then the X display, then sRGB with the source named "sRGB".
  if (auto p = FromDaemon(query)) return *p;
  if (auto p = FromXDisplay(query)) return *p;
  return {colour::TColourProfile::Srgb(), "sRGB"};
}

}  // namespace px::platform
