/*
 * Tests SessionEvents against fake logind, screen-saver and session-manager services on the
 * private session bus. It watches their signals and calls the matching member of Callbacks, which
 * these tests count through Counts; it takes and releases a logind delay inhibitor covering sleep
 * and shutdown; and it registers as a session-manager client and answers end-of-session requests
 * once the owner's callback has run. Signals reach it only after start and once its match rules
 * are in place, so tests call syncWithBus before making a fake emit; a signal sent earlier could
 * be missed and a count would come out wrong.
 */
#include "TestMain.h"

#include "fakes/FakeLogind.h"
#include "fakes/FakeScreenSaver.h"
#include "fakes/FakeSessionManager.h"
#include "platform/SessionEvents.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// A round trip to the bus daemon on the connection SessionEvents uses: its match rules, sent
// before, are in place once the answer is back.
void syncWithBus()
{
    // The call blocks until the daemon answers; the daemon handles one connection's messages in
    // order, so by then it has processed the earlier match requests from this connection.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
}

// One counter per callback, each raised only by the lambda counting() installs for it.
struct Counts {
    int sleep = 0, lock = 0, shutdown = 0, query = 0, end = 0;
};

// The lambdas hold counts by reference, so a Counts must outlive every SessionEvents built with
// these callbacks; each test declares its Counts before its SessionEvents for that reason.
SessionEvents::Callbacks counting(Counts &counts)
{
    SessionEvents::Callbacks callbacks;
    callbacks.sleep = [&counts] { ++counts.sleep; };
    callbacks.lock = [&counts] { ++counts.lock; };
    callbacks.shutdown = [&counts] { ++counts.shutdown; };
    callbacks.queryEndSession = [&counts] { ++counts.query; };
    callbacks.endSession = [&counts] { ++counts.end; };
    return callbacks;
}

} // namespace

class SessionEventsTest final : public QObject {
    Q_OBJECT

    // Every watch on the private session bus, where the fakes of logind and the rest run.
    const Endpoints onSessionBus{.logindBus = Endpoints::Bus::session};

private slots:
    void initTestCase()
    {
        // The fakes and SessionEvents meet on this bus; without a connection no test here can run.
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void watchedSignals_data()
    {
        QTest::addColumn<QString>("source"); // logind, freedesktop, gnome
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<int>("sleep");
        QTest::addColumn<int>("lock");
        QTest::addColumn<int>("shutdown");
        QTest::newRow("sleep") << "logind" << "PrepareForSleep" << QVariantList{true} << 1 << 0 << 0;
        QTest::newRow("woken up") << "logind" << "PrepareForSleep" << QVariantList{false} << 0 << 0 << 0;
        // PrepareForSleep counts only with exactly one boolean true argument: a text, a second
        // argument or no argument at all are dropped, as rows below show too.
        QTest::newRow("sleep with a text") << "logind" << "PrepareForSleep" << QVariantList{QStringLiteral("true")} << 0 << 0 << 0;
        QTest::newRow("sleep with two flags") << "logind" << "PrepareForSleep" << QVariantList{true, true} << 0 << 0 << 0;
        QTest::newRow("sleep without argument") << "logind" << "PrepareForSleep" << QVariantList{} << 0 << 0 << 0;
        QTest::newRow("shutdown") << "logind" << "PrepareForShutdown" << QVariantList{true} << 0 << 0 << 1;
        QTest::newRow("shutdown cancelled") << "logind" << "PrepareForShutdown" << QVariantList{false} << 0 << 0 << 0;
        QTest::newRow("freedesktop lock") << "freedesktop" << "ActiveChanged" << QVariantList{true} << 0 << 1 << 0;
        QTest::newRow("freedesktop unlock") << "freedesktop" << "ActiveChanged" << QVariantList{false} << 0 << 0 << 0;
        QTest::newRow("gnome lock") << "gnome" << "ActiveChanged" << QVariantList{true} << 0 << 1 << 0;
        QTest::newRow("gnome unlock") << "gnome" << "ActiveChanged" << QVariantList{false} << 0 << 0 << 0;
        // An unsigned 1 is not taken for a boolean true, so no lock is counted.
        QTest::newRow("lock as a number") << "gnome" << "ActiveChanged" << QVariantList{1u} << 0 << 0 << 0;
        // A logind signal that SessionEvents has no callback for counts nowhere.
        QTest::newRow("another logind signal") << "logind" << "SessionNew" << QVariantList{QStringLiteral("1"), QStringLiteral("/x")} << 0 << 0 << 0;
    }

    void watchedSignals()
    {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QFETCH(QVariantList, args);
        FakeLogind logind;
        FakeScreenSaver screen;
        QVERIFY(logind.start());
        QVERIFY(screen.start());
        Counts counts;
        SessionEvents events(counting(counts), onSessionBus);
        // start sets up the watches; syncWithBus then waits for the bus to have them before any
        // fake emits.
        events.start();
        syncWithBus();

        if (source == QLatin1String("logind"))
            logind.emitSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"), name, args);
        else if (source == QLatin1String("freedesktop"))
            screen.emitSignal(QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"), name, args);
        else
            screen.emitSignal(QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"), name, args);
        // A marker sent after it by the same sender: once it is in, the signal under test has been
        // handled or dropped. A logind marker for the screen savers and a lock for logind.
        // The wait counts the signal under test too when it counts for the marker's callback.
        if (source == QLatin1String("logind")) {
            QFETCH(int, shutdown);
            logind.emitSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                QStringLiteral("PrepareForShutdown"), {true});
            // The wait ends once the marker is counted on top of what the row expects; for the
            // shutdown row that is 2, for the others 1, and the decrement takes the marker away
            // before the comparisons.
            QTRY_VERIFY_WITH_TIMEOUT(counts.shutdown >= shutdown + 1, 10000);
            --counts.shutdown;
        } else {
            QFETCH(int, lock);
            // The marker goes out on the same screen-saver interface as the signal under test, the
            // GNOME one when the row's source is gnome, so both travel the same way.
            screen.activeChanged(true, source == QLatin1String("gnome"));
            QTRY_VERIFY_WITH_TIMEOUT(counts.lock >= lock + 1, 10000);
            --counts.lock;
        }
        // QTEST compares each count with the row's column of the same name.
        QTEST(counts.sleep, "sleep");
        QTEST(counts.lock, "lock");
        QTEST(counts.shutdown, "shutdown");
    }

    void signalsFromAnotherSenderAreIgnored()
    {
        // Someone else on the bus sending logind's signal is not logind.
        FakeLogind logind;
        QVERIFY(logind.start());
        // The impostor owns a different bus name but emits on logind's own path and interface, so
        // only the sender tells the two apart.
        FakeBusService impostor(QStringLiteral("org.example.Impostor"));
        QVERIFY(impostor.start());
        Counts counts;
        SessionEvents events(counting(counts), onSessionBus);
        events.start();
        syncWithBus();
        impostor.emitSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"), {true});
        // Once the daemon has answered the impostor, it has passed the signal on; logind's marker,
        // sent after, arrives after it.
        impostor.bus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
        logind.prepareForShutdown(true);
        QTRY_COMPARE_WITH_TIMEOUT(counts.shutdown, 1, 10000);
        // The impostor's sleep signal, delivered before logind's marker, was not counted:
        // SessionEvents matches on logind's name as sender.
        QCOMPARE(counts.sleep, 0);
    }

    void delayInhibitorHeldAndReleased()
    {
        FakeLogind logind;
        QVERIFY(logind.start());
        Counts counts;
        SessionEvents events(counting(counts), onSessionBus);
        events.start();
        QSignalSpy changed(&events, &SessionEvents::inhibitorChanged);
        events.holdInhibitor();
        // While a request is out, another holdInhibitor sends nothing; logind records a single
        // inhibitor.
        events.holdInhibitor(); // one request out at a time
        QVERIFY(changed.wait(10000));
        QVERIFY(events.inhibitorHeld());
        events.holdInhibitor(); // and one held
        QCOMPARE(logind.inhibitors.size(), 1);
        const FakeLogind::Inhibitor &inhibitor = logind.inhibitors.first();
        // A delay inhibitor for both sleep and shutdown, so SessionEvents gets time to act before
        // either happens.
        QCOMPARE(inhibitor.what, QStringLiteral("sleep:shutdown"));
        QCOMPARE(inhibitor.who, SessionEvents::inhibitorWho);
        QCOMPARE(inhibitor.why, SessionEvents::inhibitorWhy);
        QCOMPARE(inhibitor.mode, QStringLiteral("delay"));
        // held() counts inhibitors whose descriptor the fake still keeps open.
        QCOMPARE(logind.held(), 1);

        QSignalSpy released(&logind, &FakeLogind::inhibitorReleased);
        // inhibitorHeld turns false at once, before the fake even sees the release that the wait
        // below catches.
        events.releaseInhibitor();
        QVERIFY(!events.inhibitorHeld());
        QVERIFY(released.wait(10000));
        QCOMPARE(logind.held(), 0);
        events.releaseInhibitor(); // nothing held: nothing happens
        // Two changes: one when the inhibitor came back, one on release; the second release added
        // none.
        QCOMPARE(changed.size(), 2);

        // Taken again for the next meeting.
        events.holdInhibitor();
        QTRY_VERIFY_WITH_TIMEOUT(events.inhibitorHeld(), 10000);
        // A second request is made rather than reusing the first, which is gone.
        QCOMPARE(logind.inhibitors.size(), 2);
        QCOMPARE(logind.held(), 1);
    }

    void releasedWhileAskedFor()
    {
        FakeLogind logind;
        QVERIFY(logind.start());
        Counts counts;
        SessionEvents events(counting(counts), onSessionBus);
        QSignalSpy released(&logind, &FakeLogind::inhibitorReleased);
        // Without start, holding still sends its request to logind.
        events.holdInhibitor();
        QVERIFY(events.inhibitorPending());
        // Released while the reply is still out: the inhibitor the reply brings is released once
        // it arrives, so logind ends holding none.
        events.releaseInhibitor();
        QVERIFY(released.wait(10000));
        QVERIFY(!events.inhibitorPending());
        QVERIFY(!events.inhibitorHeld());
        QCOMPARE(logind.held(), 0);
    }

    void withoutLogindNothingIsHeld()
    {
        // No logind is started, so the request fails and nothing is held.
        Counts counts;
        SessionEvents events(counting(counts), onSessionBus);
        events.start();
        events.holdInhibitor();
        // A failed request clears pending as well, leaving SessionEvents ready to ask again.
        QTRY_VERIFY_WITH_TIMEOUT(!events.inhibitorPending(), 10000);
        QVERIFY(!events.inhibitorHeld());
        events.releaseInhibitor();

        // A logind that refuses is the same.
        FakeLogind logind;
        QVERIFY(logind.start());
        logind.answer = FakeBusService::Answer::withError;
        events.holdInhibitor();
        QTRY_VERIFY_WITH_TIMEOUT(!events.inhibitorPending(), 10000);
        QVERIFY(!events.inhibitorHeld());
        // Only the request sent after this logind started reached it; the earlier one went to
        // nobody.
        QCOMPARE(logind.calls.size(), 1);
    }

    void endOfSession_data()
    {
        QTest::addColumn<bool>("query");
        QTest::newRow("query end session") << true;
        QTest::newRow("end session") << false;
    }

    void endOfSession()
    {
        QFETCH(bool, query);
        FakeSessionManager manager;
        QVERIFY(manager.start());
        QTemporaryDir folder;
        const QString record = folder.filePath(QStringLiteral("record.txt"));
        Counts counts;
        SessionEvents::Callbacks callbacks = counting(counts);
        // The owner's save stands in for the final save of the record.
        auto save = [record] {
            QFile file(record);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("saved");
        };
        callbacks.queryEndSession = [&counts, save] { ++counts.query; save(); };
        callbacks.endSession = [&counts, save] { ++counts.end; save(); };
        SessionEvents events(callbacks, onSessionBus);
        QSignalSpy registered(&events, &SessionEvents::registered);
        events.start();
        QVERIFY(registered.wait(10000));
        QCOMPARE(manager.clients.size(), 1);
        QCOMPARE(manager.clients.first().appId, QStringLiteral("tessaly-dodedarov"));
        QCOMPARE(manager.clients.first().startupId, QString());
        QCOMPARE(events.clientPath(), manager.clients.first().path);
        syncWithBus();

        bool savedFirst = false;
        // Checked when the response arrives: the record must already exist, so the owner's save
        // runs before SessionEvents answers the session manager.
        connect(&manager, &FakeSessionManager::responded, this, [&] { savedFirst = QFile::exists(record); });
        QSignalSpy responded(&manager, &FakeSessionManager::responded);
        // Signals for another client, and with other arguments, are not ours to answer.
        manager.endSession(QStringLiteral("/org/gnome/SessionManager/Client99"));
        // The right signal name on our client path, but with a text argument in place of the
        // expected one, is ignored too.
        manager.emitSignal(events.clientPath(), QStringLiteral("org.gnome.SessionManager.ClientPrivate"),
            query ? QStringLiteral("QueryEndSession") : QStringLiteral("EndSession"), {QStringLiteral("now")});
        if (query)
            manager.queryEndSession(events.clientPath(), 1);
        else
            manager.endSession(events.clientPath(), 1);
        QVERIFY(responded.wait(10000));
        QVERIFY(savedFirst);
        // A single response shows the two requests before were neither answered nor counted.
        QCOMPARE(manager.responses.size(), 1);
        QCOMPARE(manager.responses.first().clientPath, events.clientPath());
        QCOMPARE(manager.responses.first().ok, true);
        QCOMPARE(manager.responses.first().reason, QString());
        // Each kind of request runs only its own callback.
        QCOMPARE(counts.query, query ? 1 : 0);
        QCOMPARE(counts.end, query ? 0 : 1);
    }
};

DODEDAROV_TEST(SessionEventsTest)
#include "SessionEventsTest.moc"
