#include "TestMain.h"

#include "fakes/ModelRig.h"
#include "platform/Keychain.h"

#include <QJsonObject>
#include <QTest>

namespace {

using OptionalText = AppModel::OptionalText;

const QString keyOne = QStringLiteral("key-one-aaaaaaa");
const QString keyTwo = QStringLiteral("key-two-bbbbbbb");
const QString failedFive = QStringLiteral("连接 ElevenLabs 连续失败，已暂停。");

QString retrying(int failures)
{
    return QStringLiteral("连不上 ElevenLabs，正在重试（%1/5）").arg(failures);
}

// The next voice opens a connection; the service answers it with `answer` before any session
// starts (an empty answer: the service refused the handshake, there is nothing to say).
bool answerNextConnection(ModelRig &rig, const QJsonObject &answer)
{
    const int raw = rig.scribe.rawConnections();
    const qsizetype sockets = rig.scribe.connections().size();
    const bool connected = QTest::qWaitFor([&] {
        if (rig.scribe.rawConnections() > raw)
            return true;
        rig.connectEngineNow();
        return false;
    }, 20000);
    if (!connected || answer.isEmpty())
        return connected;
    if (!QTest::qWaitFor([&] { return rig.scribe.connections().size() > sockets && rig.scribe.last().socket; },
                         20000))
        return false;
    rig.scribe.send(answer);
    return true;
}

} // namespace

// Whether a stop of recognition moves the meeting on to the next recognition key, for each way
// the service can end a connection: only a key the service refused or whose quota is used up
// is left behind; whatever the stop's text says, any other stop leaves the keys as they are.
class ServiceKeysFailoverTest final : public QObject {
    Q_OBJECT

private slots:
    void stopsThroughTheService_data()
    {
        QTest::addColumn<QJsonObject>("answer"); // what the service says on each connection
        QTest::addColumn<int>("refusal");        // instead, the status refusing the handshake
        QTest::addColumn<bool>("switches");
        QTest::addColumn<QString>("shown"); // the switch's trouble line, else the stop's notice
        const QJsonObject none;
        const QString toQuota = QStringLiteral("上一个 ElevenLabs 密钥额度用完了，已换用第 2 个");
        const QString toInvalid = QStringLiteral("上一个 ElevenLabs 密钥无效，已换用第 2 个");
        QTest::newRow("quota used up")
            << QJsonObject {{QStringLiteral("message_type"), QStringLiteral("quota_exceeded")}} << 0 << true << toQuota;
        QTest::newRow("key refused")
            << FakeScribeServer::error(QStringLiteral("auth_error"), QStringLiteral("Invalid API key")) << 0 << true
            << toInvalid;
        QTest::newRow("key refused at the handshake, 401") << none << 401 << true << toInvalid;
        QTest::newRow("key refused at the handshake, 403") << none << 403 << true << toInvalid;
        QTest::newRow("terms not accepted")
            << QJsonObject {{QStringLiteral("message_type"), QStringLiteral("unaccepted_terms")}} << 0 << false
            << QStringLiteral("需要先在 ElevenLabs 网站上接受服务条款。");
        // Errors of any other type end the connection; the fifth in a row stops listening with
        // the service's own words in the notice, which may read like a refusal of the key.
        const QList<std::pair<QString, QString>> otherErrors {
            {QStringLiteral("rate_limited"), QStringLiteral("本分钟的额度已满")},
            {QStringLiteral("session_error"), QStringLiteral("会话密钥无效")},
            {QStringLiteral("upstream_error"), QStringLiteral("上游拒绝了连接（HTTP 401）")},
        };
        for (const auto &[type, error] : otherErrors)
            QTest::newRow(qPrintable(QStringLiteral("another error: ") + type))
                << FakeScribeServer::error(type, error) << 0 << false
                << failedFive + QStringLiteral("（") + type + QStringLiteral("：") + error + QStringLiteral("）");
    }
    void stopsThroughTheService()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(int, refusal);
        QFETCH(bool, switches);
        QFETCH(QString, shown);
        ModelRig rig;
        ModelRig::storeKey(Keychain::elevenLabsListAccount, QStringLiteral("[\"%1\",\"%2\"]").arg(keyOne, keyTwo));
        ModelRig::storeKey(Keychain::elevenLabsAccount, keyOne);
        // With a translation key a switch listens again at once, on the next key.
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-rig"));
        rig.scribe.expectedKey = keyOne.toUtf8();
        rig.scribe.startSession = false;
        if (refusal)
            rig.scribe.mode = refusal == 401 ? FakeScribeServer::Mode::refuse401 : FakeScribeServer::Mode::refuse403;
        AppModel &model = rig.make();
        QVERIFY(rig.startEngine());

        const auto stopHandled = [&] { return model.notice() || model.keys().elevenLabsKeys().active != 0; };
        for (int attempt = 1; attempt <= Engine::maxFailedConnects && !stopHandled(); ++attempt) {
            QVERIFY(answerNextConnection(rig, answer));
            QTRY_VERIFY_WITH_TIMEOUT(stopHandled() || model.recognitionTrouble() == OptionalText(retrying(attempt)),
                                     20000);
            rig.now += Engine::reconnectDelay; // past the pause after a failed connection
        }
        QVERIFY(stopHandled());

        if (!switches) {
            QCOMPARE(model.keys().elevenLabsKeys().active, 0);
            QVERIFY(model.keys().exhaustedElevenLabs().isEmpty());
            QCOMPARE(ModelRig::storedKey(Keychain::elevenLabsAccount), std::optional<QString>(keyOne));
            QCOMPARE(model.notice(), OptionalText(shown));
            QCOMPARE(model.recognitionTrouble(), OptionalText());
            QVERIFY(!model.running());
            return;
        }
        QCOMPARE(model.keys().elevenLabsKeys().active, 1);
        QCOMPARE(ModelRig::storedKey(Keychain::elevenLabsAccount), std::optional<QString>(keyTwo));
        QCOMPARE(model.recognitionTrouble(), OptionalText(shown));
        QCOMPARE(model.notice(), OptionalText());
        QVERIFY(model.running());
        // Listening goes on with the next key.
        rig.scribe.mode = FakeScribeServer::Mode::accept;
        rig.scribe.expectedKey = keyTwo.toUtf8();
        rig.scribe.startSession = true;
        const qsizetype sockets = rig.scribe.connections().size();
        QVERIFY(answerNextConnection(rig, {}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.scribe.connections().size() > sockets, 20000);
        QCOMPARE(rig.scribe.connections().at(sockets).apiKey, keyTwo.toUtf8());
    }
};

DODEDAROV_TEST(ServiceKeysFailoverTest)
#include "ServiceKeysFailoverTest.moc"
