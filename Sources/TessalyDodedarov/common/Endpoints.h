#pragma once

#include <QString>
#include <QUrl>

// Where the app reaches each outside service, and how long it waits for each: the product's
// values unless the one who builds the app's parts says otherwise. One value handed in wherever
// a client is made, so that two models in one process can talk to two sets of servers and a
// test points its own model at its loopback fakes without touching anyone else's.
struct Endpoints {
    enum class Bus { system, session };

    // The realtime speech-to-text service (scheme and host of its WebSocket).
    QUrl scribe{QStringLiteral("wss://api.elevenlabs.io")};
    // How long its opening handshake may take before the connection counts as failed.
    int scribeHandshakeTimeoutMs = 15000;

    // The recognition service's API: key checks, quotas and the import's batch upload.
    QUrl elevenLabs{QStringLiteral("https://api.elevenlabs.io")};
    // The import's upload, in seconds: to connect, without progress, and for the whole upload
    // and transcription of a long file.
    double uploadConnectTimeout = 60;
    double uploadIdleTimeout = 1800;
    double uploadTotalTimeout = 21600;

    // The chat-completions service; requests go to "/chat/completions" on it.
    QUrl deepSeek{QStringLiteral("https://api.deepseek.com")};
    // Seconds without any byte from it before a call fails: it measures the service, not the call.
    double deepSeekIdleTimeout = 20.0;

    // Seconds without progress before a key check or balance query gives up.
    double keyCheckTimeout = 10.0;

    // The maker's site: its pages, and the update check's "version.json".
    QString site = QStringLiteral("https://tessalab.example");
    // Transfer time-out of the update check.
    int updateTimeoutMs = 10000;

    // The buses the session's turning points are watched on: logind lives on the system bus,
    // the screen saver and the session manager on the user's session bus.
    Bus logindBus = Bus::system;
    Bus screenSaverBus = Bus::session;
    Bus sessionManagerBus = Bus::session;
};
