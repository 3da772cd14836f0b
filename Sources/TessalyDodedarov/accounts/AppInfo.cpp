/*
 * Implements AppInfo's static helpers: the version with a fallback, the site's page addresses, a
 * percent-encoded feedback mailto link, a one-line system description, dotted-version comparison
 * and the update check. The update path starts in fetchRelease, which GETs site + "/version.json",
 * caps the body at maxReleaseBytes and hands the result of Release::parse to `done`. describe then
 * turns that optional release into a message, using isNewer against version() and passing the
 * published link through releaseLink. The helpers in the anonymous namespace serve isNewer
 * (pieceValue, parts) and systemLine (osReleaseValue).
 */
#include "accounts/AppInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>

#include <memory>

namespace {

// One dotted piece as a number: its numeric characters read as a decimal 64-bit integer; a
// piece with none, with numerals of other scripts, or too large for 64 bits counts as 0.
qint64 pieceValue(const QString &piece)
{
    // Only characters that QChar::isNumber accepts are kept. For example, "12rc3" keeps "123" and
    // reads as 123, and "beta" keeps nothing.
    QString kept;
    for (const char32_t c : piece.toUcs4()) {
        if (QChar::isNumber(c))
            kept.append(QString::fromUcs4(&c, 1));
    }
    if (kept.isEmpty())
        return 0;
    qint64 value = 0;
    for (const QChar c : std::as_const(kept)) {
        // isNumber also accepts numerals of other scripts and superscripts. Any such character
        // makes the whole piece 0.
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c.unicode() - u'0';
        // This checks for overflow before multiplying: value * 10 + digit fits only while value <=
        // (max - digit) / 10. A piece of twenty nines therefore returns 0.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

QList<qint64> parts(const QString &version)
{
    QList<qint64> numbers;
    // SkipEmptyParts makes "1..2" read as [1, 2] and an empty string as an empty list.
    for (const QString &piece : version.split(u'.', Qt::SkipEmptyParts))
        numbers.append(pieceValue(piece));
    return numbers;
}

// The value of one os-release entry: quotes removed and backslash escapes undone.
QString osReleaseValue(QByteArrayView raw)
{
    // After trimming, one matching pair of double or single quotes is removed. For example,
    // "\"Debian GNU/Linux 12\"" becomes Debian GNU/Linux 12.
    QString text = QString::fromUtf8(raw).trimmed();
    if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') && text.back() == text.front())
        text = text.mid(1, text.size() - 2);
    QString value;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\\' && i + 1 < text.size())
            ++i;
        value.append(text.at(i));
    }
    return value;
}

} // namespace

QString AppInfo::version()
{
    const QString set = QCoreApplication::applicationVersion();
    // This fallback is used while QCoreApplication has no version set.
    return set.isEmpty() ? QStringLiteral("0.6.0") : set;
}

QString AppInfo::rootPage(const QString &site) { return site + QStringLiteral("/"); }
QString AppInfo::guidePage(const QString &site) { return site + QStringLiteral("/guide.html"); }
QString AppInfo::privacyPage(const QString &site) { return site + QStringLiteral("/privacy.html"); }
QString AppInfo::changelogPage(const QString &site) { return site + QStringLiteral("/changelog.html"); }

std::optional<QUrl> AppInfo::feedbackURL(const QString &system)
{
    const QString subject = QStringLiteral("泰萨利字幕 ") + version() + QStringLiteral(" 意见反馈");
    const QString body = QStringLiteral("\n\n\n——\n软件版本：") + version() + QStringLiteral("\n系统：")
        + system + QStringLiteral("\n");
    // Everything outside the unreserved characters is encoded, so "&", "=" or "#" in a value can
    // never cut the query short.
    const QByteArray link = "mailto:" + QUrl::toPercentEncoding(feedbackAddress, "@") + "?subject="
        + QUrl::toPercentEncoding(subject) + "&body=" + QUrl::toPercentEncoding(body);
    // StrictMode parsing rejects malformed escapes. A link that fails to parse yields nullopt
    // rather than an invalid QUrl.
    const QUrl url = QUrl::fromEncoded(link, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString AppInfo::systemLine()
{
    QFile file(osReleasePath);
    QByteArray osRelease;
    // If the file cannot be opened, osRelease stays empty and the line has no name in parentheses.
    // At most 64 KiB is read.
    if (file.open(QIODevice::ReadOnly))
        osRelease = file.read(64 * 1024);
    return systemLine(QSysInfo::kernelVersion(), osRelease);
}

QString AppInfo::systemLine(const QString &kernelRelease, const QByteArray &osRelease)
{
    // Up to three leading dot-separated numbers are captured. "6.1.0-18-amd64" gives 6, 1, 0;
    // "5.15" gives 5.15.0; a release that does not start with a digit gives "Linux 0.0.0".
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = numbers.match(kernelRelease);
    auto number = [&match](int group) {
        const QString text = match.captured(group);
        // The round trip through toULongLong drops leading zeros ("06" becomes 6). A number too
        // large for 64 bits fails to convert and shows as 0.
        return text.isEmpty() ? QStringLiteral("0") : QString::number(text.toULongLong());
    };
    QString line = QStringLiteral("Linux ") + number(1) + u'.' + number(2) + u'.' + number(3);
    QString pretty;
    // Each PRETTY_NAME line overwrites the last one, so the final one wins. sliced(12) skips the
    // twelve characters of "PRETTY_NAME=".
    for (const QByteArray &entry : osRelease.split('\n')) {
        if (entry.startsWith("PRETTY_NAME="))
            pretty = osReleaseValue(QByteArrayView(entry).sliced(12));
    }
    if (!pretty.isEmpty())
        line += QStringLiteral(" (") + pretty + u')';
    return line;
}

bool AppInfo::isNewer(const QString &candidate, const QString &current)
{
    const QList<qint64> a = parts(candidate);
    const QList<qint64> b = parts(current);
    // The shorter list is padded with zeros. "1.2" against "1.2.0" is equal and returns false;
    // "1.10" against "1.9" compares 10 > 9 and returns true.
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = i < a.size() ? a.at(i) : 0;
        const qint64 y = i < b.size() ? b.at(i) : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

std::optional<AppInfo::Release> AppInfo::Release::parse(const QByteArray &data, const QString &site)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // A syntax error or a top-level array yields no release.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    if (!version.isString() || version.toString().isEmpty())
        return std::nullopt;
    Release release;
    release.version = version.toString();
    const QJsonValue url = object.value(QLatin1String("url"));
    // A url that is missing or not a string falls back to the root page. A string url is kept as
    // published, even if empty, and only releaseLink judges it.
    release.url = url.isString() ? url.toString() : rootPage(site);
    const QJsonValue notes = object.value(QLatin1String("notes"));
    if (notes.isString())
        release.notes = notes.toString();
    return release;
}

QUrl AppInfo::releaseLink(const QString &url, const QString &site)
{
    // A relative link such as "downloads/" has no scheme, and "file:" fails the scheme test. Both
    // fall back to the changelog page.
    const QUrl link(url, QUrl::StrictMode);
    const QString scheme = link.scheme();
    if (link.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !link.host().isEmpty())
        return link;
    return QUrl(changelogPage(site));
}

AppInfo::UpdateOutcome AppInfo::describe(const std::optional<Release> &release, const QString &site)
{
    // No release covers both an unreachable site and a record that failed to parse.
    if (!release)
        return {QStringLiteral("暂时连不上网站，请稍后再试。"), std::nullopt};
    if (isNewer(release->version, version())) {
        QString message = QStringLiteral("有新版本 ") + release->version + QStringLiteral("，点这里下载");
        // Empty notes add nothing to the message.
        if (release->notes && !release->notes->isEmpty())
            message += QStringLiteral("：") + *release->notes;
        return {message, releaseLink(release->url, site)};
    }
    return {QStringLiteral("已经是最新版本（") + version() + QStringLiteral("）。"), std::nullopt};
}

void AppInfo::fetchRelease(const Endpoints &endpoints, QObject *context,
                           std::function<void(std::optional<Release>)> done)
{
    // One manager per check: checks are rare, and this keeps the fetch independent of whoever
    // asked (a closed settings window still gets its answer).
    auto *manager = new QNetworkAccessManager;
    QNetworkRequest request(QUrl(endpoints.site + QStringLiteral("/version.json")));
    // AlwaysNetwork skips any cached copy, so each check sees the currently published record.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(endpoints.updateTimeoutMs);
    QNetworkReply *reply = manager->get(request);

    // Body is shared through a shared_ptr by the two handlers below, which outlive this function.
    struct Body {
        QByteArray bytes;
        bool oversize = false;
    };
    auto body = std::make_shared<Body>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
        body->bytes += reply->readAll();
        // Once the accumulated body passes the cap, the flag is set a single time, the bytes are
        // dropped and the reply is aborted. The abort ends in finished with
        // OperationCanceledError, which the finished handler counts as broken.
        if (body->bytes.size() > maxReleaseBytes && !body->oversize) {
            body->oversize = true;
            body->bytes.clear();
            reply->abort();
        }
    });
    // The connection's context is the manager, so the handler stays alive with it. The QPointer
    // guard tracks the caller's context separately.
    QObject::connect(reply, &QNetworkReply::finished, manager,
        [reply, body, manager, site = endpoints.site, guard = QPointer<QObject>(context),
         done = std::move(done)] {
            // This picks up bytes that arrived after the last readyRead. It is skipped after an
            // oversize abort.
            if (!body->oversize && reply->isOpen())
                body->bytes += reply->readAll();
            // Any answer from the server is read, whatever its status; a transport failure or
            // the time-out is none.
            const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
            const bool broken = reply->error() == QNetworkReply::OperationCanceledError
                || reply->error() == QNetworkReply::TimeoutError
                || reply->error() == QNetworkReply::RemoteHostClosedError;
            std::optional<Release> release;
            // The size test is repeated because the final read at the top of this handler may push
            // the body past the cap. A 404 page still reaches parse, which gives nullopt unless it
            // is a JSON object with a version.
            if (answered && !broken && !body->oversize && body->bytes.size() <= maxReleaseBytes)
                release = Release::parse(body->bytes, site);
            // Both objects are deleted later, because this runs inside the reply's own signal.
            reply->deleteLater();
            manager->deleteLater();
            // On failure, `done` still runs, with nullopt. It is skipped only when the context has
            // been destroyed.
            if (guard)
                done(release);
        });
}
