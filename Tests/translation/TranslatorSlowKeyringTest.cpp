#include "TestMain.h"

#include "fakes/FreshProcess.h"
#include "fakes/TranslatorRig.h"
#include "platform/Keychain.h"
#include "translation/Translator.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QUuid>

#include <atomic>

namespace {
using Rig = TranslatorRig;
} // namespace

// The translator while the keyring is slow to give the translation key, as at a launch: each
// case in a process of its own, whose keychain has not read the key yet.
class TranslatorSlowKeyringTest final : public QObject {
    Q_OBJECT
private slots:
    void slowKeyringIsWaitedFor_data();
    void slowKeyringIsWaitedFor();
    void slowKeyringLeavesMainThreadFree();
};

void TranslatorSlowKeyringTest::slowKeyringIsWaitedFor_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("key stored") << true;
    QTest::newRow("no key stored") << false;
}

void TranslatorSlowKeyringTest::slowKeyringIsWaitedFor()
{
    QFETCH(bool, stored);
    if (!FreshProcess::isChild())
        return FreshProcess::run(*this);
    // The user's own prompt is past, so the main thread gives up on the keyring after a moment.
    QCOMPARE(Keychain::get(QStringLiteral("probe-") + QUuid::createUuid().toString()), std::nullopt);
    Keychain::mainThreadWaitMs = 50;
    auto answer = std::make_shared<QSemaphore>();
    Keychain::readItem = [answer, stored](const QString &, const QString &) {
        // The keyring answers when the test lets it (or, without the bound, after 20 s).
        if (!answer->tryAcquire(1, 20000))
            return SecretStore::Reading{};
        return stored ? SecretStore::Reading{SecretStore::Reading::Status::found, "sk-slow"}
                      : SecretStore::Reading{SecretStore::Reading::Status::notFound, {}};
    };
    const auto restore = qScopeGuard([answer] {
        // The query's thread calls the fake: let it end before the fake goes.
        answer->release();
        Keychain::mainThreadWaitMs = 2000;
        Keychain::get(Keychain::deepSeekAccount);
        Keychain::readItem = &SecretStore::read;
    });

    Rig rig;
    rig.enqueue(QStringLiteral("Hello there."), SpeechLanguage::english, true);
    rig.translator.pump();
    rig.translator.correct(Translator::BackfillItem(3, QStringLiteral("你好"), {}));
    QVERIFY(Keychain::waiting(Keychain::deepSeekAccount));
    // Longer than the main thread's give-up and several retries: still waiting, nothing said.
    QTest::qWait(4 * Translator::keyRetryMs);
    QCOMPARE(rig.events, QStringList());
    QCOMPARE(rig.translator.queue.size(), 1);
    QCOMPARE(rig.translator.backfillItems().size(), 1);
    QVERIFY(!rig.translator.running());

    answer->release();
    if (stored) {
        QTRY_COMPARE(rig.server.count(), 2);
        QVERIFY(rig.translator.queue.isEmpty());
        QCOMPARE(rig.events.mid(0, 2), (QStringList{"begin 100 Hello there. [turn]", "language 100 en"}));
        QVERIFY(rig.starting("fatal").isEmpty());
    } else {
        QTRY_VERIFY(!rig.starting("fatal").isEmpty());
        QCOMPARE(rig.events, (QStringList{
            "begin 100 Hello there. [turn]", "language 100 en", "finish 100 failed",
            "fatal 请先在设置里填写 DeepSeek 密钥。"}));
        QVERIFY(rig.translator.backfillItems().isEmpty());
        QCOMPARE(rig.server.count(), 0);
    }
}

// As at a launch: the keys are being read on the keyring's own thread when the first speech
// comes, and the main thread keeps the app's own limit on how long it would wait for an answer.
// Speech waits for the key without the main thread waiting with it.
void TranslatorSlowKeyringTest::slowKeyringLeavesMainThreadFree()
{
    if (!FreshProcess::isChild())
        return FreshProcess::run(*this);
    // The user's own prompt is past, so the main thread would give up only after its usual wait.
    QCOMPARE(Keychain::get(QStringLiteral("probe-") + QUuid::createUuid().toString()), std::nullopt);
    enum Verdict { pending, served, blocked };
    auto verdict = std::make_shared<std::atomic_int>(pending);
    auto answer = std::make_shared<QSemaphore>();
    Keychain::readItem = [verdict, answer](const QString &, const QString &) {
        // An event posted to the main thread while the keyring is slow is handled well within
        // the main thread's own wait for the keyring, unless that wait is what it is doing.
        auto handled = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(qApp, [handled] { handled->release(); }, Qt::QueuedConnection);
        verdict->store(handled->tryAcquire(1, Keychain::mainThreadWaitMs / 2) ? served : blocked);
        // The keyring answers when the test lets it (or, without the bound, after 20 s).
        if (!answer->tryAcquire(1, 20000))
            return SecretStore::Reading{};
        return SecretStore::Reading{SecretStore::Reading::Status::found, "sk-slow"};
    };
    const auto restore = qScopeGuard([answer] {
        // The query's thread calls the fake: let it end before the fake goes.
        answer->release();
        Keychain::get(Keychain::deepSeekAccount);
        Keychain::readItem = &SecretStore::read;
    });
    Keychain::prefetch({Keychain::deepSeekAccount});
    QVERIFY(Keychain::waiting(Keychain::deepSeekAccount));

    Rig rig;
    rig.enqueue(QStringLiteral("Hello there."), SpeechLanguage::english, true);
    rig.translator.pump();
    QTRY_VERIFY(verdict->load() != pending);
    QVERIFY2(verdict->load() == served, "the main thread handled no event while the keyring was slow");
    QCOMPARE(rig.events, QStringList());
    QCOMPARE(rig.translator.queue.size(), 1);

    answer->release();
    QTRY_COMPARE(rig.server.count(), 1);
    QCOMPARE(rig.server.at(0).lastUser(), QStringLiteral("Hello there."));
    QCOMPARE(rig.events, (QStringList{"begin 100 Hello there. [turn]", "language 100 en"}));
}

DODEDAROV_TEST(TranslatorSlowKeyringTest)
#include "TranslatorSlowKeyringTest.moc"
