#include "TestMain.h"

#include "fakes/FakeReleaseServer.h"
#include "fakes/ModelRig.h"
#include "fakes/UpdateCheckRows.h"
#include "accounts/AppInfo.h"
#include "shell/SettingsView.h"
#include "shell/SettingsWindowController.h"
#include "fakes/ShownWindows.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// Catches the links the about section opens.
class LinkCatcher final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

}

// The about section's update check against the loopback release site, and its feedback link.
class AboutSectionTest final : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void outcomes_data();
    void outcomes();
    void resultArrivesWhileClosed();
    void feedbackOpensMail();

};

void AboutSectionTest::cleanup()
{
    // The next model needs a window of its own: the controller builds a new one on its next
    // show() once this one is gone.
    delete ShownWindows::window<SettingsView>();
    SettingsWindowController::model = nullptr;
    QCoreApplication::setApplicationVersion(QString());
}

void AboutSectionTest::outcomes_data()
{
    // No version is set here, so the application reports its built-in one.
    UpdateCheckRows::add(QStringLiteral("0.6.0"));
}

void AboutSectionTest::outcomes()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, silent);
    QFETCH(QString, message);
    QFETCH(QString, link);

    FakeReleaseServer server;
    QVERIFY(server.listen());
    server.status = status;
    server.body = body;
    server.silent = silent;
    ModelRig rig;
    rig.platform.endpoints.site = server.address();
    // Only a silent server is waited out: where the fake answers, the answer makes a thread hop
    // and a turn of this thread's event loop, which a loaded machine can hold up for longer than
    // a short time-out, so those rows keep the time-out a user has.
    if (silent)
        rig.platform.endpoints.updateTimeoutMs = 500;
    rig.make();
    SettingsWindowController::model = &rig.model();
    SettingsWindowController::shared().show();
    SettingsView *view = ShownWindows::view<SettingsView>();
    auto *button = view->findChild<QPushButton *>(QStringLiteral("checkUpdate"));
    auto *label = view->findChild<QLabel *>(QStringLiteral("updateMessage"));
    QVERIFY(!label->isVisibleTo(view));
    button->click();
    QVERIFY(!button->isEnabled());
    QCOMPARE(label->text(), QStringLiteral("正在检查…"));
    QTRY_VERIFY_WITH_TIMEOUT(!view->updateChecking(), 20000);
    QVERIFY(button->isEnabled());
    QCOMPARE(view->updateMessage(), std::optional(message));
    if (link.isEmpty()) {
        QVERIFY(!view->updateURL().has_value());
    } else {
        const QString expected = QString(link).replace(QLatin1String("<site>"), server.address());
        QCOMPARE(view->updateURL(), std::optional(QUrl(expected)));
        QVERIFY(label->text().contains(QStringLiteral("<a href=")));
    }
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.first().path, QByteArray("/version.json"));
}

void AboutSectionTest::resultArrivesWhileClosed()
{
    FakeReleaseServer server;
    QVERIFY(server.listen());
    server.body = R"({"version":"0.6.0"})";
    ModelRig rig;
    rig.platform.endpoints.site = server.address();
    rig.make();
    SettingsWindowController::model = &rig.model();
    SettingsWindowController::shared().show();
    SettingsView *view = ShownWindows::view<SettingsView>();
    view->findChild<QPushButton *>(QStringLiteral("checkUpdate"))->click();
    ShownWindows::window<SettingsView>()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!view->updateChecking(), 20000);
    SettingsWindowController::shared().show();
    QCOMPARE(ShownWindows::view<SettingsView>(), view);
    QCOMPARE(view->findChild<QLabel *>(QStringLiteral("updateMessage"))->text(),
             QStringLiteral("已经是最新版本（0.6.0）。"));
}

void AboutSectionTest::feedbackOpensMail()
{
    LinkCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    ModelRig rig;
    rig.make();
    SettingsWindowController::model = &rig.model();
    SettingsWindowController::shared().show();
    ShownWindows::view<SettingsView>()->findChild<QPushButton *>(QStringLiteral("feedback"))->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    QCOMPARE(catcher.opened.size(), 1);
    const QUrl mail = catcher.opened.first();
    QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
    QCOMPARE(mail.path(), AppInfo::feedbackAddress);
    QVERIFY(mail.toString(QUrl::FullyEncoded).contains(QStringLiteral("%0A")));
    QVERIFY(mail.query(QUrl::FullyDecoded).contains(QStringLiteral("系统：Linux ")));
}

DODEDAROV_TEST(AboutSectionTest)

#include "AboutSectionTest.moc"
