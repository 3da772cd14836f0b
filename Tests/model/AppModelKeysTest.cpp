/*
 * Exercises the service keys against the real keyring: the recognition key list with its
 * separately stored active copy and settings index, the single translation key, key checks and
 * balance queries, and failover between listed keys. The Checks struct swaps the platform's
 * checkKey and fetchBalance hooks for recorders, so each test decides when every asynchronous
 * answer arrives, including late and stale ones. Some tests swap Keychain::writeItem or readItem
 * for counting, refusing or gated versions and put the real ones back. handshakeRefusal runs a
 * real recognition client against the fake server to get the StopReason a refused handshake
 * yields.
 */
#include "TestMain.h"

#include "common/SerialQueue.h"
#include "common/UserDefaults.h"
#include "fakes/FakeAccountServer.h"
#include "fakes/FreshProcess.h"
#include "fakes/ModelRig.h"
#include "accounts/KeyCheck.h"
#include "translation/DeepSeekTransport.h"
#include "speech/ScribeClient.h"
#include "platform/Keychain.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

namespace {

// Keyring accounts: the JSON list of recognition keys, the copy of the active recognition key, and
// the translation key.
const QString listAccount = Keychain::elevenLabsListAccount;
const QString activeAccount = Keychain::elevenLabsAccount;
const QString deepSeekAccount = Keychain::deepSeekAccount;

// The key hooks, answered when the test says so; every call is written down.
struct Checks {
    // One recorded key check; done is the model's callback, which the test calls later to deliver
    // a status.
    struct Call {
        KeyProvider provider;
        QString key;
        std::function<void(const KeyStatus &)> done;
    };
    // One recorded balance query; calling done with nullopt stands for a query that ended without
    // an answer.
    struct BalanceCall {
        KeyProvider provider;
        QString key;
        std::function<void(const std::optional<BalanceInfo> &)> done;
    };
    QList<Call> checks;
    QList<BalanceCall> balances;

    // Must be built before rig.make() so the model uses these recorders; the lambdas capture this,
    // so the Checks object has to outlive every hook call.
    explicit Checks(ModelRig &rig)
    {
        rig.platform.checkKey = [this](KeyProvider p, const QString &k, std::function<void(const KeyStatus &)> d) {
            checks.append({p, k, std::move(d)});
        };
        rig.platform.fetchBalance = [this](KeyProvider p, const QString &k,
                                        std::function<void(const std::optional<BalanceInfo> &)> d) {
            balances.append({p, k, std::move(d)});
        };
    }
    // Keys in call order with repeats kept, so a test can assert both which keys were checked and
    // how many times.
    QStringList checkedKeys() const
    {
        QStringList out;
        for (const Call &c : checks)
            out << c.key;
        return out;
    }
    QStringList balanceKeys() const
    {
        QStringList out;
        for (const BalanceCall &c : balances)
            out << c.key;
        return out;
    }
};

// A quota out of 10000 with the given used amount; tests compare quotas built here by value, so
// quota(100) == quota(100).
BalanceInfo quota(qint64 used)
{
    return BalanceInfo::quota({used, 10000, std::nullopt, QStringLiteral("free")});
}

// The stop the real recognition client reports when the service refuses its handshake.
StopReason handshakeRefusal(FakeScribeServer &server, FakeScribeServer::Mode mode)
{
    // The refusal mode is set for this one attempt only and reset to accept before returning, so
    // later engine connections in the same rig succeed.
    server.mode = mode;
    Endpoints endpoints;
    endpoints.scribe = server.address();
    // The client is created and deleted on its own serial queue and reports events off the test
    // thread, so fatal and ended are only touched under the mutex.
    SerialQueue queue(QStringLiteral("test.scribe"));
    QMutex mutex;
    StopReason fatal;
    bool ended = false;
    ScribeClient *client = nullptr;
    queue.sync([&] {
        client = new ScribeClient(endpoints, QStringLiteral("test-key"), true, false, {}, queue,
                                  [&](SpeechClient *, const SpeechEvent &event) {
                                      QMutexLocker lock(&mutex);
                                      // Only a fatal event carries the reason; a plain close just
                                      // ends the wait and leaves fatal default-constructed.
                                      if (event.kind == SpeechEvent::Kind::fatal)
                                          fatal = {event.text, event.stopKind};
                                      ended = ended || event.kind == SpeechEvent::Kind::fatal
                                          || event.kind == SpeechEvent::Kind::closed;
                                  });
    });
    // If nothing ends within 20 seconds the default StopReason comes back, and the caller's
    // QVERIFY2 on its text prefix then fails with that empty text.
    const bool done = QTest::qWaitFor([&] {
        QMutexLocker lock(&mutex);
        return ended;
    }, 20000);
    Q_UNUSED(done);
    queue.sync([&] { delete client; });
    server.mode = FakeScribeServer::Mode::accept;
    QMutexLocker lock(&mutex);
    return fatal;
}

} // namespace

// Needed so StopReason can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(StopReason)

// The service keys against the real keyring: the recognition key list with its active copy,
// the translation key, checks and figures through the hooks, and the failover to the next key.
class AppModelKeysTest final : public QObject {
    Q_OBJECT

private slots:
    // Input is trimmed; the first key becomes active, is stored both inside the JSON list and as
    // the active copy, and gets one check and one quota query.
    void addToAnEmptyList()
    {
        ModelRig rig;
        Checks hooks(rig);
        AppModel &model = rig.make();
        QVERIFY(!model.keys().hasElevenLabsKey());
        model.keys().addElevenLabsKey(QStringLiteral("  key-A\n"));
        QCOMPARE(model.keys().elevenLabsKeys(), (ElevenLabsKeys {{"key-A"}, 0}));
        QCOMPARE(ModelRig::storedKey(listAccount), std::optional<QString>(R"(["key-A"])"));
        QCOMPARE(ModelRig::storedKey(activeAccount), std::optional<QString>("key-A"));
        QCOMPARE(UserDefaults::integer(QStringLiteral("elevenLabsActive")), std::optional<qint64>(0));
        QVERIFY(model.keys().hasElevenLabsKey());
        QCOMPARE(hooks.checkedKeys(), QStringList {"key-A"});
        QCOMPARE(model.keys().keyStatus(KeyProvider::elevenLabs), KeyStatus::checking());
        QCOMPARE(hooks.balanceKeys(), QStringList {"key-A"});
        // The test answers the recorded calls by hand: the status goes from checking to ok, and
        // the quota is kept per key and also shown as the provider's balance.
        hooks.checks.first().done(KeyStatus::ok());
        QCOMPARE(model.keys().keyStatus(KeyProvider::elevenLabs), KeyStatus::ok());
        hooks.balances.first().done(quota(100));
        QCOMPARE(model.keys().elevenLabsQuotas().value("key-A"), quota(100));
        QCOMPARE(model.keys().balances().value(KeyProvider::elevenLabs), quota(100));

        // A second key is listed but not made active, and not checked; its quota is fetched.
        model.keys().addElevenLabsKey(QStringLiteral("key-B"));
        QCOMPARE(model.keys().elevenLabsKeys(), (ElevenLabsKeys {{"key-A", "key-B"}, 0}));
        QCOMPARE(hooks.checkedKeys(), QStringList {"key-A"});
        QCOMPARE(hooks.balanceKeys(), (QStringList {"key-A", "key-B"}));
        // key-B's figure goes into the per-key map, yet the provider balance still shows key-A's
        // 100 because key-A is the active key.
        hooks.balances.last().done(quota(5));
        QCOMPARE(model.keys().balances().value(KeyProvider::elevenLabs), quota(100));

        // Listed already: nothing changes but its quota is refreshed; a blank changes nothing.
        model.keys().addElevenLabsKey(QStringLiteral(" key-B "));
        QCOMPARE(model.keys().elevenLabsKeys().keys.size(), 2);
        QCOMPARE(hooks.balanceKeys().size(), 3);
        model.keys().addElevenLabsKey(QStringLiteral(" \n "));
        QCOMPARE(hooks.balanceKeys().size(), 3);
        // No answer keeps the earlier figure.
        hooks.balances.last().done(std::nullopt);
        QCOMPARE(model.keys().elevenLabsQuotas().value("key-B"), quota(5));
    }

    // A quota query that ends without an answer leaves no figure and is no longer under way;
    // the key's next verification (here the failover's) asks again.
    void unansweredQuotaAskedAgainOnVerification()
    {
        ModelRig rig;
        Checks hooks(rig);
        AppModel &model = rig.make();
        model.keys().addElevenLabsKey(QStringLiteral("key-A"));
        model.keys().addElevenLabsKey(QStringLiteral("key-B"));
        QCOMPARE(hooks.balanceKeys(), (QStringList {"key-A", "key-B"}));
        // The key counts as querying until its answer arrives; a nullopt answer clears that flag
        // without storing any figure.
        QVERIFY(model.keys().queryingQuota("key-B"));
        hooks.balances[1].done(std::nullopt);
        QVERIFY(!model.keys().queryingQuota("key-B"));
        QVERIFY(!model.keys().elevenLabsQuotas().contains("key-B"));

        // Failing over from key-A makes key-B active, which checks it and queries its quota again
        // as the third balance call.
        QVERIFY(model.keys().switchElevenLabsKey(StopReason::Kind::invalidKey));
        QCOMPARE(model.keys().elevenLabsKeys().active, 1);
        QCOMPARE(hooks.checkedKeys(), (QStringList {"key-A", "key-B"}));
        QCOMPARE(hooks.balanceKeys(), (QStringList {"key-A", "key-B", "key-B"}));
        QVERIFY(model.keys().queryingQuota("key-B"));
        hooks.balances[2].done(quota(100));
        QCOMPARE(model.keys().elevenLabsQuotas().value("key-B"), quota(100));
        QVERIFY(!model.keys().queryingQuota("key-B"));
    }

    void removeKeys()
    {
        ModelRig rig;
        Checks hooks(rig);
        AppModel &model = rig.make();
        for (const char *key : {"A", "B", "C"})
            model.keys().addElevenLabsKey(QString::fromLatin1(key));
        // Indices count from zero: 1 selects B, which is written as the active copy.
        model.keys().useElevenLabsKey(1);
        QCOMPARE(ModelRig::storedKey(activeAccount), std::optional<QString>("B"));

        // The key before the active one: the same key stays active.
        model.keys().removeElevenLabsKey(0);
        // Removing an entry before the active one shifts the index from 1 to 0 so it still points
        // at B, and the stored index follows.
        QCOMPARE(model.keys().elevenLabsKeys(), (ElevenLabsKeys {{"B", "C"}, 0}));
        QCOMPARE(ModelRig::storedKey(activeAccount), std::optional<QString>("B"));
        QCOMPARE(UserDefaults::integer(QStringLiteral("elevenLabsActive")), std::optional<qint64>(0));

        // The active last key: the new last key.
        model.keys().useElevenLabsKey(1);
        // Removing the active last key moves the index to the new last key, here B at 0.
        model.keys().removeElevenLabsKey(1);
        QCOMPARE(model.keys().elevenLabsKeys(), (ElevenLabsKeys {{"B"}, 0}));
        QCOMPARE(ModelRig::storedKey(activeAccount), std::optional<QString>("B"));

        // Outside the list: nothing.
        model.keys().removeElevenLabsKey(5);
        model.keys().removeElevenLabsKey(-1);
        QCOMPARE(model.keys().elevenLabsKeys(), (ElevenLabsKeys {{"B"}, 0}));

        // The only key, through an empty key row.
        QVERIFY(model.keys().keyStatus().contains(KeyProvider::elevenLabs));
        // A blank saved through the generic key row removes the only listed key: the list is
        // stored as an empty JSON array, the active copy is deleted and the status entry goes.
        model.keys().saveKey(KeyProvider::elevenLabs, QStringLiteral("  "));
        QCOMPARE(model.keys().elevenLabsKeys(), (ElevenLabsKeys {{}, 0}));
        QCOMPARE(ModelRig::storedKey(activeAccount), std::nullopt);
        QCOMPARE(ModelRig::storedKey(listAccount), std::optional<QString>("[]"));
        QVERIFY(!model.keys().hasElevenLabsKey());
        QVERIFY(!model.keys().keyStatus().contains(KeyProvider::elevenLabs));
        QCOMPARE(model.keys().maskedKey(KeyProvider::elevenLabs), std::nullopt);
    }

    // Each row pairs a stop reason with whether it should make the model fail over. The 401 and
    // 403 rows hold placeholders that the test replaces with what a real client reports. A network
    // failure and a stop from the translation service must not switch keys.
    void failoverThroughTheList_data()
    {
        QTest::addColumn<StopReason>("reason");
        QTest::addColumn<bool>("switches");
        using Kind = StopReason::Kind;
        QTest::newRow("quota") << StopReason {QStringLiteral("ElevenLabs 额度已用完。"), Kind::quotaUsedUp} << true;
        QTest::newRow("invalid key")
            << StopReason {QStringLiteral("ElevenLabs 密钥无效，请在设置里重新填写。"), Kind::invalidKey} << true;
        QTest::newRow("handshake 401") << StopReason {QStringLiteral("<401>")} << true;
        QTest::newRow("handshake 403") << StopReason {QStringLiteral("<403>")} << true;
        QTest::newRow("network") << StopReason {QStringLiteral("ElevenLabs 连接失败：网络不通")} << false;
        QTest::newRow("another service") << StopReason {QStringLiteral("DeepSeek 额度已用完。")} << false;
    }
    void failoverThroughTheList()
    {
        QFETCH(StopReason, reason);
        QFETCH(bool, switches);
        ModelRig rig;
        // A placeholder text selects a refusal mode on the rig's fake server; the real client's
        // reason then replaces the row's reason.
        if (reason.text == QLatin1String("<401>"))
            reason = handshakeRefusal(rig.scribe, FakeScribeServer::Mode::refuse401);
        else if (reason.text == QLatin1String("<403>"))
            reason = handshakeRefusal(rig.scribe, FakeScribeServer::Mode::refuse403);
        // Catches a handshake run that timed out and came back with an empty reason.
        QVERIFY2(reason.text.startsWith(QStringLiteral("ElevenLabs")) || reason.text.startsWith(QStringLiteral("DeepSeek")),
                 qPrintable(reason.text));
        Checks hooks(rig);
        AppModel &model = rig.make();
        for (const char *key : {"A", "B", "C"})
            model.keys().addElevenLabsKey(QString::fromLatin1(key));
        // Drops the checks made while adding, so only checks caused by switching are counted
        // below.
        hooks.checks.clear();

        if (!switches) {
            QVERIFY(!model.keys().switchElevenLabsKey(reason.kind));
            QCOMPARE(model.keys().elevenLabsKeys().active, 0);
            QVERIFY(model.keys().exhaustedElevenLabs().isEmpty());
            QVERIFY(hooks.checks.isEmpty());
            return;
        }
        // From A the switches go to B and then C; each one stores the new active copy and index
        // and checks the new key.
        const QStringList order {"B", "C"};
        for (int step = 0; step < order.size(); ++step) {
            QVERIFY(model.keys().switchElevenLabsKey(reason.kind));
            QCOMPARE(model.keys().elevenLabsKeys().active, step + 1);
            QCOMPARE(ModelRig::storedKey(activeAccount), std::optional<QString>(order[step]));
            QCOMPARE(UserDefaults::integer(QStringLiteral("elevenLabsActive")),
                     std::optional<qint64>(step + 1));
            QCOMPARE(hooks.checkedKeys().last(), order[step]);
        }
        // Every key has failed: no switch, C stays.
        QVERIFY(!model.keys().switchElevenLabsKey(reason.kind));
        QCOMPARE(model.keys().elevenLabsKeys().active, 2);
        QCOMPARE(ModelRig::storedKey(activeAccount), std::optional<QString>("C"));
        // Still two checks: the refused attempt to move past C checked nothing.
        QCOMPARE(hooks.checks.size(), 2);

        // Adding a failed key again takes it out of the failed set: C fails over to B.
        model.keys().addElevenLabsKey(QStringLiteral("B"));
        QVERIFY(model.keys().switchElevenLabsKey(reason.kind));
        // Re-adding clears B from the failed set, so the switch away from C lands on B at index 1.
        QCOMPARE(model.keys().elevenLabsKeys().active, 1);
    }

    // A key chosen while listening reaches the engine: the open connection closes at the next
    // quiet moment and the next one sends the new key. While paused the stopped engine is left
    // alone: listening again sends the key chosen meanwhile, and its connection stays.
    void chosenKeyReachesTheListeningEngine()
    {
        ModelRig rig;
        Checks hooks(rig);
        AppModel &model = rig.make();
        model.keys().addElevenLabsKey(QStringLiteral("key-A"));
        model.keys().addElevenLabsKey(QStringLiteral("key-B"));
        // expectedKey is set before each connection to the key the engine should send; the key
        // actually sent is read back from scribe.last().
        rig.scribe.expectedKey = "key-A";
        QVERIFY(rig.startEngine());
        rig.connectEngineNow();
        QTRY_COMPARE_WITH_TIMEOUT(rig.scribe.connections().size(), 1, 20000);

        rig.scribe.expectedKey = "key-B";
        model.keys().useElevenLabsKey(1);
        // The tick is the quiet moment: the connection opened with key-A is dropped rather than
        // kept.
        rig.engineTick();
        QVERIFY(!rig.engineConnected());
        rig.connectEngineNow();
        QTRY_COMPARE_WITH_TIMEOUT(rig.scribe.connections().size(), 2, 20000);
        QCOMPARE(rig.scribe.last().apiKey, QByteArray("key-B"));

        // toggle stops listening; choosing key-A while stopped and ticking opens nothing, so the
        // count stays at 2.
        model.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), 20000);
        model.keys().useElevenLabsKey(0);
        rig.engineTick();
        QCOMPARE(rig.scribe.connections().size(), 2);
        rig.scribe.expectedKey = "key-A";
        QVERIFY(rig.startEngine());
        rig.connectEngineNow();
        QTRY_COMPARE_WITH_TIMEOUT(rig.scribe.connections().size(), 3, 20000);
        QCOMPARE(rig.scribe.last().apiKey, QByteArray("key-A"));
        // The running connection already uses the chosen key, so this tick keeps it open.
        rig.engineTick();
        QVERIFY(rig.engineConnected());
        QCOMPARE(rig.scribe.connections().size(), 3);
    }

    // With one key there is nothing to fail over to: the call returns false and the list and index
    // are unchanged.
    void singleKeyDoesNotSwitch()
    {
        ModelRig rig;
        Checks hooks(rig);
        AppModel &model = rig.make();
        model.keys().addElevenLabsKey(QStringLiteral("A"));
        QVERIFY(!model.keys().switchElevenLabsKey(StopReason::Kind::invalidKey));
        QCOMPARE(model.keys().elevenLabsKeys(), (ElevenLabsKeys {{"A"}, 0}));
    }

    // Each row is a reason kind, the new key's index and the expected notice; the notice gives the
    // position counting from 1, so index 0 reads as the first key. A refused handshake of
    // invalidKey kind gets the same wording as any invalid key.
    void switchNotice_data()
    {
        QTest::addColumn<StopReason>("reason");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("notice");
        using Kind = StopReason::Kind;
        QTest::newRow("quota") << StopReason {QStringLiteral("ElevenLabs 额度已用完。"), Kind::quotaUsedUp} << 1
                               << "上一个 ElevenLabs 密钥额度用完了，已换用第 2 个";
        QTest::newRow("invalid") << StopReason {QStringLiteral("ElevenLabs 密钥无效，请在设置里重新填写。"), Kind::invalidKey}
                                 << 2 << "上一个 ElevenLabs 密钥无效，已换用第 3 个";
        QTest::newRow("handshake")
            << StopReason {QStringLiteral("ElevenLabs 拒绝了连接（HTTP 401），请检查密钥。"), Kind::invalidKey} << 0
            << "上一个 ElevenLabs 密钥无效，已换用第 1 个";
    }
    void switchNotice()
    {
        QFETCH(StopReason, reason);
        QFETCH(int, index);
        QFETCH(QString, notice);
        // Static, so the notice depends only on the reason's kind and the index, never on its
        // text.
        QCOMPARE(ServiceKeys::keySwitchNotice(reason.kind, index), notice);
    }

    // Rows seed the keyring and settings, then expect the loaded list, the active index and what
    // the keyring holds afterwards. A lone active copy becomes a one-key list that is written
    // back. An index past either end is clamped, and the active copy rewritten to match.
    // Non-numeric text reads as 0. A list that is not an array gives way to the active copy. An
    // array with a non-string yields no keys and stays stored unchanged.
    void loadingTheList_data()
    {
        QTest::addColumn<QString>("list");    // "<none>" when absent
        QTest::addColumn<QString>("active");  // the active copy, "<none>" when absent
        QTest::addColumn<QString>("index");   // settings line value, "" when absent
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("expectedActive");
        QTest::addColumn<QString>("activeAfter");
        QTest::addColumn<QString>("listAfter");
        QTest::newRow("a lone active key") << "<none>" << "K" << "" << QStringList {"K"} << 0 << "K" << R"(["K"])";
        QTest::newRow("nothing") << "<none>" << "<none>" << "" << QStringList {} << 0 << "<none>" << "<none>";
        QTest::newRow("clamped high") << R"(["A","B"])" << "A" << "7" << QStringList {"A", "B"} << 1 << "B" << R"(["A","B"])";
        QTest::newRow("clamped low") << R"(["A","B"])" << "B" << "-3" << QStringList {"A", "B"} << 0 << "A" << R"(["A","B"])";
        QTest::newRow("index as text") << R"(["A","B"])" << "<none>" << "abc" << QStringList {"A", "B"} << 0 << "A" << R"(["A","B"])";
        QTest::newRow("not an array") << R"({"a":1})" << "K" << "" << QStringList {"K"} << 0 << "K" << R"(["K"])";
        QTest::newRow("a number inside") << R"(["A",2])" << "<none>" << "" << QStringList {} << 0 << "<none>" << R"(["A",2])";
    }
    void loadingTheList()
    {
        QFETCH(QString, list);
        QFETCH(QString, active);
        QFETCH(QString, index);
        QFETCH(QStringList, keys);
        QFETCH(int, expectedActive);
        QFETCH(QString, activeAfter);
        QFETCH(QString, listAfter);
        ModelRig rig;
        if (list != QLatin1String("<none>"))
            ModelRig::storeKey(listAccount, list);
        if (active != QLatin1String("<none>"))
            ModelRig::storeKey(activeAccount, active);
        // The index lives in the settings text as a key=value line.
        if (!index.isEmpty())
            rig.settings.writeText(QStringLiteral("elevenLabsActive=") + index);
        const QString before = rig.settings.readText();
        AppModel &model = rig.make();
        QCOMPARE(model.keys().elevenLabsKeys(), (ElevenLabsKeys {keys, expectedActive}));
        QCOMPARE(ModelRig::storedKey(activeAccount).value_or("<none>"), activeAfter);
        QCOMPARE(ModelRig::storedKey(listAccount).value_or("<none>"), listAfter);
        // A recognition key counts as present exactly when an active copy remains after loading.
        QCOMPARE(model.keys().hasElevenLabsKey(), activeAfter != QLatin1String("<none>"));
        // Loading never writes the index.
        QCOMPARE(rig.settings.readText().contains(QStringLiteral("elevenLabsActive")), !index.isEmpty());
        Q_UNUSED(before);
    }

    // The active copy is written only when it differs from the listed key.
    void loadingWritesOnlyWhatDiffers()
    {
        ModelRig rig;
        ModelRig::storeKey(listAccount, R"(["A","B"])");
        ModelRig::storeKey(activeAccount, QStringLiteral("A"));
        int writes = 0;
        // Wraps the real write so calls are counted while still storing; the real function is put
        // back at the end.
        const auto realWrite = Keychain::writeItem;
        Keychain::writeItem = [&](const QString &s, const QString &a, const QByteArray &d) {
            ++writes;
            return realWrite(s, a, d);
        };
        rig.make();
        // The list and the active copy already agree on A at index 0, so loading writes nothing.
        QCOMPARE(writes, 0);
        Keychain::writeItem = realWrite;
    }

    // Keys of up to 10 characters become one bullet per character, at least four; from 11
    // characters on, the first three and last four are kept around an ellipsis.
    void maskedKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("masked");
        QTest::newRow("4") << "abcd" << "••••";
        QTest::newRow("1") << "a" << "••••";
        QTest::newRow("7") << "abcdefg" << "•••••••";
        QTest::newRow("10") << "abcdefghij" << "••••••••••";
        QTest::newRow("11") << "abcdefghijk" << "abc…hijk";
        QTest::newRow("12") << "sk-123456789" << "sk-…6789";
    }
    void maskedKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, masked);
        ModelRig rig;
        Checks hooks(rig);
        AppModel &model = rig.make();
        // The translation key and the recognition key must be masked the same way.
        model.keys().saveKey(KeyProvider::deepSeek, key);
        QCOMPARE(model.keys().maskedKey(KeyProvider::deepSeek), std::optional<QString>(masked));
        model.keys().addElevenLabsKey(key);
        QCOMPARE(model.keys().maskedKey(KeyProvider::elevenLabs), std::optional<QString>(masked));
    }

    void translationKey()
    {
        ModelRig rig;
        Checks hooks(rig);
        AppModel &model = rig.make();
        QSignalSpy has(&model.keys(), &ServiceKeys::hasTranslationKeyChanged);
        // The key is trimmed before storing, the flag signal fires once, and the key is checked
        // and queried once.
        model.keys().saveKey(KeyProvider::deepSeek, QStringLiteral(" sk-first-key \n"));
        QCOMPARE(ModelRig::storedKey(deepSeekAccount), std::optional<QString>("sk-first-key"));
        QVERIFY(model.keys().hasDeepSeekKey() && model.keys().hasTranslationKey());
        QCOMPARE(has.count(), 1);
        QCOMPARE(hooks.checkedKeys(), QStringList {"sk-first-key"});
        QCOMPARE(hooks.balanceKeys(), QStringList {"sk-first-key"});

        // Replaced while the check ran: the late answer is dropped, the new one applies.
        model.keys().saveKey(KeyProvider::deepSeek, QStringLiteral("sk-second-key"));
        // The answer for the replaced key is ignored, so the status stays checking until the
        // second key's answer comes.
        hooks.checks[0].done(KeyStatus::invalid());
        QCOMPARE(model.keys().keyStatus(KeyProvider::deepSeek), KeyStatus::checking());
        hooks.checks[1].done(KeyStatus::ok());
        QCOMPARE(model.keys().keyStatus(KeyProvider::deepSeek), KeyStatus::ok());
        hooks.balances[1].done(BalanceInfo::money(QStringLiteral("¥3")));
        QCOMPARE(model.keys().balances().value(KeyProvider::deepSeek), BalanceInfo::money(QStringLiteral("¥3")));
        // A late answer for the key that was replaced changes nothing.
        hooks.balances[0].done(std::nullopt);
        QCOMPARE(model.keys().balances().value(KeyProvider::deepSeek), BalanceInfo::money(QStringLiteral("¥3")));
        // A replacing key whose query has no answer (say, refused) shows no balance, not the
        // one of the key it replaced.
        model.keys().saveKey(KeyProvider::deepSeek, QStringLiteral("sk-third-key"));
        QCOMPARE(hooks.balanceKeys().last(), QStringLiteral("sk-third-key"));
        hooks.balances.last().done(std::nullopt);
        // The balance entry is removed, not left showing the replaced key's figure.
        QVERIFY(!model.keys().balances().contains(KeyProvider::deepSeek));

        // An empty row clears the key, its status and its balance.
        model.keys().saveKey(KeyProvider::deepSeek, QStringLiteral("   "));
        QCOMPARE(ModelRig::storedKey(deepSeekAccount), std::nullopt);
        QVERIFY(!model.keys().hasDeepSeekKey() && !model.keys().hasTranslationKey());
        QVERIFY(!model.keys().keyStatus().contains(KeyProvider::deepSeek));
        QVERIFY(!model.keys().balances().contains(KeyProvider::deepSeek));
    }

    // The application's model reads its keys on request and waits for nobody: until the keyring
    // answers it knows no keys, and when it does the flags and the list follow, also where the
    // keyring cannot answer (then as a keyring without keys).
    void keysReadOnRequest_data()
    {
        // Columns: whether keys are stored beforehand, and whether the keyring gives an answer at
        // all.
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("answers");
        QTest::newRow("keys stored") << true << true;
        QTest::newRow("no keys") << false << true;
        QTest::newRow("keyring cannot answer") << true << false;
    }
    void keysReadOnRequest()
    {
        QFETCH(bool, stored);
        QFETCH(bool, answers);
        // As at a launch: the keys are in the keyring, stored there through the keychain by an
        // earlier run (this process), and the process that reads them has not cached them yet.
        if (!FreshProcess::isChild()) {
            ModelRig earlierRun;
            if (stored) {
                ModelRig::storeKey(listAccount, R"(["el-a","el-b"])");
                ModelRig::storeKey(activeAccount, QStringLiteral("el-a"));
                ModelRig::storeKey(deepSeekAccount, QStringLiteral("sk-key"));
            }
            return FreshProcess::run(*this);
        }
        ModelRig rig(ModelRig::Keyring::asLeft);
        Checks hooks(rig);
        auto gate = std::make_shared<QSemaphore>();
        const auto realRead = Keychain::readItem;
        // The guard puts the real reader back and calls userActedOnKeys on every exit, including a
        // failed check.
        const auto readerBack = qScopeGuard([realRead] {
            Keychain::readItem = realRead;
            Keychain::userActedOnKeys(); // a keyring that could not answer may be asked again
        });
        // The keyring's first answer is slow: it comes when the test lets it. A model that waited
        // for it would wait for as long as the keyring may take to prompt; the keyring answers
        // after a while anyway, so that such a model fails the test instead of hanging it.
        auto heldUp = std::make_shared<std::atomic_bool>(false);
        // Each read waits up to 5 seconds for a permit and records a hold-up on timeout. It then
        // releases a permit, so once the gate opens later reads pass at once. When answers is
        // false it returns an empty reading.
        Keychain::readItem = [gate, answers, realRead, heldUp](const QString &service, const QString &account) {
            if (!gate->tryAcquire(1, 5000))
                heldUp->store(true);
            gate->release();
            return answers ? realRead(service, account) : SecretStore::Reading {};
        };

        // Built with onRequest, the model reads nothing until readStoredKeys is called.
        AppModel &model = rig.make(AppModel::KeyReading::onRequest);
        QSignalSpy known(&model.keys(), &ServiceKeys::keysKnownChanged);
        QSignalSpy recognition(&model.keys(), &ServiceKeys::hasElevenLabsKeyChanged);
        QVERIFY(!model.keys().keysKnown());
        model.keys().readStoredKeys();
        // A read made on the calling thread would block for the full 5-second timeout and set
        // heldUp.
        QVERIFY2(!heldUp->load(), "readStoredKeys() waited for the keyring's answer");
        // Returned with the keyring still held: nothing waited for it.
        QVERIFY(!model.keys().keysKnown());
        QVERIFY(!model.keys().hasElevenLabsKey() && !model.keys().hasDeepSeekKey() && !model.keys().hasTranslationKey());
        QVERIFY(model.keys().elevenLabsKeys().keys.isEmpty());
        // The translation key's read is still pending when the call returns.
        QVERIFY(Keychain::waiting(deepSeekAccount));

        // Opens the gate for the first read; each read returns its permit, so the remaining reads
        // do not wait.
        gate->release();
        // keysKnown becomes true and signals once, even when the keyring gave no answer, and the
        // recognition flag signal fires as well.
        QTRY_VERIFY(model.keys().keysKnown());
        QCOMPARE(known.count(), 1);
        QVERIFY(!recognition.isEmpty());
        const bool has = stored && answers;
        QCOMPARE(model.keys().hasElevenLabsKey(), has);
        QCOMPARE(model.keys().hasDeepSeekKey(), has);
        QCOMPARE(model.keys().hasTranslationKey(), has);
        QCOMPARE(model.keys().elevenLabsKeys(),
                 has ? (ElevenLabsKeys {{"el-a", "el-b"}, 0}) : ElevenLabsKeys {});
        // Asked again later, the keys come from the cache at once.
        if (answers) {
            model.keys().readStoredKeys();
            QVERIFY(model.keys().keysKnown());
            QCOMPARE(model.keys().hasElevenLabsKey(), has);
        }
    }

    void checkSavedKeysOncePerProvider()
    {
        ModelRig rig;
        ModelRig::storeKey(activeAccount, QStringLiteral("el-key"));
        ModelRig::storeKey(deepSeekAccount, QStringLiteral("ds-key"));
        Checks hooks(rig);
        AppModel &model = rig.make();
        QVERIFY(model.keys().hasElevenLabsKey() && model.keys().hasDeepSeekKey());
        model.keys().checkSavedKeys();
        // The recognition key is checked before the translation key, with one balance query for
        // each.
        QCOMPARE(hooks.checkedKeys(), (QStringList {"el-key", "ds-key"}));
        QCOMPARE(hooks.checks[0].provider, KeyProvider::elevenLabs);
        QCOMPARE(hooks.balanceKeys(), (QStringList {"el-key", "ds-key"}));
        hooks.checks[0].done(KeyStatus::invalid());
        hooks.checks[1].done(KeyStatus::unreachable(QStringLiteral("网络不通")));
        QCOMPARE(model.keys().keyStatus(KeyProvider::elevenLabs), KeyStatus::invalid());
        hooks.balances[1].done(std::nullopt);
        QVERIFY(!model.keys().balances().contains(KeyProvider::deepSeek));

        // Opening the settings again refreshes the figures but checks no key twice.
        model.keys().checkSavedKeys();
        QCOMPARE(hooks.checks.size(), 2);
        // Indices 2 and 3 are this refresh's queries; the check count is unchanged because both
        // keys already have a status.
        QCOMPARE(hooks.balances.size(), 4);

        // Without a stored translation key its figure goes at once.
        hooks.balances[3].done(BalanceInfo::money("¥1"));
        // An empty string stored for the account stands for a removed translation key.
        ModelRig::storeKey(deepSeekAccount, QString());
        model.keys().checkSavedKeys();
        QVERIFY(!model.keys().balances().contains(KeyProvider::deepSeek));
    }

    // A keyring that refuses a write: the row says so, no check or figure hides it, and what
    // the model shows is what the keyring holds.
    void refusedKeyringWrite()
    {
        ModelRig rig;
        Checks hooks(rig);
        AppModel &model = rig.make();
        const auto realWrite = Keychain::writeItem;
        // Every keyring write now fails.
        Keychain::writeItem = [](const QString &, const QString &, const QByteArray &) { return false; };
        const KeyStatus refused =
            KeyStatus::problem(QStringLiteral("没能存进密钥环，请确认密钥环已解锁后再保存"));

        model.keys().addElevenLabsKey(QStringLiteral("el-key-12345"));
        // The row shows the refusal instead of a check, and the key neither counts as present nor
        // gets a mask.
        QCOMPARE(model.keys().keyStatus(KeyProvider::elevenLabs), refused);
        QVERIFY(hooks.checks.isEmpty());
        QVERIFY(hooks.balances.isEmpty());
        QVERIFY(!model.keys().hasElevenLabsKey());
        QCOMPARE(model.keys().maskedKey(KeyProvider::elevenLabs), std::nullopt);

        model.keys().saveKey(KeyProvider::deepSeek, QStringLiteral("sk-key-12345"));
        QCOMPARE(model.keys().keyStatus(KeyProvider::deepSeek), refused);
        QVERIFY(hooks.checks.isEmpty());
        QVERIFY(!model.keys().hasDeepSeekKey());
        Keychain::writeItem = realWrite;
    }

    void failoverWhoseStoreFails()
    {
        ModelRig rig;
        Checks hooks(rig);
        AppModel &model = rig.make();
        model.keys().addElevenLabsKey(QStringLiteral("A"));
        model.keys().addElevenLabsKey(QStringLiteral("B"));
        hooks.checks.clear();
        const auto realWrite = Keychain::writeItem;
        Keychain::writeItem = [](const QString &, const QString &, const QByteArray &) { return false; };
        // Switching needs the new active copy stored; when that fails it returns false, A stays
        // stored, nothing is checked and the status becomes a problem.
        QVERIFY(!model.keys().switchElevenLabsKey(StopReason::Kind::quotaUsedUp));
        Keychain::writeItem = realWrite;
        QCOMPARE(ModelRig::storedKey(activeAccount), std::optional<QString>("A"));
        QVERIFY(hooks.checks.isEmpty());
        QCOMPARE(model.keys().keyStatus(KeyProvider::elevenLabs).kind, KeyStatus::Kind::problem);
    }

    // The real checks behind the hooks, against the account endpoints' stand-in.
    void realChecksThroughTheHooks()
    {
        ModelRig rig;
        FakeAccountServer accounts;
        QVERIFY(accounts.listen());
        accounts.expectedKey = "sk-real-check";
        rig.platform.endpoints.deepSeek = accounts.baseUrl();
        rig.platform.endpoints.elevenLabs = accounts.baseUrl();
        // Puts the real key checks and balance queries behind the hooks, aimed at the fake account
        // server.
        rig.useRealKeyChecks();
        // Scripted answers: 402 from the translation models endpoint becomes a problem status, and
        // its balance endpoint reports 1.50 CNY. A 403 missing_permissions from the recognition
        // models endpoint still counts as ok, and a 401 from the subscription endpoint leaves the
        // quota unavailable.
        accounts.script("/models", {402, "{}", false});
        accounts.script("/user/balance",
                        {200, R"({"balance_infos":[{"currency":"CNY","total_balance":"1.50"}]})", false});
        accounts.script("/v1/models", {403, R"({"detail":{"status":"missing_permissions"}})", false});
        accounts.script("/v1/user/subscription", {401, "{}", false});
        AppModel &model = rig.make();

        model.keys().saveKey(KeyProvider::deepSeek, QStringLiteral("sk-real-check"));
        model.keys().addElevenLabsKey(QStringLiteral("sk-real-check"));
        QTRY_COMPARE_WITH_TIMEOUT(model.keys().keyStatus(KeyProvider::deepSeek),
                                  KeyStatus::problem(QStringLiteral("账户余额不足，请先充值")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(model.keys().keyStatus(KeyProvider::elevenLabs), KeyStatus::ok(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(model.keys().balances().value(KeyProvider::deepSeek).text(),
                                  QStringLiteral("余额：¥1.50"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(model.keys().elevenLabsQuotas().contains(QStringLiteral("sk-real-check")), 20000);
        QCOMPARE(model.keys().elevenLabsQuotas().value(QStringLiteral("sk-real-check")).kind,
                 BalanceInfo::Kind::unavailable);
        // Each of the four requests must carry the key in the expected header.
        for (const FakeAccountServer::Request &request : accounts.requests())
            QVERIFY2(request.keyHeaderRight, request.path.constData());
        QCOMPARE(accounts.requests().size(), 4);
    }

    void answersAfterTheModelIsGone()
    {
        ModelRig rig;
        Checks hooks(rig);
        // The added key starts one check and one quota query, whose callbacks the test keeps.
        rig.make().keys().addElevenLabsKey(QStringLiteral("A"));
        rig.destroyModel();
        // Answers arrive after destroyModel; the test only requires that delivering them does not
        // crash.
        hooks.checks.first().done(KeyStatus::ok());
        hooks.balances.first().done(quota(1));
    }
};

DODEDAROV_TEST(AppModelKeysTest)
#include "AppModelKeysTest.moc"
