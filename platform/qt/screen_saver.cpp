/*
 * Counts nested inhibit requests and holds one desktop screen-saver inhibition over the session
 * bus, from the first Inhibit to the last matching Release. The cookie the bus returns is what
 * UnInhibit needs, and a cookie of zero means no inhibition is held.
 */
#include "platform/qt/screen_saver.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace px::platform {

namespace {
uint32_t g_cookie = 0;
int g_holders = 0;  // full screen and the slideshow each hold it; the last release lets go

QDBusInterface* ScreenSaver() {
  // Without a session bus, callers simply get no inhibition.
  if (!QDBusConnection::sessionBus().isConnected()) return nullptr;
  static QDBusInterface iface(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                              QStringLiteral("org.freedesktop.ScreenSaver"));
  return iface.isValid() ? &iface : nullptr;
}
}  // namespace

void InhibitScreenSaver() {
  // Only the first holder calls the bus; if that call fails, the cookie stays 0 and later holders
  // are only counted.
  if (g_holders++ > 0 || g_cookie != 0) return;
  if (QDBusInterface* s = ScreenSaver()) {
    QDBusReply<uint32_t> reply = s->call(QStringLiteral("Inhibit"), QStringLiteral("Pictoralynx"),
                                         QStringLiteral("Viewing pictures"));
    if (reply.isValid()) g_cookie = reply.value();
  }
}

void ReleaseScreenSaver() {
  // Extra releases are ignored, and the bus is called only when the count reaches zero while a
  // cookie is held.
  if (g_holders == 0 || --g_holders > 0 || g_cookie == 0) return;
  if (QDBusInterface* s = ScreenSaver()) s->call(QStringLiteral("UnInhibit"), g_cookie);
  g_cookie = 0;
}

int ScreenSaverHolders() { return g_holders; }

}  // namespace px::platform
