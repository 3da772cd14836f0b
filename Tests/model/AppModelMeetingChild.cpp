#include "TestMain.h"

#include "common/Clock.h"
#include "fakes/ModelRig.h"
#include "platform/Keychain.h"
#include "platform/UnixSignalWatcher.h"
#include "translation/DeepSeekTransport.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <utility>

// Not a test of its own: the process AppModelKillTest starts and then kills. It runs a meeting
// whose translations come from the parent's fake and whose record goes to the parent's
// folder, with the application's quit path (SIGTERM -> quit -> quitOnce), and reports on
// stdout each line as it finishes and the partial text shown.
class AppModelMeetingChild final : public QObject {
    Q_OBJECT

private slots:
    void run()
    {
        const QString deepSeek = qEnvironmentVariable("DODEDAROV_CHILD_DEEPSEEK");
        const QString records = qEnvironmentVariable("DODEDAROV_CHILD_RECORDS");
        if (deepSeek.isEmpty() || records.isEmpty())
            QSKIP("started by AppModelKillTest");

        ModelRig rig;
        rig.deepSeekSwitch.pointAt(QUrl(deepSeek));
        rig.platform.recordsFolder = [records] { return records; };
        Clock::source = &Clock::systemUptime;
        rig.platform.wallClock = [] { return QDateTime::currentDateTime(); };
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-child"));
        AppModel &model = rig.make();
        model.preferences().setDiagnosticsEnabled(false);
        model.preferences().setProofreadAfterMeeting(false);
        // Listening, so the model ticks on its own timer as in the application; the speech
        // comes from the fake recognition service, on the connection the first voice opens.
        if (!rig.startEngine())
            qFatal("the model did not start listening");
        rig.connectEngineNow();
        if (!QTest::qWaitFor([&] { return !rig.scribe.connections().isEmpty(); }, 20000))
            qFatal("the engine did not connect to the recognition service");

        UnixSignalWatcher signalWatcher;
        connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, qApp, &QCoreApplication::quit);
        connect(qApp, &QCoreApplication::aboutToQuit, &model, &AppModel::quitOnce);

        int reported = 0;
        connect(&model.captionFlow(), &CaptionFlow::linesChanged, this, [&] {
            const QList<CaptionLine> &lines = model.captionFlow().lines();
            while (reported < lines.size() && lines.at(reported).finished) {
                report(QStringLiteral("LINE ") + lines.at(reported).english);
                ++reported;
            }
        });
        // A partial is reported once the model shows it: the parent may stop this process as
        // soon as it reads the report, and the record must hold what was reported.
        QString partial;
        connect(&model.captionFlow(), &CaptionFlow::partialChanged, this, [&] {
            if (!partial.isEmpty() && model.captionFlow().partial() == partial)
                report(QStringLiteral("PARTIAL ") + std::exchange(partial, QString()));
        });
        int n = 0;
        QTimer speech;
        connect(&speech, &QTimer::timeout, this, [&] {
            ++n;
            rig.scribe.send(FakeScribeServer::committed(QStringLiteral("Sentence number %1 is about the plan.").arg(n)));
            partial = QStringLiteral("and then partial words %1").arg(n + 1);
            rig.scribe.send(FakeScribeServer::partial(partial));
        });
        speech.start(150);
        QCoreApplication::exec();
    }

private:
    static void report(const QString &text)
    {
        std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
};

DODEDAROV_TEST(AppModelMeetingChild)
#include "AppModelMeetingChild.moc"
