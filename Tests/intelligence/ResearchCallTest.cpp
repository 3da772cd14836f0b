// Research requests through the real transport against the loopback chat-completions fake: the
// resend without web search, which failures count as the service refusing the tool, and a
// refused tool leaving the learned request form of every other call alone.
#include "TestMain.h"

#include "fakes/FakeDeepSeekServer.h"
#include "intelligence/ResearchCall.h"
#include "platform/Keychain.h"
#include "translation/DeepSeek.h"
#include "translation/TranslationRouting.h"

#include <QJsonArray>

using Script = FakeDeepSeekServer::Script;

Q_DECLARE_METATYPE(FakeDeepSeekServer::Script)
Q_DECLARE_METATYPE(QList<FakeDeepSeekServer::Script>)

namespace {

// Each request the fake receives must carry exactly these two texts as its system and user
// messages.
const Research::Prompt kPrompt{QStringLiteral("研究系统"), QStringLiteral("【最近的内容】\nhello")};
// Passed to every call; the header check expects it as the bearer token.
const QString kKey = QStringLiteral("sk-research-test");

// No response head until long after the transport's idle limit.
Script slowHead()
{
    Script script = FakeDeepSeekServer::stream({QStringLiteral("late")});
    script.headDelayMs = 60000;
    return script;
}

// Some text, then nothing more: the idle limit ends the request.
Script stallAfter(const QString &piece)
{
    Script script;
    script.delta(piece).pause(60000);
    return script;
}

// True only when the request's tools list holds one entry, of type deepseek_web_search; a request
// without a tools key yields an empty array and so false.
bool offersTool(const FakeDeepSeekServer::Request &request)
{
    const QJsonArray tools = request.json.value(QStringLiteral("tools")).toArray();
    return tools.size() == 1
           && tools.at(0).toObject().value(QStringLiteral("type")).toString() == QStringLiteral("deepseek_web_search");
}

} // namespace

class ResearchCallTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Empties the stored DeepSeek key before any test; every call here takes kKey as an
        // argument, and the header checks expect exactly that key.
        QVERIFY(Keychain::set(QString(), Keychain::deepSeekAccount));
    }

    void init()
    {
        // A fresh fake per test, so its queued scripts and recorded requests start empty.
        m_server = std::make_unique<FakeDeepSeekServer>();
        QVERIFY(m_server->listen());
        m_endpoints = Endpoints{.deepSeek = m_server->baseUrl()};
        // The learned request forms are static and shared by every call; clearing them and the
        // router keeps one row's lessons from shaping the next row's requests.
        DeepSeekTransport::noUsageOption.clear();
        DeepSeekTransport::compatModels.clear();
        TranslationRouting::router = ServiceRouter{};
    }

    void cleanup()
    {
        // Cleared again so what this class's last test taught does not reach other tests in the
        // run.
        DeepSeekTransport::noUsageOption.clear();
        DeepSeekTransport::compatModels.clear();
        m_server.reset();
    }

    void withSearch_data()
    {
        // Scripts are served in order, one per request; refused is the report's flag; toolRequests
        // counts the leading requests that still offer the tool, the rest being the resend without
        // it.
        QTest::addColumn<QList<Script>>("scripts");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("toolRequests");

        const Script answer = FakeDeepSeekServer::stream({QStringLiteral("{\"domain\":"), QStringLiteral("\"AI\"}")});
        const Script error400 = FakeDeepSeekServer::error(400);
        QTest::newRow("answered with the tool") << QList<Script>{answer} << false << 1;
        // A 400 is tried in three forms of the tool request before it counts as a refusal, then
        // the fourth request drops the tool.
        QTest::newRow("refused: 400 in every form")
            << QList<Script>{error400, error400, error400, answer} << true << 3;
        // 422 and 403 count as a refusal at the first answer.
        QTest::newRow("refused: 422") << QList<Script>{FakeDeepSeekServer::error(422), answer} << true << 1;
        QTest::newRow("refused: 403") << QList<Script>{FakeDeepSeekServer::error(403), answer} << true << 1;
        // These statuses mean no refusal, yet the one failed tool request is still followed by a
        // resend without the tool.
        QTest::newRow("key rejected: 401") << QList<Script>{FakeDeepSeekServer::error(401), answer} << false << 1;
        QTest::newRow("no balance: 402") << QList<Script>{FakeDeepSeekServer::error(402), answer} << false << 1;
        QTest::newRow("request time-out: 408") << QList<Script>{FakeDeepSeekServer::error(408), answer} << false << 1;
        QTest::newRow("rate limit: 429") << QList<Script>{FakeDeepSeekServer::error(429), answer} << false << 1;
        QTest::newRow("server error: 500") << QList<Script>{FakeDeepSeekServer::error(500), answer} << false << 1;
        QTest::newRow("unavailable: 503") << QList<Script>{FakeDeepSeekServer::error(503), answer} << false << 1;
        // The network stack sends a request once more when the first was closed before any answer.
        QTest::newRow("dropped connection")
            << QList<Script>{FakeDeepSeekServer::hungUp(), FakeDeepSeekServer::hungUp(), answer} << false << 2;
        QTest::newRow("time-out after some text") << QList<Script>{stallAfter(QStringLiteral("{\"dom")), answer} << false << 1;
        QTest::newRow("time-out") << QList<Script>{slowHead(), answer} << false << 1;
    }

    void withSearch()
    {
        QFETCH(QList<Script>, scripts);
        QFETCH(bool, refused);
        QFETCH(int, toolRequests);
        for (const Script &script : scripts)
            m_server->enqueue(script);
        // Time-out rows shorten the idle limit to 3 seconds, so the 60-second silences in their
        // scripts end the request well within run's 20-second wait.
        if (QByteArray(QTest::currentDataTag()).startsWith("time-out"))
            m_endpoints.deepSeekIdleTimeout = 3.0;

        const std::optional<ResearchCall::Report> report = run(true);
        QVERIFY(report);
        QCOMPARE(report->reply, QStringLiteral("{\"domain\":\"AI\"}")); // the failed try's text is gone
        QVERIFY(report->webSearch);
        QCOMPARE(report->refused, refused);
        QVERIFY(!report->failed);
        QVERIFY(!report->cancelled);

        const QList<FakeDeepSeekServer::Request> requests = m_server->requests();
        // Every queued script was used, and no request came beyond them.
        QCOMPARE(requests.size(), scripts.size());
        for (int i = 0; i < requests.size(); ++i) {
            // Request i offers the tool exactly when i < toolRequests; in the 400 row, requests 0
            // to 2 do and request 3 does not.
            QCOMPARE(offersTool(requests.at(i)), i < toolRequests);
            QCOMPARE(requests.at(i).roles(), (QStringList{"system", "user"}));
            QCOMPARE(requests.at(i).contents(), (QStringList{kPrompt.system, kPrompt.user}));
            QCOMPARE(requests.at(i).header("authorization"), "Bearer " + kKey.toUtf8());
        }
        // Without the tool the answer is held to a JSON object.
        if (requests.size() > toolRequests)
            QCOMPARE(requests.last().json.value("response_format").toObject().value("type").toString(),
                     QStringLiteral("json_object"));

        // Whatever the tool met, it taught the route nothing: the next caption request still
        // asks for usage figures and keeps its temperature.
        QVERIFY(DeepSeekTransport::noUsageOption.isEmpty());
        QVERIFY(DeepSeekTransport::compatModels.isEmpty());
        bool captionDone = false;
        // A new Endpoints carries none of the 3-second idle limit a time-out row set on
        // m_endpoints.
        DeepSeekTransport::stream(Endpoints{.deepSeek = m_server->baseUrl()},
                                  DeepSeek::body(QStringLiteral("Hello"), {}, {}, {}, false), kKey, nullptr,
                                  [&](const DeepSeekTransport::Outcome &) { captionDone = true; });
        QTRY_VERIFY_WITH_TIMEOUT(captionDone, 15000);
        QVERIFY(m_server->requests().last().json.contains(QStringLiteral("stream_options")));
        QVERIFY(m_server->requests().last().json.contains(QStringLiteral("temperature")));
    }

    void toolRequestTeachesTheRouteOnlyWhenAResendIsAccepted()
    {
        // A 400 on the first tool request, then the resend without stream_options is accepted:
        // only then does the route learn to drop the usage option, and the report shows no
        // refusal.
        m_server->enqueue(FakeDeepSeekServer::error(400));
        m_server->enqueue(FakeDeepSeekServer::stream({QStringLiteral("{}")}));
        const auto report = run(true);
        QVERIFY(report && !report->refused && !report->failed);
        QCOMPARE(m_server->requests().size(), 2);
        QVERIFY(offersTool(m_server->requests().at(1)));
        QVERIFY(!m_server->requests().at(1).json.contains(QStringLiteral("stream_options")));
        // Exactly one route is learned, the DeepSeek one, while compatModels learns nothing.
        QCOMPARE(DeepSeekTransport::noUsageOption, QSet<QString>{DeepSeekTransport::routeKey(TranslationService::deepSeek)});
        QVERIFY(DeepSeekTransport::compatModels.isEmpty());
    }

    void withoutSearchAFailureKeepsWhatArrived_data()
    {
        QTest::addColumn<QList<Script>>("scripts");
        QTest::addColumn<QString>("reply");
        // The idle limit ends the call after the first piece, whose text stays as the reply.
        QTest::newRow("time-out after some text")
            << QList<Script>{stallAfter(QStringLiteral("{\"domain\":\"A"))} << QStringLiteral("{\"domain\":\"A");
        // Two hang-ups: the network stack's one resend also fails, and nothing arrived.
        QTest::newRow("dropped connection")
            << QList<Script>{FakeDeepSeekServer::hungUp(), FakeDeepSeekServer::hungUp()} << QString();
        // A 422 with no tool offered is a plain failure, with no resend.
        QTest::newRow("refused outright") << QList<Script>{FakeDeepSeekServer::error(422)} << QString();
    }

    void withoutSearchAFailureKeepsWhatArrived()
    {
        QFETCH(QList<Script>, scripts);
        QFETCH(QString, reply);
        for (const Script &script : scripts)
            m_server->enqueue(script);
        m_endpoints.deepSeekIdleTimeout = 3.0;
        const auto report = run(false);
        QVERIFY(report);
        QVERIFY(report->failed);
        QVERIFY(!report->webSearch);
        QVERIFY(!report->refused); // no tool was offered
        QCOMPARE(report->reply, reply);
        // One request per script: in these rows a failure without the tool is not resent by the
        // call.
        QCOMPARE(m_server->requests().size(), scripts.size());
        QVERIFY(!offersTool(m_server->requests().first()));
    }

    void cancellationIsNoFailure()
    {
        Script endless;
        // The first piece comes at once, then 20 seconds of silence before the end, so the call is
        // still open when cancelled.
        endless.delta(QStringLiteral("{\"names\":")).pause(20000).done();
        m_server->enqueue(endless);
        std::optional<ResearchCall::Report> report;
        const ResearchCall call = ResearchCall::start(m_endpoints, kPrompt, true, kKey,
                                                      [&](const ResearchCall::Report &r) { report = r; });
        QVERIFY(!call.isFinished());
        // Waits until the request has reached the fake, then briefly longer so the first piece can
        // arrive, before cancelling.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 15000);
        QTest::qWait(100);
        call.cancel();
        QVERIFY(!report); // reported from the event loop, not from inside cancel()
        QTRY_VERIFY_WITH_TIMEOUT(report.has_value(), 15000);
        // A cancelled call reports cancelled alone: neither refused nor failed.
        QVERIFY(report->cancelled);
        QVERIFY(!report->refused);
        QVERIFY(!report->failed);
        QVERIFY(call.isFinished());
        QTest::qWait(200);
        QCOMPARE(m_server->requests().size(), 1); // no resend after a cancellation
    }

    void refusesTool_data()
    {
        // kind travels as an int and is cast back to the enum in refusesTool.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("refused");
        using Kind = DeepSeekTransport::Outcome::Kind;
        // In these rows a failure refuses the tool at 400 and 499, but not at 401, 402, 408, 429,
        // 500 or 0, the status of a failure with no response head.
        QTest::newRow("400") << int(Kind::failure) << 400 << true;
        QTest::newRow("499") << int(Kind::failure) << 499 << true;
        QTest::newRow("401") << int(Kind::failure) << 401 << false;
        QTest::newRow("402") << int(Kind::failure) << 402 << false;
        QTest::newRow("408") << int(Kind::failure) << 408 << false;
        QTest::newRow("429") << int(Kind::failure) << 429 << false;
        QTest::newRow("500") << int(Kind::failure) << 500 << false;
        QTest::newRow("no response head") << int(Kind::failure) << 0 << false;
        // The kind decides too: a network error or a cancellation is no refusal, whatever the
        // status, here 200 and 400.
        QTest::newRow("network error after a 200") << int(Kind::networkError) << 200 << false;
        QTest::newRow("cancelled") << int(Kind::cancelled) << 400 << false;
    }

    void refusesTool()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(bool, refused);
        DeepSeekTransport::Outcome outcome;
        outcome.kind = DeepSeekTransport::Outcome::Kind(kind);
        outcome.httpStatus = status;
        QCOMPARE(ResearchCall::refusesTool(outcome), refused);
    }

private:
    std::optional<ResearchCall::Report> run(bool webSearch)
    {
        // The report and the count live in shared pointers captured by value, so the callback can
        // still write them if it runs after run returns; the call object itself is not kept.
        auto report = std::make_shared<std::optional<ResearchCall::Report>>();
        auto calls = std::make_shared<int>(0);
        ResearchCall::start(m_endpoints, kPrompt, webSearch, kKey, [report, calls](const ResearchCall::Report &r) {
            *report = r;
            ++*calls;
        });
        // Waits up to 20 seconds for the report, then 20 ms more so that a second report would
        // show in the count.
        if (!QTest::qWaitFor([report] { return report->has_value(); }, 20000))
            qWarning("the research call never ended");
        QTest::qWait(20);
        // Anything but exactly one report returns no report, which fails the caller's QVERIFY.
        if (*calls != 1) {
            qWarning("reported %d times", *calls);
            return std::nullopt;
        }
        return *report;
    }

    // Created in init and destroyed in cleanup, one per test.
    std::unique_ptr<FakeDeepSeekServer> m_server;
    Endpoints m_endpoints; // the fake chat service, with the product's idle time-out unless a row waits one out
};

DODEDAROV_TEST(ResearchCallTest)
#include "ResearchCallTest.moc"
