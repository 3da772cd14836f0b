/*
 * Takes and gives back one idle inhibition on the session bus, trying the freedesktop ScreenSaver
 * first and GNOME's session manager when that name is unknown. set() records the wish in m_wanted;
 * inhibit() sends an asynchronous call whose answer either stores the cookie and route or hands
 * the cookie straight back when set(false) came meanwhile. m_pending stops a second request while
 * one is unanswered, and the release goes out on the route the cookie came from.
 */
#include "platform/KeepAwake.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

// The ScreenSaver call takes a name and reason; GNOME's takes an id, window id, reason and flags.
QDBusMessage inhibitCall(KeepAwake::Route route)
{
    if (route == KeepAwake::Route::screenSaver) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
            QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
            QStringLiteral("Inhibit"));
        call << KeepAwake::applicationName << KeepAwake::reason;
        return call;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.SessionManager"),
        QStringLiteral("/org/gnome/SessionManager"), QStringLiteral("org.gnome.SessionManager"),
        QStringLiteral("Inhibit"));
    // No toplevel window id; flag 8 inhibits the session becoming idle.
    call << KeepAwake::appId << uint(0) << KeepAwake::reason << uint(8);
    return call;
}

} // namespace

KeepAwake::KeepAwake(QObject *parent, int timeoutMs) : QObject(parent), m_timeoutMs(timeoutMs) {}

KeepAwake::~KeepAwake()
{
    if (m_held)
        release(m_route, m_cookie);
}

void KeepAwake::set(bool on)
{
    m_wanted = on;
    if (on) {
        // A pending request already covers this; its answer reads m_wanted.
        if (!m_held && !m_pending)
            inhibit(Route::screenSaver);
        return;
    }
    if (m_held) {
        m_held = false;
        release(m_route, m_cookie);
        emit heldChanged(false);
    }
}

void KeepAwake::inhibit(Route route)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Nothing is sent and m_pending stays false, so the next set(true) tries again.
    if (!bus.isConnected())
        return;
    m_pending = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(inhibitCall(route), m_timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, route] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            // Only a missing ScreenSaver name falls through to GNOME, and m_pending stays true
            // across that retry.
            if (route == Route::screenSaver && reply.error().type() == QDBusError::ServiceUnknown) {
                inhibit(Route::sessionManager);
                return;
            }
            m_pending = false;
            return;
        }
        m_pending = false;
        // Turned off while the request was out: give the cookie straight back.
        if (!m_wanted) {
            release(route, reply.value());
            return;
        }
        m_route = route;
        m_cookie = reply.value();
        m_held = true;
        emit heldChanged(true);
    });
}

void KeepAwake::release(Route route, uint cookie)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The two interfaces spell the method differently: UnInhibit and Uninhibit.
    QDBusMessage call = route == Route::screenSaver
        ? QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
            QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
            QStringLiteral("UnInhibit"))
        : QDBusMessage::createMethodCall(QStringLiteral("org.gnome.SessionManager"),
            QStringLiteral("/org/gnome/SessionManager"), QStringLiteral("org.gnome.SessionManager"),
            QStringLiteral("Uninhibit"));
    call << cookie;
    // The answer carries nothing we act on.
    call.setAutoStartService(false);
    bus.asyncCall(call, m_timeoutMs);
}
