/*
 * Drives KeyCheck::check and KeyCheck::balance against a FakeAccountServer on loopback. init
 * points both services' endpoints at that server, and cleanup deletes it. Each data row scripts
 * one answer (status, body and a stall flag) for the path its provider uses. It then runs the call
 * through a helper that waits for the callback, and compares the outcome, rendered as a string,
 * with the expected text. The checks also confirm how the request went out: one request, the
 * method and path, and the key in its header. Separate cases cover a TLS server offering HTTP/2, a
 * stalled answer under a short timeout, a closed port, and a body cut by the size limit inside a
 * UTF-8 character.
 */
#include "TestMain.h"

#include "fakes/FakeAccountServer.h"
#include "fakes/TlsServiceServer.h"
#include "accounts/KeyCheck.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

// Registers KeyProvider with QMetaType so it can serve as a QTest data column and a QFETCH target.
Q_DECLARE_METATYPE(KeyProvider)

namespace {

// Flattens a KeyStatus into one comparable string: the kind's name, plus its message after a colon
// for problem and unreachable. A data row can then state kind and text in a single expected
// column.
QString statusName(const KeyStatus &s)
{
    switch (s.kind) {
    case KeyStatus::Kind::problem: return QStringLiteral("problem:") + s.message;
    case KeyStatus::Kind::unreachable: return QStringLiteral("unreachable:") + s.message;
    case KeyStatus::Kind::unknown: return QStringLiteral("unknown");
    case KeyStatus::Kind::checking: return QStringLiteral("checking");
    case KeyStatus::Kind::ok: return QStringLiteral("ok");
    case KeyStatus::Kind::invalid: return QStringLiteral("invalid");
    }
    // Reached only for a kind value outside the listed enumerators. The empty string matches none
    // of the expected texts in the rows.
    return {};
}

} // namespace

// The key checks and balance queries against a loopback stand-in of both services' account
// endpoints: the paths and key headers sent, and what each scripted answer becomes.
class KeyCheckTest final : public QObject {
    Q_OBJECT

    FakeAccountServer *m_server = nullptr;
    Endpoints m_endpoints; // both services on the test's fake

    // Runs one check and waits up to 20 seconds for its callback. It returns nullopt if the
    // callback never came or came more than once, so a caller's QVERIFY(result) also catches a
    // duplicate answer.
    std::optional<KeyStatus> runCheck(KeyProvider provider, const QString &key = "test-key")
    {
        std::optional<KeyStatus> result;
        int calls = 0;
        KeyCheck::check(m_endpoints, provider, key, [&](const KeyStatus &status) {
            result = status;
            ++calls;
        });
        // QTRY_VERIFY_WITH_TIMEOUT returns from its enclosing function on failure, and this
        // function returns an optional. So the macro runs inside a void lambda; a timeout records
        // the failure and leaves calls at zero.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 20000); }();
        // One more event pass lets pending events, such as a second callback, be delivered before
        // calls is checked.
        QCoreApplication::processEvents();
        if (calls != 1)
            return std::nullopt;
        return result;
    }

    // The outer optional is set only when the callback fires, so it separates "no answer within 20
    // seconds" from the inner nullopt, which is the callback reporting no balance.
    std::optional<std::optional<BalanceInfo>> runBalance(KeyProvider provider)
    {
        std::optional<std::optional<BalanceInfo>> result;
        KeyCheck::balance(m_endpoints, provider, QStringLiteral("test-key"),
                          [&](const std::optional<BalanceInfo> &info) { result = info; });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000); }();
        return result;
    }

private slots:
    void init()
    {
        m_server = new FakeAccountServer(this);
        QVERIFY(m_server->listen());
        // Both providers share one fake. The path each provider requests is what tells them apart
        // on the server.
        m_endpoints = Endpoints{.elevenLabs = m_server->baseUrl(), .deepSeek = m_server->baseUrl()};
    }
    void cleanup()
    {
        delete m_server;
        m_server = nullptr;
    }

    // A default-constructed Endpoints holds the production base URLs; init replaces them for every
    // other test.
    void productionAddresses()
    {
        const Endpoints product;
        QCOMPARE(product.elevenLabs, QUrl(QStringLiteral("https://api.elevenlabs.io")));
        QCOMPARE(product.deepSeek, QUrl(QStringLiteral("https://api.deepseek.com")));
    }

    // Rows pin down the per-provider mapping. For example, a 403 whose body mentions a permission
    // is ok for ElevenLabs but invalid for DeepSeek, and a 429 counts as ok.
    void answers_data()
    {
        QTest::addColumn<KeyProvider>("provider");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const auto el = KeyProvider::elevenLabs;
        const auto ds = KeyProvider::deepSeek;
        QTest::newRow("el 200") << el << 200 << QByteArray("{}") << "ok";
        QTest::newRow("ds 200") << ds << 200 << QByteArray("{}") << "ok";
        QTest::newRow("el 401") << el << 401 << QByteArray("{\"detail\":\"bad key\"}") << "invalid";
        QTest::newRow("ds 401") << ds << 401 << QByteArray("{}") << "invalid";
        QTest::newRow("el 403 permission")
            << el << 403 << QByteArray("{\"detail\":{\"status\":\"missing_Permission\"}}") << "ok";
        QTest::newRow("ds 403 permission")
            << ds << 403 << QByteArray("{\"detail\":\"missing permission\"}") << "invalid";
        // A 402 gives a problem carrying a fixed message, whatever the body.
        QTest::newRow("402") << ds << 402 << QByteArray("{}") << "problem:账户余额不足，请先充值";
        QTest::newRow("429") << el << 429 << QByteArray("{}") << "ok";
        // A 500 gives unreachable, with the status code in its message.
        QTest::newRow("500") << ds << 500 << QByteArray("{}") << "unreachable:HTTP 500";
        // "permission" early, then Chinese text cut by the 2,000-byte limit inside a character:
        // after the 27-byte prefix, three-byte characters end 2,001 bytes in.
        QByteArray cut = "{\"detail\":\"needs permission";
        // Guards the arithmetic in the comment above: 27 + 3 × 658 = 2,001, so the loop stops at
        // 2,001 bytes before the two closing bytes are added.
        QCOMPARE(cut.size(), 27);
        while (cut.size() < 1999)
            cut += "中";
        cut += "\"}";
        // Proves that the limit really falls inside a character: decoding the first bodyLimit
        // bytes ends in a replacement character. The row then shows the permission text is still
        // found and the answer is ok.
        QVERIFY(QString::fromUtf8(cut.left(qsizetype(KeyCheck::bodyLimit))).endsWith(QChar::ReplacementCharacter));
        QTest::newRow("403 cut inside a character") << el << 403 << cut << "ok";
    }
    void answers()
    {
        QFETCH(KeyProvider, provider);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // ElevenLabs is checked at /v1/models and DeepSeek at /models. The request count and path
        // checks below catch a request sent anywhere else.
        const QByteArray path = provider == KeyProvider::elevenLabs ? "/v1/models" : "/models";
        // The third field is false, so the answer comes at once; stallTimesOut sets it to true.
        m_server->script(path, {status, body, false});
        const std::optional<KeyStatus> result = runCheck(provider);
        QVERIFY(result);
        QCOMPARE(statusName(*result), expected);
        QCOMPARE(m_server->requests().size(), 1);
        const FakeAccountServer::Request &request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, path);
        // keyHeaderRight is the fake's verdict on the key header the request carried.
        QVERIFY(request.keyHeaderRight);
    }

    // Both services offer HTTP/2; Qt's HTTP/2 writer would hold each request for the server's
    // delayed ACK, so the checks stay on HTTP/1.1.
    void staysOnHttp1WhereHttp2IsOffered_data()
    {
        QTest::addColumn<KeyProvider>("provider");
        QTest::newRow("ElevenLabs") << KeyProvider::elevenLabs;
        QTest::newRow("DeepSeek") << KeyProvider::deepSeek;
    }
    void staysOnHttp1WhereHttp2IsOffered()
    {
        QFETCH(KeyProvider, provider);
        // Makes the client accept the TLS server's certificate before any connection is made.
        TlsServiceServer::trustCertificate();
        TlsServiceServer server;
        server.answer = {200, "application/json", "{}", false};
        QVERIFY(server.listen(true));
        m_endpoints = Endpoints{.elevenLabs = server.baseUrl(), .deepSeek = server.baseUrl()};
        const std::optional<KeyStatus> result = runCheck(provider);
        // The server must have seen http/1.1 as the only negotiated protocol, with no HTTP/2.
        QCOMPARE(server.protocols, QList<QByteArray>({QByteArray(QSslConfiguration::NextProtocolHttp1_1)}));
        QVERIFY(result);
        QCOMPARE(statusName(*result), QStringLiteral("ok"));
    }

    // Calls KeyStatus::from directly. "permission" is 10 bytes and 10 + 3 × 664 = 2,002, so the
    // first 2,000 bytes end with the first byte of a character. fromUtf8 turns that byte into a
    // replacement character instead of failing, and the 403 still reads as ok for ElevenLabs.
    void cutBodyDecodesLeniently()
    {
        // Byte 2,000 falls in the middle of a three-byte character.
        QByteArray body = "permission";
        while (body.size() < 2001)
            body += "中";
        QVERIFY(body.size() >= 2001);
        const QString decoded = QString::fromUtf8(body.left(KeyCheck::bodyLimit));
        QVERIFY(decoded.startsWith(QStringLiteral("permission")));
        QCOMPARE(KeyStatus::from(KeyProvider::elevenLabs, 403, decoded), KeyStatus::ok());
    }

    void stallTimesOut()
    {
        // A 0.3-second timeout against a stalling answer ends well inside runCheck's 20-second
        // wait. It yields unreachable with the same message as a refused connection.
        m_endpoints.keyCheckTimeout = 0.3;
        m_server->script("/models", {200, "{}", true});
        const std::optional<KeyStatus> result = runCheck(KeyProvider::deepSeek);
        QVERIFY(result);
        QCOMPARE(statusName(*result), QStringLiteral("unreachable:网络不通"));
    }

    void closedPort()
    {
        // Listening on port 0 gets a free port from the system. Closing the listener leaves a port
        // that nothing listens on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        m_endpoints.elevenLabs = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        const std::optional<KeyStatus> result = runCheck(KeyProvider::elevenLabs);
        QVERIFY(result);
        QCOMPARE(statusName(*result), QStringLiteral("unreachable:网络不通"));
    }

    // The expected text is BalanceInfo::text(), or "-" when the callback delivers nullopt.
    void balances_data()
    {
        QTest::addColumn<KeyProvider>("provider");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // "-" for none
        const auto el = KeyProvider::elevenLabs;
        const auto ds = KeyProvider::deepSeek;
        // The 8,500 left is character_limit minus character_count (10,000 − 1,500), printed with
        // thousands separators and the tier in brackets.
        QTest::newRow("quota") << el << 200
                               << QByteArray(R"({"character_count":1500,"character_limit":10000,"tier":"free"})")
                               << "剩 8,500 / 共 10,000 积分（free）";
        QTest::newRow("quota malformed") << el << 200 << QByteArray("{\"character_count\":") << "-";
        // A count given as a string is rejected, not converted, so no balance is reported.
        QTest::newRow("quota not integers")
            << el << 200 << QByteArray(R"({"character_count":"1","character_limit":2})") << "-";
        // A 401 on the quota still yields a BalanceInfo, whose text is a fixed explanation.
        // DeepSeek's 401 below yields none.
        QTest::newRow("quota 401") << el << 401 << QByteArray("{}")
                                   << "这个密钥没有读取额度的权限（在 ElevenLabs 后台给它加上读取用户信息的权限就能显示）";
        QTest::newRow("quota 500") << el << 500 << QByteArray("{}") << "-";
        // total_balance is accepted as a string or a number. Currencies appear in array order,
        // with two decimals.
        QTest::newRow("balance")
            << ds << 200
            << QByteArray(R"({"balance_infos":[{"currency":"CNY","total_balance":"110.00"},{"currency":"USD","total_balance":5}]})")
            << "余额：¥110.00，$5.00";
        // A top-level array is not the expected object, so no balance is reported.
        QTest::newRow("balance malformed") << ds << 200 << QByteArray("[1]") << "-";
        QTest::newRow("balance 401") << ds << 401 << QByteArray("{}") << "-";
    }
    void balances()
    {
        QFETCH(KeyProvider, provider);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        const QByteArray path =
            provider == KeyProvider::elevenLabs ? "/v1/user/subscription" : "/user/balance";
        m_server->script(path, {status, body, false});
        const auto result = runBalance(provider);
        QVERIFY(result);
        QCOMPARE(*result ? (*result)->text() : QStringLiteral("-"), expected);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().path, path);
        QVERIFY(m_server->requests().first().keyHeaderRight);
    }

    // The key travels in its header only: a wrong one is refused by the fake, and no status
    // text ever carries it.
    void keyStaysInItsHeader()
    {
        // With this expected key, keyHeaderRight holds only if exactly this key arrived in the
        // header.
        m_server->expectedKey = "sk-secret-1234567";
        // A 500 carries a message in its status text, the place a leaked key could show up.
        m_server->script("/models", {500, "{}", false});
        const std::optional<KeyStatus> result = runCheck(KeyProvider::deepSeek, "sk-secret-1234567");
        QVERIFY(result);
        QVERIFY(!result->text().contains(QStringLiteral("sk-secret")));
        QVERIFY(m_server->requests().first().keyHeaderRight);
        // The key must not appear in the request path either.
        QVERIFY(!m_server->requests().first().path.contains("secret"));
    }
};

DODEDAROV_TEST(KeyCheckTest)
#include "KeyCheckTest.moc"
