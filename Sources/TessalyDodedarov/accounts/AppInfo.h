#pragma once

#include "common/Endpoints.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QObject;

// What the program knows about itself: the running version, the maker's site and its pages,
// the feedback mail, the release record the maker publishes and the comparison of dotted
// versions. No widgets: the meeting model records the version, the settings window shows the
// rest. Everything here is a static; the update fetch is the only part that waits on anything.
class AppInfo final {
public:
    AppInfo() = delete;

    // The newest published release, as read from the maker's "/version.json".
    struct Release {
        QString version; // never empty
        QString url;     // the download page as published; see releaseLink
        std::optional<QString> notes;

        // Absent for anything but a JSON object whose "version" is a non-empty string. Without
        // a url of its own, the release leads to the root page of `site`.
        static std::optional<Release> parse(const QByteArray &data, const QString &site);
    };

    // What the about section shows after an update check: the message, and the link it leads
    // to when there is one (only for a newer release).
    struct UpdateOutcome {
        QString message;
        std::optional<QUrl> url;
    };

    static inline const QString feedbackAddress = QStringLiteral("feedback@tessalab.example");
    // A body longer than this is not a release record.
    static constexpr qint64 maxReleaseBytes = 64 * 1024;
    // Where the system line reads the distribution's name.
    static inline const QString osReleasePath = QStringLiteral("/etc/os-release");

    // The application's version, or "0.6.0" when none is set; read on every call.
    static QString version();

    // The pages of the maker's site at `site` (Endpoints::site).
    static QString rootPage(const QString &site);      // site + "/"
    static QString guidePage(const QString &site);     // site + "/guide.html"
    static QString privacyPage(const QString &site);   // site + "/privacy.html"
    static QString changelogPage(const QString &site); // site + "/changelog.html"

    // A mailto link to the feedback address with a subject and a body carrying the version and
    // the given system line, every value percent-encoded.
    static std::optional<QUrl> feedbackURL(const QString &system);

    // "Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))" for this machine.
    static QString systemLine();
    // The same from a kernel release ("6.1.0-18-amd64") and an os-release file's text.
    static QString systemLine(const QString &kernelRelease, const QByteArray &osRelease);

    // Whether candidate is a strictly higher dotted version than current.
    static bool isNewer(const QString &candidate, const QString &current);

    // The page a release links to: its url only when it is an absolute http(s) URL with a host,
    // so a broken or hostile record can never make the app open a file or another scheme;
    // otherwise the changelog page of `site`.
    static QUrl releaseLink(const QString &url, const QString &site);

    // The about section's message for the outcome of one check of `site` (no release:
    // unreachable or bad).
    static UpdateOutcome describe(const std::optional<Release> &release, const QString &site);

    // One GET of the endpoints' site + "/version.json" within their update time-out, bypassing
    // any cache. `done` runs on the caller's thread with the release, or with none after any
    // failure; it is dropped when `context` is gone by then. The fetch itself is never cancelled.
    static void fetchRelease(const Endpoints &endpoints, QObject *context,
                             std::function<void(std::optional<Release>)> done);
};
