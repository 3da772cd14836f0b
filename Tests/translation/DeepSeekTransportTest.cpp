// The streaming transport against the loopback chat-completions fake: streamed answers in every
// shape the service sends, HTTP failures, the learning of refused parameters, network errors,
// time-outs and cancellation, and the key staying out of every message and hook.
#include "TestMain.h"

#include "fakes/FakeDeepSeekServer.h"
#include "fakes/TlsServiceServer.h"
#include "platform/Keychain.h"
#include "translation/DeepSeek.h"
#include "translation/DeepSeekTransport.h"
#include "translation/TranslationRouting.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTcpServer>

using Outcome = DeepSeekTransport::Outcome;
using Script = FakeDeepSeekServer::Script;

Q_DECLARE_METATYPE(FakeDeepSeekServer::Script)

namespace {

// The learned-parameter sets are keyed by this service/model string; the body built by
// DeepSeek::body names the model deepseek-flash, and the tests expect exactly this one entry after
// a refusal.
const QString route = QStringLiteral("deepSeek/deepseek-flash");
// Starts with "sk-" like the stored key below, so the log scan in cleanup() would catch either key
// if any message printed it.
const QString passedKey = QStringLiteral("sk-passed-0123456789abcdef");

// Every message Qt prints while a test runs, so the key can be looked for in the log too.
QStringList loggedMessages;
// Saved when init() installs recordMessage, so that messages still reach the earlier handler and
// cleanup() can put it back.
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    loggedMessages << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

// Everything one call hands back: the pieces in arrival order, the single outcome, and how many
// times the finish callback ran, which must stay at one.
struct Run {
    QStringList deltas;
    std::optional<Outcome> outcome;
    int finishCalls = 0;
};

} // namespace

class DeepSeekTransportTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void streamsPiecesAndSendsTheRequest();
    void streamShapes_data();
    void streamShapes();
    void httpFailures_data();
    void httpFailures();
    void learnsRefusedParameters();
    void learnedFormAppliesToLaterCalls();
    void storedKeyWinsOverPassedKey();
    void emptyKeySendsBearerAlone();
    void networkErrorAfterText();
    void connectionRefused();
    void slowFirstByteTimesOut();
    void timeOutCountsIdleTimeOnly();
    void callsKeepTheirOwnEndpoints();
    void cancellation_data();
    void cancellation();
    void callbacksReleasedAtTheEnd_data();
    void callbacksReleasedAtTheEnd();
    void successClearsFailureCount();
    void cutStreamIsNeverAnAnswer_data();
    void cutStreamIsNeverAnAnswer();
    void staysOnHttp1WhereHttp2IsOffered_data();
    void staysOnHttp1WhereHttp2IsOffered();

private:
    // Starts one streaming call and blocks until it reports an outcome; the default body is the
    // plain "Hello" request and the default key is passedKey.
    Run call(const QByteArray &body = DeepSeek::body("Hello", {}, {}, {}, false),
             const QString &key = passedKey);
    // Fails if the key appears in the outcome's failure message, its error text or any message
    // passed to the listener's result hook.
    void checkKeyAbsent(const QString &key, const Run &run);

    // Replaced in every init(), so no queued script or recorded request carries over between
    // tests.
    std::unique_ptr<FakeDeepSeekServer> m_server;
    Endpoints m_endpoints; // the fake, or a test's own service
    // One entry per result report: nullopt for a success, the user-facing message for a failure.
    QList<std::optional<QString>> m_results;
    // Each entry holds prompt, completion and cached token counts, in that order.
    QList<QList<int>> m_usages;
    // Bumped by the listener's request hook once per HTTP request sent, including the retries that
    // learning triggers.
    int m_requests = 0;
    // What the calls report besides their text, handed to every call.
    DeepSeekTransport::Listener m_listener;
};

void DeepSeekTransportTest::initTestCase()
{
    // Calls read the stored key first; start from a keyring without one.
    QVERIFY(Keychain::set(QString(), Keychain::deepSeekAccount));
}

// Gives each test a fresh fake server, empty learned state, a reset router and new listener hooks
// before any call starts.
void DeepSeekTransportTest::init()
{
    m_server = std::make_unique<FakeDeepSeekServer>();
    QVERIFY(m_server->listen());
    m_endpoints = Endpoints{.deepSeek = m_server->baseUrl()};
    // The learned sets are static and outlive a call; clearing them keeps one test's refusals from
    // shaping the first request of the next.
    DeepSeekTransport::noUsageOption.clear();
    DeepSeekTransport::compatModels.clear();
    // Resets the shared failure count and backup deadline that calls update.
    TranslationRouting::router = ServiceRouter{};
    m_results.clear();
    m_usages.clear();
    m_requests = 0;
    // Success reports nullopt and failure reports a message; the cancellation test expects no
    // report at all.
    m_listener.result = [this](TranslationService service, const std::optional<QString> &message) {
        QCOMPARE(service, TranslationService::deepSeek);
        m_results.append(message);
    };
    m_listener.usage = [this](int prompt, int completion, int cached) {
        m_usages.append({prompt, completion, cached});
    };
    m_listener.request = [this] { ++m_requests; };
    loggedMessages.clear();
    // Installed last, so only messages printed while the test body runs are recorded.
    previousHandler = qInstallMessageHandler(recordMessage);
}

// Restores the handler before scanning, then drops the hooks, because they capture this, and shuts
// the server down.
void DeepSeekTransportTest::cleanup()
{
    qInstallMessageHandler(previousHandler);
    // Any recorded message containing "sk-" fails the test, whichever key it came from.
    for (const QString &message : std::as_const(loggedMessages))
        QVERIFY2(!message.contains(QStringLiteral("sk-")), qPrintable(message));
    m_listener = {};
    m_server.reset();
}

// Runs one call and waits on the event loop for it; the fake server answers from the same thread.
Run DeepSeekTransportTest::call(const QByteArray &body, const QString &key)
{
    // Shared, so that the callbacks keep the record alive even if they fire after this function
    // has returned on a time-out.
    auto run = std::make_shared<Run>();
    DeepSeekTransport::stream(
        m_endpoints, body, key, [run](const QString &piece) { run->deltas << piece; },
        [run](const Outcome &outcome) {
            run->outcome = outcome;
            ++run->finishCalls;
        },
        m_listener);
    // On a time-out this only warns; the copy returned then has no outcome, and the callers'
    // QVERIFY(run.outcome) fails.
    if (!QTest::qWaitFor([run] { return run->outcome.has_value(); }, 15000))
        qWarning("the call did not finish");
    // Keeps the event loop running briefly after the first outcome, so a duplicate finish would
    // raise finishCalls to 2.
    QTest::qWait(20); // a second finish would show here
    return *run;
}

// Checks every place a call reports text to its caller.
void DeepSeekTransportTest::checkKeyAbsent(const QString &key, const Run &run)
{
    QVERIFY(run.outcome);
    QVERIFY(!run.outcome->failure.message.contains(key));
    QVERIFY(!run.outcome->errorText.contains(key));
    for (const auto &result : std::as_const(m_results))
        QVERIFY(!result.value_or(QString()).contains(key));
}

// A two-piece stream must arrive piece by piece, and the single request must carry the expected
// method, path, headers and JSON fields.
void DeepSeekTransportTest::streamsPiecesAndSendsTheRequest()
{
    m_server->enqueue(FakeDeepSeekServer::stream({"Hel", "lo"}));
    const QByteArray body = DeepSeek::body("Hello", {}, {}, {}, false);
    const Run run = call(body);

    QCOMPARE(run.deltas, QStringList({"Hel", "lo"}));
    QVERIFY(run.outcome && run.outcome->ok());
    QVERIFY(run.outcome->produced);
    QCOMPARE(run.finishCalls, 1);
    // A success reports exactly one result, and it is empty.
    QCOMPARE(m_results, QList<std::optional<QString>>({std::nullopt}));
    QCOMPARE(m_requests, 1);

    QCOMPARE(m_server->requests().size(), 1);
    const FakeDeepSeekServer::Request &request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/chat/completions"));
    QCOMPARE(request.header("authorization"), "Bearer " + passedKey.toUtf8());
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    QVERIFY(request.jsonObject);
    QCOMPARE(request.json.value("model").toString(), QStringLiteral("deepseek-flash"));
    // The first attempt asks for usage in the stream, until a refusal teaches the transport
    // otherwise.
    QCOMPARE(request.json.value("stream_options").toObject(), QJsonObject({{"include_usage", true}}));
    QCOMPARE(request.json.value("thinking").toObject(), QJsonObject({{"type", "disabled"}}));
    QCOMPARE(request.json.value("temperature").toDouble(), 1.0);
    QCOMPARE(request.json.value("max_tokens").toInt(), 400);
    // The rewritten body still carries the limit as a JSON integer.
    QVERIFY(request.body.contains("\"max_tokens\":400"));
    QCOMPARE(request.roles(), QStringList({"system", "user"}));
    QCOMPARE(request.contents().last(), QStringLiteral("Hello"));
    // A success leaves the router's failure count at zero.
    QCOMPARE(TranslationRouting::router.failures, 0);
}

// Each row gives the server's raw byte script, the pieces expected, and the usage triplets the
// listener should get.
void DeepSeekTransportTest::streamShapes_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("deltas");
    QTest::addColumn<QList<QList<int>>>("usages");

    // Bare SSE data lines; each row adds its own line ends, so the same event can be framed by LF,
    // CRLF or a lone CR.
    const QByteArray hi = R"(data: {"choices":[{"delta":{"content":"Hi"}}]})";
    const QByteArray there = R"(data: {"choices":[{"delta":{"content":" there"}}]})";

    QTest::newRow("CRLF line ends")
        << Script().send(hi + "\r\n\r\n" + there + "\r\n\r\n").send("data: [DONE]\r\n\r\n")
        << QStringList{"Hi", " there"} << QList<QList<int>>{};
    QTest::newRow("lone CR line ends")
        << Script().send(hi + "\r\r" + there + "\r\r").send("data: [DONE]\r\r")
        << QStringList{"Hi", " there"} << QList<QList<int>>{};
    // The first event is cut after 20 bytes, and the 30 ms pauses make each part arrive in a
    // separate read, so the parser must carry an unfinished line over.
    QTest::newRow("line split across reads")
        << Script().send(hi.left(20)).pause(30).send(hi.mid(20) + "\n").pause(30).send("\n" + there + "\n\n").done()
        << QStringList{"Hi", " there"} << QList<QList<int>>{};
    // A CRLF is split over two reads, and the split pair must still count as one line end, giving
    // the same two pieces.
    QTest::newRow("CR and LF in different reads")
        << Script().send(hi + "\r").pause(30).send("\n\r\n" + there + "\r").pause(30).send("\n\r\n").done()
        << QStringList{"Hi", " there"} << QList<QList<int>>{};
    const QByteArray chinese = QStringLiteral(R"(data: {"choices":[{"delta":{"content":"你好"}}]})").toUtf8() + "\n\n";
    // The one event is sent in two reads, and the pieces must decode to the two characters with no
    // replacement marks.
    QTest::newRow("character split across reads")
        << Script().send(chinese.left(42)).pause(30).send(chinese.mid(42)).done()
        << QStringList{"你好"} << QList<QList<int>>{};
    QTest::newRow("keep-alive comments")
        << Script().keepAlive().send(hi + "\n\n").keepAlive().send(": ping\n\n").send(there + "\n\n").done()
        << QStringList{"Hi", " there"} << QList<QList<int>>{};
    // The final [DONE] has no line end, yet the answer still counts as complete.
    QTest::newRow("last line without a line end")
        << Script().send(hi + "\n\n").send(there + "\n\ndata: [DONE]") << QStringList{"Hi", " there"}
        << QList<QList<int>>{};
    // After [DONE] the call ends, so the piece that follows it is never delivered.
    QTest::newRow("nothing after [DONE] is read")
        << Script().send(hi + "\n\n").done().send(there + "\n\n") << QStringList{"Hi"} << QList<QList<int>>{};
    QTest::newRow("usage in the last content chunk")
        << Script().delta("Hi").send(FakeDeepSeekServer::deltaWithUsageEvent(" there", 12, 2, 4)).done()
        << QStringList{"Hi", " there"} << QList<QList<int>>{{12, 2, 4}};
    // With no cache-hit figure, the third number comes from the details form.
    QTest::newRow("usage in a chunk of its own, details form")
        << Script().delta("Hi").send(FakeDeepSeekServer::usageEvent(30, 5, std::nullopt, 7)).done()
        << QStringList{"Hi"} << QList<QList<int>>{{30, 5, 7}};
    // When both figures are present, the cache-hit figure (9) wins over the details figure (7).
    QTest::newRow("usage in a chunk of its own, cache-hit form")
        << Script().delta("Hi").send(FakeDeepSeekServer::usageEvent(30, 5, 9, 7)).done()
        << QStringList{"Hi"} << QList<QList<int>>{{30, 5, 9}};
    // Broken JSON, a non-object payload, an event-typed line and empty or null content all produce
    // no piece; "DATA:" in upper case is not the end marker, since "Hi" still arrives after it.
    QTest::newRow("malformed lines are skipped")
        << Script().send("data: {oops\n\nevent: update\ndata: [1,2]\n\nDATA: [DONE]\n\n")
               .send(R"(data: {"choices":[{"delta":{"content":""}}]})" "\n\n")
               .send(R"(data: {"choices":[{"delta":{"content":null}}]})" "\n\n")
               .send(hi + "\n\n").done()
        << QStringList{"Hi"} << QList<QList<int>>{};
    // The first line, made only of invalid bytes, yields nothing; an invalid byte inside content
    // becomes U+FFFD between "a" and "b".
    QTest::newRow("bytes that are not UTF-8")
        << Script().send("data: \xff\xfe\x80\n\n").send(R"(data: {"choices":[{"delta":{"content":"a)" "\xff" R"(b"}}]})" "\n\n").done()
        << QStringList{QStringLiteral("a\uFFFDb")} << QList<QList<int>>{};
}

// Every shape must end as a success with the listed pieces and usage, and one empty result report.
void DeepSeekTransportTest::streamShapes()
{
    QFETCH(Script, script);
    QFETCH(QStringList, deltas);
    QFETCH(QList<QList<int>>, usages);

    m_server->enqueue(script);
    const Run run = call();
    QVERIFY(run.outcome);
    // Kinds are compared as ints so that a mismatch prints readable numbers.
    QCOMPARE(int(run.outcome->kind), int(Outcome::Kind::success));
    QCOMPARE(run.deltas, deltas);
    // "produced" is true exactly when at least one piece was delivered.
    QCOMPARE(run.outcome->produced, !deltas.isEmpty());
    QCOMPARE(m_usages, usages);
    QCOMPARE(m_results, QList<std::optional<QString>>({std::nullopt}));
}

// Each row pairs a status with the expected user-facing message and whether that failure is fatal;
// here only 401 and 402 are fatal.
void DeepSeekTransportTest::httpFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fatal");

    QTest::newRow("401") << 401 << QStringLiteral("DeepSeek 密钥无效，请在设置里重新填写。") << true;
    QTest::newRow("402") << 402 << QStringLiteral("DeepSeek 账户余额不足。") << true;
    QTest::newRow("422") << 422 << QStringLiteral("DeepSeek 返回错误（HTTP 422）。") << false;
    QTest::newRow("429") << 429 << QStringLiteral("DeepSeek 返回错误（HTTP 429）。") << false;
    QTest::newRow("500") << 500 << QStringLiteral("DeepSeek 返回错误（HTTP 500）。") << false;
    QTest::newRow("503") << 503 << QStringLiteral("DeepSeek 返回错误（HTTP 503）。") << false;
    QTest::newRow("redirect is not followed") << 307 << QStringLiteral("DeepSeek 返回错误（HTTP 307）。") << false;
    QTest::newRow("permanent redirect is not followed") << 308 << QStringLiteral("DeepSeek 返回错误（HTTP 308）。") << false;
}

void DeepSeekTransportTest::httpFailures()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, fatal);

    Script script = FakeDeepSeekServer::error(status);
    // A real redirect to a second server: the call must not follow it, or the key in its
    // header would go along to wherever the answer points.
    FakeDeepSeekServer elsewhere;
    QVERIFY(elsewhere.listen());
    // Only the redirect rows point Location at the second server; for the other statuses it simply
    // stays idle, and its request count must be zero either way.
    if (status == 307 || status == 308) {
        script.errorBody = "moved";
        script.location = elsewhere.baseUrl().toString().toLatin1() + "/chat/completions";
    }
    m_server->enqueue(script);
    const Run run = call();
    QCOMPARE(elsewhere.requests().size(), 0);
    QVERIFY(run.outcome);
    QCOMPARE(int(run.outcome->kind), int(Outcome::Kind::failure));
    QCOMPARE(run.outcome->failure, (DeepSeek::Failure{message, fatal}));
    QVERIFY(run.deltas.isEmpty());
    // A failure is reported once, with the same message the outcome carries.
    QCOMPARE(m_results, QList<std::optional<QString>>({message}));
    QCOMPARE(TranslationRouting::router.failures, 1);
    QCOMPARE(m_server->requests().size(), 1); // never retried by the transport
    checkKeyAbsent(passedKey, run);
}

// A 400 makes the transport retry in a reduced form, first without the usage option, then in the
// compatible form; a third 400 ends the call as an ordinary failure.
void DeepSeekTransportTest::learnsRefusedParameters()
{
    // One refusal for each form that is tried, so all three attempts are refused.
    for (int i = 0; i < 3; ++i)
        m_server->enqueue(FakeDeepSeekServer::error(400));
    const Run run = call();

    QVERIFY(run.outcome);
    QCOMPARE(run.outcome->failure, (DeepSeek::Failure{QStringLiteral("DeepSeek 返回错误（HTTP 400）。"), false}));
    QCOMPARE(m_requests, 3);
    QCOMPARE(m_results, QList<std::optional<QString>>({QStringLiteral("DeepSeek 返回错误（HTTP 400）。")}));
    QCOMPARE(TranslationRouting::router.failures, 1);

    const auto &requests = m_server->requests();
    QCOMPARE(requests.size(), 3);
    QVERIFY(requests[0].json.contains("stream_options"));
    QVERIFY(requests[0].json.contains("temperature"));
    // The second attempt drops only stream_options and keeps temperature and max_tokens.
    QVERIFY(!requests[1].json.contains("stream_options"));
    QVERIFY(requests[1].json.contains("temperature"));
    QCOMPARE(requests[1].json.value("max_tokens").toInt(), 400);
    // The third attempt also drops temperature and sends the limit as max_completion_tokens, still
    // as an integer.
    QVERIFY(!requests[2].json.contains("stream_options"));
    QVERIFY(!requests[2].json.contains("temperature"));
    QVERIFY(!requests[2].json.contains("max_tokens"));
    QCOMPARE(requests[2].json.value("max_completion_tokens").toInt(), 400);
    QVERIFY(requests[2].body.contains("\"max_completion_tokens\":400"));
    // Both refusals were recorded against the route, for later calls to reuse.
    QCOMPARE(DeepSeekTransport::noUsageOption, QSet<QString>({route}));
    QCOMPARE(DeepSeekTransport::compatModels, QSet<QString>({route}));
}

// After one refusal and a success, a later call with a different body starts straight in the
// reduced form.
void DeepSeekTransportTest::learnedFormAppliesToLaterCalls()
{
    m_server->enqueue(FakeDeepSeekServer::error(400));
    m_server->enqueue(FakeDeepSeekServer::stream({"ok"}));
    const Run first = call();
    QVERIFY(first.outcome && first.outcome->ok());
    QCOMPARE(m_requests, 2);
    QCOMPARE(DeepSeekTransport::noUsageOption, QSet<QString>({route}));
    // The second attempt succeeded, so the compatible form was never needed or learned.
    QVERIFY(DeepSeekTransport::compatModels.isEmpty());

    m_server->enqueue(FakeDeepSeekServer::stream({"again"}));
    // The agent body sets its own limit of 300, which the learned form keeps.
    const Run second = call(DeepSeek::agentBody("s", "u", 300));
    QVERIFY(second.outcome && second.outcome->ok());
    QCOMPARE(second.deltas, QStringList({"again"}));
    QCOMPARE(m_requests, 3); // one request only: the refusal is not met again
    QVERIFY(!m_server->requests().last().json.contains("stream_options"));
    QCOMPARE(m_server->requests().last().json.value("max_tokens").toInt(), 300);
}

// A key in the keychain is sent in place of the key passed in, and it stays out of every report.
void DeepSeekTransportTest::storedKeyWinsOverPassedKey()
{
    const QString storedKey = QStringLiteral("sk-stored-fedcba9876543210");
    QVERIFY(Keychain::set(storedKey, Keychain::deepSeekAccount));
    m_server->enqueue(FakeDeepSeekServer::error(401));
    const Run run = call(DeepSeek::body("Hello", {}, {}, {}, false), passedKey);
    // Cleared straight after the call, before any check that could fail, so later tests start with
    // an empty keyring again.
    QVERIFY(Keychain::set(QString(), Keychain::deepSeekAccount));

    QCOMPARE(m_server->requests().first().header("authorization"), "Bearer " + storedKey.toUtf8());
    QVERIFY(run.outcome && run.outcome->failure.fatal);
    checkKeyAbsent(storedKey, run);
}

// With no stored key (initTestCase cleared it) and an empty passed key, the header holds only the
// scheme.
void DeepSeekTransportTest::emptyKeySendsBearerAlone()
{
    const Run run = call(DeepSeek::body("Hello", {}, {}, {}, false), QString());
    QVERIFY(run.outcome && run.outcome->ok());
    // HTTP drops the blank at the end of a header value; nothing follows "Bearer".
    QCOMPARE(m_server->requests().first().header("authorization").trimmed(), QByteArray("Bearer"));
}

// A connection cut midway through a stream must keep the pieces already delivered, yet report a
// network error.
void DeepSeekTransportTest::networkErrorAfterText()
{
    m_server->enqueue(Script().delta("Hel").pause(30).delta("lo").pause(30).drop());
    // Starting at 2 shows that a network error adds one to the count rather than resetting it.
    TranslationRouting::router.failures = 2;
    const Run run = call();

    QCOMPARE(run.deltas, QStringList({"Hel", "lo"})); // delivered text is not withdrawn
    QVERIFY(run.outcome);
    QCOMPARE(int(run.outcome->kind), int(Outcome::Kind::networkError));
    QVERIFY(run.outcome->networkError != QNetworkReply::NoError);
    QVERIFY(run.outcome->produced);
    QCOMPARE(m_results, QList<std::optional<QString>>({QStringLiteral("连接失败")}));
    QCOMPARE(TranslationRouting::router.failures, 3);
    checkKeyAbsent(passedKey, run);
}

// Points the call at a port that was just freed, so the connect attempt is refused.
void DeepSeekTransportTest::connectionRefused()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    // The port was chosen by the system on listen; closing it leaves nothing listening there.
    closed.close();
    m_endpoints.deepSeek = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));

    const Run run = call();
    QVERIFY(run.outcome);
    QCOMPARE(int(run.outcome->kind), int(Outcome::Kind::networkError));
    QCOMPARE(run.outcome->networkError, QNetworkReply::ConnectionRefusedError);
    QVERIFY(!run.outcome->produced);
    QCOMPARE(m_results, QList<std::optional<QString>>({QStringLiteral("连接失败")}));
    QCOMPARE(TranslationRouting::router.failures, 1);
    checkKeyAbsent(passedKey, run);
}

// A server that sends no bytes at all before the idle limit ends the call with a time-out error.
void DeepSeekTransportTest::slowFirstByteTimesOut()
{
    // The limit is given in seconds, so 0.3 means 300 ms.
    m_endpoints.deepSeekIdleTimeout = 0.3;
    Script slow = FakeDeepSeekServer::stream({"late"});
    // Five seconds of silence before the head, far past the 300 ms limit.
    slow.headDelayMs = 5000;
    m_server->enqueue(slow);
    const Run run = call();

    QVERIFY(run.outcome);
    QCOMPARE(int(run.outcome->kind), int(Outcome::Kind::networkError));
    QCOMPARE(run.outcome->networkError, QNetworkReply::TimeoutError);
    QVERIFY(run.deltas.isEmpty());
    QCOMPARE(m_results, QList<std::optional<QString>>({QStringLiteral("连接失败")}));
    QCOMPARE(TranslationRouting::router.failures, 1);
}

void DeepSeekTransportTest::timeOutCountsIdleTimeOnly()
{
    // Each pause is shorter than the limit; together they are longer. Every pause leaves the
    // limit a full second to spare, for a loaded machine that is slow to pass bytes on.
    m_endpoints.deepSeekIdleTimeout = 1.5;
    // Pauses of 500 ms add up to 2.5 s in all; the call still succeeds because each delta or
    // keep-alive restarts the idle clock.
    m_server->enqueue(Script().delta("a").pause(500).delta("b").pause(500).keepAlive().pause(500)
                          .delta("c").pause(500).keepAlive().pause(500).done());
    const Run run = call();
    QVERIFY(run.outcome && run.outcome->ok());
    QCOMPARE(run.deltas, QStringList({"a", "b", "c"}));
}

// Two calls in flight at once, each to the service of its own endpoints and within their idle
// time-out: neither reaches the other's server, and the short limit of one ends that one alone.
void DeepSeekTransportTest::callsKeepTheirOwnEndpoints()
{
    // A second, independent fake server for the patient call.
    FakeDeepSeekServer other;
    QVERIFY(other.listen());
    Script slow = FakeDeepSeekServer::stream({"late"});
    slow.headDelayMs = 5000;
    m_server->enqueue(slow);
    Script later = FakeDeepSeekServer::stream({"好"});
    // The patient endpoints set only the URL, so this call relies on the default idle limit being
    // longer than one second.
    later.headDelayMs = 1000; // past the first call's limit
    other.enqueue(later);
    Endpoints impatient = m_endpoints;
    impatient.deepSeekIdleTimeout = 0.3;
    const Endpoints patient{.deepSeek = other.baseUrl()};

    const QByteArray body = DeepSeek::body("Hello", {}, {}, {}, false);
    std::optional<Outcome> first;
    std::optional<Outcome> second;
    QStringList secondText;
    // No delta callback and no listener are passed; the call must accept both.
    DeepSeekTransport::stream(impatient, body, passedKey, nullptr, [&](const Outcome &outcome) { first = outcome; });
    DeepSeekTransport::stream(
        patient, body, passedKey, [&](const QString &piece) { secondText << piece; },
        [&](const Outcome &outcome) { second = outcome; });
    // Both calls run on the same event loop at once.
    QTRY_VERIFY_WITH_TIMEOUT(first && second, 15000);

    QCOMPARE(int(first->kind), int(Outcome::Kind::networkError));
    QCOMPARE(first->networkError, QNetworkReply::TimeoutError);
    QVERIFY(second->ok());
    QCOMPARE(secondText, QStringList({QStringLiteral("好")}));
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(other.requests().size(), 1);
}

// Cancels either from outside after the first piece arrives or from within the delta callback
// itself.
void DeepSeekTransportTest::cancellation_data()
{
    QTest::addColumn<bool>("fromInsideDelta");
    QTest::newRow("after the first piece") << false;
    QTest::newRow("from inside onDelta") << true;
}

// Cancelling mid-stream must report one cancelled outcome, deliver nothing further and leave the
// router untouched.
void DeepSeekTransportTest::cancellation()
{
    QFETCH(bool, fromInsideDelta);
    m_server->enqueue(Script().delta("Hel").pause(3000).delta("lo").done());
    // Preset to 2 so the check at the end shows that cancellation leaves the count unchanged.
    TranslationRouting::router.failures = 2;

    auto run = std::make_shared<Run>();
    // Shared so the delta callback can reach the call; capturing it weakly avoids a cycle between
    // the call and its own callbacks.
    auto handle = std::make_shared<DeepSeekTransport::Call>();
    *handle = DeepSeekTransport::stream(
        m_endpoints, DeepSeek::body("Hello", {}, {}, {}, false), passedKey,
        [run, weakHandle = std::weak_ptr(handle), fromInsideDelta](const QString &piece) {
            run->deltas << piece;
            if (const auto handle = weakHandle.lock(); handle && fromInsideDelta)
                handle->cancel();
        },
        [run](const Outcome &outcome) {
            run->outcome = outcome;
            ++run->finishCalls;
        },
        m_listener);
    QVERIFY(QTest::qWaitFor([run] { return !run->deltas.isEmpty(); }, 5000));
    if (!fromInsideDelta) {
        handle->cancel();
        // cancel() does not invoke the finish callback itself; the outcome arrives later through
        // the event loop.
        QVERIFY(!run->outcome); // reported from the event loop, not inside cancel()
    }
    // The call already counts as finished right after cancel(), before its outcome is reported.
    QVERIFY(handle->isFinished());
    QVERIFY(QTest::qWaitFor([run] { return run->outcome.has_value(); }, 5000));
    // Gives the event loop time for a late "lo" or a second finish to show.
    QTest::qWait(50);

    QCOMPARE(int(run->outcome->kind), int(Outcome::Kind::cancelled));
    QVERIFY(run->outcome->produced);
    QCOMPARE(run->finishCalls, 1);
    QCOMPARE(run->deltas, QStringList({"Hel"}));
    // A cancelled call sends no result report to the listener.
    QVERIFY(m_results.isEmpty());
    QCOMPARE(TranslationRouting::router.failures, 2);
}

// Covers the ways a call ends: an answer, an HTTP refusal, and both forms of cancellation.
void DeepSeekTransportTest::callbacksReleasedAtTheEnd_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("cancel"); // 0: never, 1: after the first piece, 2: from inside onDelta
    // The 3000 ms pause holds the stream open long enough to cancel it between the two pieces.
    const Script slow = Script().delta("Hel").pause(3000).delta("lo").done();
    QTest::newRow("answered") << Script().delta("Hello").done() << 0;
    QTest::newRow("refused") << FakeDeepSeekServer::error(500) << 0;
    QTest::newRow("cancelled") << slow << 1;
    QTest::newRow("cancelled from inside onDelta") << slow << 2;
}

// A caller's callbacks that hold the caller's own handle of the call (the natural way to stop a
// call from inside its delta) must not keep the call alive once it has ended.
void DeepSeekTransportTest::callbacksReleasedAtTheEnd()
{
    QFETCH(Script, script);
    QFETCH(int, cancel);
    m_server->enqueue(script);

    auto run = std::make_shared<Run>();
    auto handle = std::make_shared<DeepSeekTransport::Call>();
    *handle = DeepSeekTransport::stream(
        m_endpoints, DeepSeek::body("Hello", {}, {}, {}, false), passedKey,
        [run, handle, cancel](const QString &piece) {
            run->deltas << piece;
            if (cancel == 2)
                handle->cancel();
        },
        [run, handle](const Outcome &outcome) {
            run->outcome = outcome;
            ++run->finishCalls;
        },
        m_listener);
    if (cancel == 1) {
        QVERIFY(QTest::qWaitFor([run] { return !run->deltas.isEmpty(); }, 5000));
        handle->cancel();
    }
    QVERIFY(QTest::qWaitFor([run] { return run->outcome.has_value(); }, 15000));
    QCOMPARE(run->finishCalls, 1);
    // Only this test holds the handle now: the call dropped both callbacks, and with them their
    // copies of the handle and of the record.
    const std::weak_ptr<DeepSeekTransport::Call> held = handle;
    // Releasing the test's own reference must let the handle die; that is only possible once the
    // call has freed the callbacks that captured it strongly.
    handle.reset();
    QTRY_VERIFY(held.expired());
    // The callbacks' copies of the record are gone too, leaving only this one.
    QCOMPARE(run.use_count(), 1);
}

// With nothing queued the fake streams the single piece "ok"; a success resets the failure count
// from 4 to zero and leaves no backup deadline set.
void DeepSeekTransportTest::successClearsFailureCount()
{
    TranslationRouting::router.failures = 4;
    const Run run = call();
    QVERIFY(run.outcome && run.outcome->ok());
    QCOMPARE(run.deltas, QStringList({"ok"}));
    QCOMPARE(TranslationRouting::router.failures, 0);
    QVERIFY(!TranslationRouting::router.backupUntil);
}

// Each row ends the body without a proper finish, listing the pieces that still get through before
// the cut.
void DeepSeekTransportTest::cutStreamIsNeverAnAnswer_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("deltas");
    const QByteArray hi = R"(data: {"choices":[{"delta":{"content":"Hi"}}]})";
    QTest::newRow("cut after the head") << Script().drop() << QStringList{};
    QTest::newRow("cut after some text") << Script().delta("Hel").drop() << QStringList{"Hel"};
    QTest::newRow("cut after a pause") << Script().delta("Hel").pause(5).drop() << QStringList{"Hel"};
    // The body closes properly but the answer never said it was done.
    QTest::newRow("no [DONE]") << FakeDeepSeekServer::stream({"Hi", " there"}, false)
                               << QStringList{"Hi", " there"};
    // The closing line is delivered as a piece even without a line end, but with no [DONE] the
    // call is still reported as broken.
    QTest::newRow("last line without a line end") << Script().send(hi + "\n\n").send(hi) << QStringList{"Hi", "Hi"};
    // A head with no body at all is also a broken answer.
    QTest::newRow("empty body") << Script() << QStringList{};
}

void DeepSeekTransportTest::cutStreamIsNeverAnAnswer()
{
    QFETCH(Script, script);
    QFETCH(QStringList, deltas);
    // However the cut falls against the network stack's reading, the answer is a broken one;
    // a few rounds vary that timing.
    for (int round = 0; round < 10; ++round) {
        m_server->enqueue(script);
        // Reset every round so that each round must show exactly one report and one failure.
        m_results.clear();
        TranslationRouting::router.failures = 0;
        const Run run = call();
        QVERIFY(run.outcome);
        QCOMPARE(run.deltas, deltas); // delivered text is not withdrawn
        QVERIFY2(int(run.outcome->kind) == int(Outcome::Kind::networkError),
                 qPrintable(QStringLiteral("round %1: kind %2").arg(round).arg(int(run.outcome->kind))));
        QCOMPARE(run.outcome->produced, !deltas.isEmpty());
        QCOMPARE(m_results, QList<std::optional<QString>>({QStringLiteral("连接失败")}));
        QCOMPARE(TranslationRouting::router.failures, 1);
    }
}

DODEDAROV_TEST(DeepSeekTransportTest)
// Qt's HTTP/2 writer sends a request's head and body as two writes on a socket with Nagle on,
// so every request over h2 waits for the server's delayed ACK. The real service offers h2 by
// ALPN; the call must choose HTTP/1.1 there, whatever the body's size.
void DeepSeekTransportTest::staysOnHttp1WhereHttp2IsOffered_data()
{
    // The size of the English text in the request body, in bytes.
    QTest::addColumn<int>("englishBytes");
    QTest::newRow("caption") << 8 * 1024;
    // 100 KiB is larger than the 16 KiB plaintext limit of one TLS record, so the body spans
    // several records.
    QTest::newRow("over one TLS record") << 100 * 1024;
}

void DeepSeekTransportTest::staysOnHttp1WhereHttp2IsOffered()
{
    QFETCH(int, englishBytes);
    // Lets the client accept the TLS fake's certificate, so the handshake completes.
    TlsServiceServer::trustCertificate();
    TlsServiceServer server;
    server.answer.body = FakeDeepSeekServer::deltaEvent(QStringLiteral("好")) + FakeDeepSeekServer::doneEvent();
    QByteArray received;
    server.onRequest = [&](const QByteArray &, const QByteArray &body) { received = body; };
    QVERIFY(server.listen(true));
    m_endpoints.deepSeek = server.baseUrl();

    const QString english(englishBytes, u'a');
    const Run run = call(DeepSeek::body(english, {}, {}, {}, false));

    // Exactly one connection was made, and the protocol it agreed on was HTTP/1.1.
    QCOMPARE(server.protocols, QList<QByteArray>({QByteArray(QSslConfiguration::NextProtocolHttp1_1)}));
    QVERIFY(run.outcome && run.outcome->ok());
    QCOMPARE(run.deltas, QStringList({QStringLiteral("好")}));
    // The whole body reached the server, not only its first records.
    QVERIFY(received.contains(english.toUtf8()));

    // Qt's HTTP thread keeps a closed TLS channel's session until its connection leaves the
    // cache; at exit that never happens, and the session would read as a leak.
    for (QNetworkAccessManager *manager : qApp->findChildren<QNetworkAccessManager *>(Qt::FindDirectChildrenOnly))
        manager->clearConnectionCache();
}

#include "DeepSeekTransportTest.moc"
