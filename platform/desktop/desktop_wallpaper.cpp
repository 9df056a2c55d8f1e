/*
 * Sets the running desktop's wallpaper by splitting $XDG_CURRENT_DESKTOP at colons and matching
 * each token against a fixed table of desktops. The first matching row's apply function does the
 * work. The GSettings desktops share one routine that takes the schema and key names, and it
 * writes either to a key file or to the default backend. Plasma and Xfce are reached over D-Bus,
 * through the session bus or a given address, with a fixed timeout on every call. Each apply
 * function returns a status and fills a message, which the caller passes on unchanged. Small RAII
 * holders release GObject references and GErrors on every early return.
 */
#include "platform/desktop/desktop_wallpaper.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace px::platform {

namespace {

// A unique_ptr deleter for GObject types that drops one reference, so the holder must own a
// reference of its own. That is why the default backend is ref'd before it is stored.
template <class T>
struct TGObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using TGObject = std::unique_ptr<T, TGObjectDeleter<T>>;

// Receives a GError out-parameter and frees it at the end of the scope. Text gives a fixed phrase
// when a call failed without filling in the error.
struct TGErrorHolder {
  GError* error = nullptr;
  ~TGErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string Text() const { return error && error->message ? error->message : "unknown error"; }
};

// A path that cannot be turned into a URI gives an empty string rather than an error, so the
// setting is written with an empty value.
std::string FileUri(const std::filesystem::path& file) {
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// ---- GSettings: the GNOME family, Cinnamon, MATE ----

struct TGSettingsDesktop {
  const char* schema;
  const char* pictureKey;
  bool pictureIsUri;      // a file:// URI, else a plain path
  const char* darkKey;    // the dark-style picture, when the schema has it
};

// Only this entry names a dark key. For Cinnamon and MATE the null pointer makes hasDark false
// without asking the schema.
constexpr TGSettingsDesktop kGnome{"org.gnome.desktop.background", "picture-uri", true, "picture-uri-dark"};
constexpr TGSettingsDesktop kCinnamon{"org.cinnamon.desktop.background", "picture-uri", true, nullptr};
constexpr TGSettingsDesktop kMate{"org.mate.background", "picture-filename", false, nullptr};

// picture-options of all three schemas.
const char* GSettingsOption(TWallpaperStyle style) {
  // Centered, and any other value, maps to "centered".
  switch (style) {
    case TWallpaperStyle::Tiled: return "wallpaper";
    case TWallpaperStyle::Stretched: return "stretched";
    default: return "centered";
  }
}

TDesktopApplyResult::TStatus ApplyGSettings(const TGSettingsDesktop& desktop, const std::filesystem::path& picture,
                                            TWallpaperStyle style, const TDesktopSession& session,
                                            std::string& message) {
  using S = TDesktopApplyResult::TStatus;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // Looked up first: creating settings for a schema that is not installed ends the process.
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, desktop.schema, TRUE) : nullptr;
  if (!schema) {
    message = std::string("the settings schema ") + desktop.schema + " is not installed";
    return S::Failed;
  }
  // The holder owns a reference in both branches: the key-file backend is new, and the default one
  // is borrowed, so it is ref'd first.
  TGObject<GSettingsBackend> backend;
  // A key file, with "/" as its root path, takes the writes instead of the live desktop settings.
  if (!session.gsettingsKeyFile.empty()) {
    backend.reset(g_keyfile_settings_backend_new(session.gsettingsKeyFile.c_str(), "/", nullptr));
  } else {
    backend.reset(static_cast<GSettingsBackend*>(g_object_ref(g_settings_backend_get_default())));
    // Without dconf, GIO keeps settings in memory: the desktop would never see them.
    if (std::string_view(G_OBJECT_TYPE_NAME(backend.get())) == "GMemorySettingsBackend") {
      // The schema reference is dropped here by hand, because on the normal path it is released
      // only after the settings object exists.
      g_settings_schema_unref(schema);
      message = "the desktop settings service (dconf) is not available";
      return S::Failed;
    }
  }
  TGObject<GSettings> settings(g_settings_new_full(schema, backend.get(), nullptr));
  const bool hasDark = desktop.darkKey && g_settings_schema_has_key(schema, desktop.darkKey);
  // The settings object keeps its own hold on the schema, so our reference can go once the dark
  // key has been checked.
  g_settings_schema_unref(schema);

  const std::string value = desktop.pictureIsUri ? FileUri(picture) : picture.string();
  bool ok = g_settings_set_string(settings.get(), desktop.pictureKey, value.c_str());
  // Each call comes before "&& ok", so a failed earlier write never short-circuits the later ones;
  // every key is still attempted.
  if (hasDark) ok = g_settings_set_string(settings.get(), desktop.darkKey, value.c_str()) && ok;
  ok = g_settings_set_string(settings.get(), "picture-options", GSettingsOption(style)) && ok;
  // Pushes the pending writes to the backend before returning, so they are not lost if the process
  // ends soon after.
  g_settings_sync();
  if (!ok) {
    message = "the desktop's wallpaper settings are locked";
    return S::Failed;
  }
  return S::Applied;
}

// ---- D-Bus: Plasma and Xfce ----

TGObject<GDBusConnection> Connect(const TDesktopSession& session, std::string& message) {
  // An empty bus address uses the shared session bus. Otherwise a private connection is opened as
  // an authenticating message-bus client. On failure the message is set and an empty holder is
  // returned.
  TGErrorHolder e;
  GDBusConnection* c =
      session.busAddress.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e.error)
          : g_dbus_connection_new_for_address_sync(
                session.busAddress.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &e.error);
  if (!c) message = "no session bus: " + e.Text();
  return TGObject<GDBusConnection>(c);
}

// Ten seconds per D-Bus call.
constexpr int kCallTimeoutMs = 10000;

// Calls a method; the reply (or nullptr with `message` set). Takes `args` over.
GVariant* Call(GDBusConnection* bus, const char* service, const char* object, const char* interface,
               const char* method, GVariant* args, const char* replyType, std::string& message) {
  TGErrorHolder e;
  // NO_AUTO_START makes a call to a service that is not running fail instead of launching it. A
  // null replyType leaves the reply's type unchecked.
  GVariant* reply = g_dbus_connection_call_sync(bus, service, object, interface, method, args,
                                                replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &e.error);
  if (!reply) message = e.Text();
  return reply;
}

TDesktopApplyResult::TStatus ApplyPlasma(const std::filesystem::path& picture, TWallpaperStyle style,
                                         const TDesktopSession& session, std::string& message) {
  TGObject<GDBusConnection> bus = Connect(session, message);
  if (!bus) return TDesktopApplyResult::TStatus::Failed;
  // The script is built by a separate function so that it can be checked without a bus.
  const std::string script = PlasmaWallpaperScript(picture, style);
  GVariant* reply = Call(bus.get(), "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell", "evaluateScript",
                         g_variant_new("(s)", script.c_str()), nullptr, message);
  // Only the call's success counts; the reply's content is dropped.
  if (!reply) return TDesktopApplyResult::TStatus::Failed;
  g_variant_unref(reply);
  return TDesktopApplyResult::TStatus::Applied;
}

// xfdesktop's image-style numbers.
int XfceStyle(TWallpaperStyle style) {
  switch (style) {
    case TWallpaperStyle::Tiled: return 2;
    case TWallpaperStyle::Stretched: return 3;
    default: return 1;
  }
}

TDesktopApplyResult::TStatus ApplyXfce(const std::filesystem::path& picture, TWallpaperStyle style,
                                       const TDesktopSession& session, std::string& message) {
  using S = TDesktopApplyResult::TStatus;
  constexpr const char* kService = "org.xfce.Xfconf";
  constexpr const char* kObject = "/org/xfce/Xfconf";
  TGObject<GDBusConnection> bus = Connect(session, message);
  if (!bus) return S::Failed;
  // Every monitor and workspace has its own "…/last-image"; set them all.
  std::vector<std::string> imageKeys;
  // Lists every property of the xfce4-desktop channel under /backdrop. If this call fails, the
  // fallback key below is used instead of giving up.
  if (GVariant* all = Call(bus.get(), kService, kObject, kService, "GetAllProperties",
                           g_variant_new("(ss)", "xfce4-desktop", "/backdrop"), "(a{sv})", message)) {
    GVariantIter* iter = nullptr;
    g_variant_get(all, "(a{sv})", &iter);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // g_variant_iter_loop frees the previous value on each pass, and "&s" only borrows the key, so
    // emplace_back copies it into a std::string.
    while (g_variant_iter_loop(iter, "{&sv}", &key, &value))
      if (std::string_view(key).ends_with("/last-image")) imageKeys.emplace_back(key);
    g_variant_iter_free(iter);
    g_variant_unref(all);
  }
  // Used when the listing failed or held no last-image keys.
  if (imageKeys.empty()) imageKeys.emplace_back("/backdrop/screen0/monitor0/workspace0/last-image");
  // Clears any error left by the listing, so that a later success does not carry a stale message.
  message.clear();
  // Sends one SetProperty call; the floating value is consumed into the argument tuple. Returns
  // whether a reply came back.
  auto set = [&](const std::string& key, GVariant* value) {
    GVariant* reply = Call(bus.get(), kService, kObject, kService, "SetProperty",
                           g_variant_new("(ssv)", "xfce4-desktop", key.c_str(), value), nullptr, message);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  };
  for (const std::string& imageKey : imageKeys) {
    // Derives the sibling key. For example, "/backdrop/screen0/monitor0/workspace0/last-image"
    // loses its 10-character "last-image" and becomes
    // "/backdrop/screen0/monitor0/workspace0/image-style".
    const std::string styleKey = imageKey.substr(0, imageKey.size() - std::string_view("last-image").size()) + "image-style";
    // Stops at the first failed call, and keys set before it stay set. Because of the ||, the
    // style is not written when the image write fails.
    if (!set(imageKey, g_variant_new_string(picture.c_str())) || !set(styleKey, g_variant_new_int32(XfceStyle(style))))
      return S::Failed;
  }
  return S::Applied;
}

// ---- which desktop ----

struct TDesktopRow {
  const char* name;
  std::vector<std::string_view> tokens;  // as $XDG_CURRENT_DESKTOP names it
  TDesktopApplyResult::TStatus (*apply)(const std::filesystem::path&, TWallpaperStyle, const TDesktopSession&,
                                        std::string&);
};

// Built once, on first use. Rows are searched in order, and the first row whose token list holds a
// match wins.
const std::vector<TDesktopRow>& Desktops() {
  static const std::vector<TDesktopRow> rows = {
      {"GNOME", {"GNOME", "Unity", "Budgie", "Pantheon", "GNOME-Flashback", "GNOME-Classic"},
       [](auto& p, auto s, auto& d, auto& m) { return ApplyGSettings(kGnome, p, s, d, m); }},
      {"Cinnamon", {"X-Cinnamon", "Cinnamon"},
       [](auto& p, auto s, auto& d, auto& m) { return ApplyGSettings(kCinnamon, p, s, d, m); }},
      {"MATE", {"MATE"}, [](auto& p, auto s, auto& d, auto& m) { return ApplyGSettings(kMate, p, s, d, m); }},
      {"Plasma", {"KDE"}, ApplyPlasma},
      {"Xfce", {"XFCE"}, ApplyXfce},
  };
  return rows;
}

// An ASCII case-insensitive match of whole tokens: "gnome" matches "GNOME", but "GNOME-Classic"
// does not match "GNOME", so it is listed separately.
bool SameToken(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Fills only the desktop name; the empty bus address and key file select the process defaults.
TDesktopSession TDesktopSession::FromEnvironment() {
  TDesktopSession s;
  if (const char* d = std::getenv("XDG_CURRENT_DESKTOP")) s.currentDesktop = d;
  return s;
}

// The script visits every desktop returned by desktops(). On each it switches to the image plugin
// and writes Image and FillMode into its General wallpaper group.
std::string PlasmaWallpaperScript(const std::filesystem::path& picture, TWallpaperStyle style) {
  // The image wallpaper's FillMode: 0 stretch, 3 tile, 6 pad (centred).
  const int fill = style == TWallpaperStyle::Stretched ? 0 : style == TWallpaperStyle::Tiled ? 3 : 6;
  // The URI goes in as a string literal with everything but plain characters escaped, so no
  // file name can end the literal and add script of its own.
  std::string literal = "\"";
  for (unsigned char c : FileUri(picture)) {
    if (g_ascii_isalnum(c) || std::string_view("/:._-%~").find(static_cast<char>(c)) != std::string_view::npos) {
      literal += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      literal += buf;
    }
  }
  literal += '"';
  return "var all = desktops();\n"
         "for (var i = 0; i < all.length; i++) {\n"
         "  var d = all[i];\n"
         "  d.wallpaperPlugin = \"org.kde.image\";\n"
         "  d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
         "  d.writeConfig(\"Image\", " + literal + ");\n"
         "  d.writeConfig(\"FillMode\", " + std::to_string(fill) + ");\n"
         "}\n";
}

// Tokens are tried from left to right. With "ubuntu:GNOME", "ubuntu" matches no row and "GNOME"
// picks the GNOME row. Whatever the first matching row's apply function returns, including Failed,
// is final; later tokens are not tried.
TDesktopApplyResult ApplyDesktopWallpaper(const std::filesystem::path& picture, TWallpaperStyle style,
                                          const TDesktopSession& session) {
  TDesktopApplyResult result;
  std::string_view list = session.currentDesktop;
  while (!list.empty()) {
    const size_t colon = list.find(':');
    const std::string_view token = list.substr(0, colon);
    // The last token takes the rest of the list. "a::b" gives an empty middle token, which matches
    // no row.
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    for (const TDesktopRow& row : Desktops()) {
      for (std::string_view t : row.tokens) {
        if (!SameToken(t, token)) continue;
        result.desktop = row.name;
        result.status = row.apply(picture, style, session, result.message);
        return result;
      }
    }
  }
  // Reached only when no token matched. The message tells an empty variable apart from an unknown
  // desktop.
  result.status = TDesktopApplyResult::TStatus::NoDesktop;
  result.message = session.currentDesktop.empty() ? "no desktop is named in XDG_CURRENT_DESKTOP"
                                                  : "the desktop \"" + session.currentDesktop + "\" is not one this program knows";
  return result;
}

}  // namespace px::platform
