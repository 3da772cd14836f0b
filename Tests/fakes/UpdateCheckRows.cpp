/*
 * Fills the running Qt test's data table with one row for each kind of answer the update check can
 * get, so that every test of the check shares the same expectations. Each row pairs an HTTP status
 * and body, or a site that never answers, with the message and link the user should see. It must
 * be called from inside a _data() function, because QTest::addColumn and QTest::newRow act on the
 * table of the test currently running.
 */
#include "fakes/UpdateCheckRows.h"

#include "accounts/AppInfo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

void UpdateCheckRows::add(const QString &current)
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("link");
    // Shared by every row whose answer cannot be used: bad JSON, an error page, a body over the
    // size limit, and no answer at all. None of these rows offers a link.
    const QString unreachable = QStringLiteral("暂时连不上网站，请稍后再试。");
    // Expected whenever the site's version is not newer than `current`, whether equal or older.
    const QString latest = QStringLiteral("已经是最新版本（") + current + QStringLiteral("）。");
    // Serialises a record as compact JSON, so the byte count used for the size rows below is
    // exact.
    auto record = [](const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    QTest::newRow("newer with notes")
        << 200 << record({{"version", "1.1.0"}, {"url", "https://dl.example/1.1"}, {"notes", "更快了"}}) << false
        << "有新版本 1.1.0，点这里下载：更快了" << "https://dl.example/1.1";
    QTest::newRow("newer with empty notes")
        << 200 << record({{"version", "1.1.0"}, {"url", "https://dl.example/1.1"}, {"notes", ""}}) << false
        << "有新版本 1.1.0，点这里下载" << "https://dl.example/1.1";
    // A record with no "url" offers the site's root as its link.
    QTest::newRow("newer without notes or url") << 200 << record({{"version", "1.1.0"}}) << false
                                                << "有新版本 1.1.0，点这里下载" << "<site>/";
    QTest::newRow("same") << 200 << record({{"version", current}}) << false << latest << "";
    QTest::newRow("older") << 200 << record({{"version", "0.5"}}) << false << latest << "";
    QTest::newRow("bad JSON") << 200 << QByteArray("{\"version\": ") << false << unreachable << "";
    QTest::newRow("error status, an error page") << 500 << QByteArray("<h1>Internal error</h1>") << false
                                                 << unreachable << "";
    // The status alone does not decide the row: a readable record under a 404 still yields the
    // newer-version message.
    QTest::newRow("error status, a record: read all the same") << 404 << record({{"version", "1.1.0"}}) << false
                                                               << "有新版本 1.1.0，点这里下载" << "<site>/";
    // A link that is not http(s), here a file address, is replaced by the changelog page rather
    // than the site root.
    QTest::newRow("file link") << 200 << record({{"version", "2.0"}, {"url", "file:///etc/passwd"}}) << false
                               << "有新版本 2.0，点这里下载" << "<site>/changelog.html";
    QTest::newRow("javascript link") << 200 << record({{"version", "2.0"}, {"url", "javascript:alert(1)"}}) << false
                                     << "有新版本 2.0，点这里下载" << "<site>/changelog.html";
    QTest::newRow("relative link") << 200 << record({{"version", "2.0"}, {"url", "download/2.0"}}) << false
                                   << "有新版本 2.0，点这里下载" << "<site>/changelog.html";
    QByteArray exact = record({{"version", "1.1.0"}});
    // Pads the compact record with trailing spaces up to exactly AppInfo::maxReleaseBytes; for
    // example, an N-byte record gets maxReleaseBytes − N spaces. Trailing whitespace is still
    // valid JSON, so only the size is under test here.
    exact.append(QByteArray(AppInfo::maxReleaseBytes - exact.size(), ' '));
    QTest::newRow("64 KiB exactly") << 200 << exact << false << "有新版本 1.1.0，点这里下载" << "<site>/";
    // One byte past the limit turns the same record into the unreachable message.
    QTest::newRow("oversize") << 200 << exact + ' ' << false << unreachable << "";
    // `silent` makes the site never answer, so the check ends by its time-out; status and body are
    // not used.
    QTest::newRow("no answer: the time-out") << 200 << record({{"version", "1.1.0"}}) << true << unreachable << "";
}
