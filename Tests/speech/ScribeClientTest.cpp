/*
 * Tests ScribeClient against FakeScribeServer, a local WebSocket server that records what the
 * client sends and replies as told. ClientHarness runs each client on its own SerialQueue and
 * turns every reported event into a short line. A mutex guards that list, because callbacks come
 * from the queue's thread while the test thread reads them. The tests cover the connection query
 * and key, audio message encoding and delivery, the mapping of each server message to events, and
 * how refused, silent, closed and unreachable servers end a session. init starts a fresh listening
 * server before every test, so no connection state carries over.
 */
#include "TestMain.h"

#include "common/SerialQueue.h"
#include "fakes/FakeScribeServer.h"
#include "speech/ScribeClient.h"

#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>

namespace {
// One event as a short line, so whole conversations compare as string lists.
QString describe(const SpeechEvent &e)
{
    switch (e.kind) {
    case SpeechEvent::Kind::partial: {
        QString line = QStringLiteral("partial:") + e.text;
        // Speaker ids follow a bar, joined by commas, with "-" for a word without one. A partial
        // with no speaker list has no bar at all.
        if (e.speakers) {
            QStringList ids;
            for (const auto &s : *e.speakers)
                ids.append(s.value_or(QStringLiteral("-")));
            line += QStringLiteral("|") + ids.join(u',');
        }
        return line;
    }
    case SpeechEvent::Kind::committed:
        return QStringLiteral("committed:") + e.text;
    case SpeechEvent::Kind::speakersMerged:
        return QStringLiteral("merged:%1>%2").arg(e.from, e.to);
    case SpeechEvent::Kind::fatal:
        return QStringLiteral("fatal:") + e.text;
    case SpeechEvent::Kind::closed:
        // A closed event shows its reason only when it has one, so a plain server close reads
        // "closed".
        return e.reason ? QStringLiteral("closed:") + *e.reason : QStringLiteral("closed");
    case SpeechEvent::Kind::started:
        return QStringLiteral("started");
    case SpeechEvent::Kind::opened:
        return QStringLiteral("opened");
    }
    // Reached only for a kind value outside the listed cases.
    return {};
}

// A client on its own queue, as the engine runs it, with every event it reports.
class ClientHarness final {
public:
    // Sets only the scribe address; the other endpoint fields keep their defaults.
    explicit ClientHarness(const QUrl &address) : ClientHarness(Endpoints{.scribe = address}) {}
    explicit ClientHarness(const Endpoints &endpoints) : endpoints(endpoints) {}
    // The client is deleted on its own queue, and sync waits for that to finish before the
    // harness's members go.
    ~ClientHarness()
    {
        queue.sync([this] { delete client; });
    }

    void open(bool diarize = true, bool englishOnly = false, const QStringList &terms = {},
              const QString &key = QStringLiteral("test-key"))
    {
        // sync blocks until the lambda has run, so capturing the arguments by reference stays
        // valid.
        queue.sync([&] {
            client = new ScribeClient(endpoints, key, diarize, englishOnly, terms, queue,
                                      [this](SpeechClient *from, const SpeechEvent &e) {
                                          // Events from any sender other than the current client
                                          // are dropped, and openings are counted apart from the
                                          // event lines.
                                          QMutexLocker lock(&mutex);
                                          // The upgrade is written down apart, so the
                                          // conversations below read as the service spoke.
                                          if (from == client && e.kind == SpeechEvent::Kind::opened)
                                              ++openings;
                                          else if (from == client)
                                              lines.append(describe(e));
                                      });
        });
    }
    // Each call runs on the client's queue and waits, so calls from the test thread reach the
    // client in the order made.
    void send(const QByteArray &pcm) { queue.sync([&] { client->send(pcm); }); }
    void close() { queue.sync([&] { client->close(); }); }
    bool finished()
    {
        bool done = false;
        queue.sync([&] { done = client->finished(); });
        return done;
    }
    QStringList events()
    {
        QMutexLocker lock(&mutex);
        return lines;
    }
    // Only the latest event decides: the session has ended when it is fatal or closed.
    bool ended()
    {
        const QStringList all = events();
        return !all.isEmpty()
            && (all.last().startsWith(QLatin1String("fatal")) || all.last().startsWith(QLatin1String("closed")));
    }

    int opened()
    {
        QMutexLocker lock(&mutex);
        return openings;
    }

    const Endpoints endpoints;
    SerialQueue queue{QStringLiteral("test.scribe")};
    ScribeClient *client = nullptr;

private:
    QMutex mutex;
    QStringList lines;
    int openings = 0;
};

// The exact query the client must send, in order. There are four fixed items, then language_code,
// diarize and multilang_mode as the flags allow. The model id depends on diarize. For example,
// diarize over all languages gives six items ending "diarize=true", "multilang_mode=true".
QStringList expectedQuery(bool diarize, bool englishOnly)
{
    QStringList q{QStringLiteral("model_id=") + (diarize ? "scribe_v3_live" : "scribe_v2_realtime"),
                  QStringLiteral("audio_format=pcm_16000"), QStringLiteral("commit_strategy=vad"),
                  QStringLiteral("vad_silence_threshold_secs=0.8")};
    if (englishOnly)
        q.append(QStringLiteral("language_code=en"));
    if (diarize)
        q.append(QStringLiteral("diarize=true"));
    if (diarize && !englishOnly)
        q.append(QStringLiteral("multilang_mode=true"));
    return q;
}

// Turns query pairs into "key=value" strings so order and repeats both take part in the
// comparison.
QStringList flatten(const QList<QPair<QString, QString>> &query)
{
    QStringList out;
    for (const auto &[k, v] : query)
        out.append(k + u'=' + v);
    return out;
}
}

class ScribeClientTest final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void query_data();
    void query();
    void keyterms_data();
    void keyterms();
    void audioMessage();
    void messages_data();
    void messages();
    void refusedHandshake_data();
    void refusedHandshake();
    void silentServerEndsClosed();
    void closeFromServer();
    void ownCloseReportsNothing();
    void unreachableServer();

private:
    // Replaced in init before each test; unreachableServer resets it on purpose.
    std::unique_ptr<FakeScribeServer> server;
};

void ScribeClientTest::init()
{
    server = std::make_unique<FakeScribeServer>();
    QVERIFY(server->listen());
}

void ScribeClientTest::query_data()
{
    QTest::addColumn<bool>("diarize");
    QTest::addColumn<bool>("englishOnly");
    QTest::newRow("diarize, all languages") << true << false;
    QTest::newRow("diarize, English only") << true << true;
    QTest::newRow("no diarize, all languages") << false << false;
    QTest::newRow("no diarize, English only") << false << true;
}

void ScribeClientTest::query()
{
    QFETCH(bool, diarize);
    QFETCH(bool, englishOnly);
    ClientHarness h(server->address());
    h.open(diarize, englishOnly, {}, QStringLiteral("secret-key"));
    // The connection arrives asynchronously, so the count is polled until it reaches one.
    QTRY_COMPARE(server->connections().size(), 1);
    const auto &c = server->last();
    QCOMPARE(c.path, QStringLiteral("/v1/speech-to-text/realtime"));
    QCOMPARE(c.apiKey, QByteArray("secret-key"));
    QCOMPARE(flatten(c.query), expectedQuery(diarize, englishOnly));
    // The fake answers a wrong key the way the service does.
    QTRY_COMPARE(h.events(), QStringList{QStringLiteral("fatal:ElevenLabs 密钥无效，请在设置里重新填写。")});
}

void ScribeClientTest::keyterms_data()
{
    QTest::addColumn<QStringList>("terms");
    QTest::addColumn<QStringList>("sent");
    QStringList sixty;
    for (int i = 1; i <= 60; ++i)
        sixty.append(QStringLiteral("term%1").arg(i));
    // Only the first fifty terms are sent, in their given order.
    QTest::newRow("60 terms send the first 50") << sixty << sixty.mid(0, 50);
    QTest::newRow("none") << QStringList{} << QStringList{};
    const QStringList odd{QStringLiteral("C++"), QStringLiteral("R&D"), QStringLiteral("a=b"),
                          QStringLiteral("深度 求索"), QStringLiteral("#tag%")};
    // Terms with characters that have a meaning in a query must reach the server unchanged once it
    // has parsed the query.
    QTest::newRow("characters with a meaning in a query") << odd << odd;
}

void ScribeClientTest::keyterms()
{
    QFETCH(QStringList, terms);
    QFETCH(QStringList, sent);
    ClientHarness h(server->address());
    h.open(true, false, terms);
    QTRY_COMPARE(server->connections().size(), 1);
    QCOMPARE(server->last().values(QStringLiteral("keyterms")), sent);
    // Key terms come right after the fixed items and before diarize.
    const QStringList all = flatten(server->last().query);
    // With all languages there is no language_code item, so diarize=true sits after the four fixed
    // items and the terms: index 54 with fifty terms, 4 with none.
    QCOMPARE(all.indexOf(QStringLiteral("diarize=true")), 4 + sent.size());
}

void ScribeClientTest::audioMessage()
{
    // Integers must serialise as integers, the Boolean as a Boolean.
    const QByteArray json = ScribeClient::audioMessage(QByteArray("\x01\x02\x03\x04", 4));
    QVERIFY(json.contains("\"sample_rate\":16000"));
    QVERIFY(json.contains("\"commit\":false"));
    QVERIFY(json.contains("\"audio_base_64\":\"AQIDBA==\""));
    // The whole message is one compact JSON line.
    QVERIFY(!json.contains('\n'));

    ClientHarness h(server->address());
    // A varied byte pattern, so any reordering or truncation of the audio would show in the
    // comparison.
    QByteArray pcm(3200, '\0');
    for (int i = 0; i < pcm.size(); ++i)
        pcm[i] = char(i * 7);
    h.open();
    h.send(pcm); // still inside the handshake: must wait for it, not corrupt it
    QTRY_COMPARE(h.events(), QStringList{QStringLiteral("started")});
    h.send(pcm.left(640));
    // The chunk sent during the handshake is held and delivered first, unchanged, then the later
    // 640-byte chunk follows.
    QTRY_COMPARE(server->last().chunks.size(), 2);
    QCOMPARE(server->last().chunks[0], pcm);
    QCOMPARE(server->last().chunks[1], pcm.left(640));
    QVERIFY(server->last().badMessages.isEmpty());
}

void ScribeClientTest::messages_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("events");
    auto json = [](const QJsonObject &o) {
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    using F = FakeScribeServer;
    // Each row sends its message and then a committed "marker". Seeing the marker shows the
    // message was handled and the connection lived on, while rows that end the session never reach
    // it.
    const QString marker = QStringLiteral("committed:marker");

    QTest::newRow("partial with speakers")
        << json(F::partial(QStringLiteral("Hello world"),
                           {F::word(QStringLiteral("Hello"), QStringLiteral("speaker_0")), F::spacing(),
                            F::word(QStringLiteral("world"), QStringLiteral("speaker_1"))}))
        << QStringList{QStringLiteral("partial:Hello world|speaker_0,speaker_1"), marker};
    QTest::newRow("partial without words")
        << json(F::partial(QStringLiteral("Hello"))) << QStringList{QStringLiteral("partial:Hello"), marker};
    QTest::newRow("partial with empty text")
        << json(F::partial(QString())) << QStringList{QStringLiteral("partial:"), marker};
    // The non-object entry is skipped and the text still arrives, with no speaker list since the
    // one word names no speaker.
    QTest::newRow("partial with words that are not all objects")
        << QStringLiteral(R"({"message_type":"partial_transcript","text":"Hi","words":[{"text":"Hi"},3]})")
        << QStringList{QStringLiteral("partial:Hi"), marker};
    QTest::newRow("partial whose text is not text")
        << QStringLiteral(R"({"message_type":"partial_transcript","text":7})")
        << QStringList{QStringLiteral("partial:"), marker};
    // Committed text is trimmed, ideographic space included, and a committed message whose text is
    // blank or missing gives no event.
    QTest::newRow("committed is trimmed")
        << json(F::committed(QStringLiteral("  Good morning.\n"))) << QStringList{QStringLiteral("committed:Good morning."), marker};
    QTest::newRow("committed of blanks is nothing")
        << json(F::committed(QStringLiteral(" \n\t　"))) << QStringList{marker};
    QTest::newRow("committed without text is nothing")
        << QStringLiteral(R"({"message_type":"committed_transcript"})") << QStringList{marker};
    QTest::newRow("speakers merged")
        << json(F::speakersMerged(QStringLiteral("speaker_1"), QStringLiteral("speaker_0")))
        << QStringList{QStringLiteral("merged:speaker_1>speaker_0"), marker};
    // Both ids must be strings, or the merge is not reported.
    QTest::newRow("speakers merged with a number is nothing")
        << QStringLiteral(R"({"message_type":"speakers_merged","from_speaker_id":1,"to_speaker_id":"b"})")
        << QStringList{marker};
    // These three error types are fatal and end the session before the marker.
    QTest::newRow("auth error")
        << json(F::error(QStringLiteral("auth_error"), QStringLiteral("bad key")))
        << QStringList{QStringLiteral("fatal:ElevenLabs 密钥无效，请在设置里重新填写。")};
    QTest::newRow("quota exceeded")
        << QStringLiteral(R"({"message_type":"quota_exceeded"})")
        << QStringList{QStringLiteral("fatal:ElevenLabs 额度已用完。")};
    QTest::newRow("unaccepted terms")
        << QStringLiteral(R"({"message_type":"unaccepted_terms"})")
        << QStringList{QStringLiteral("fatal:需要先在 ElevenLabs 网站上接受服务条款。")};
    // These types are ignored even though they carry an error field.
    for (const char *type : {"warning", "insufficient_audio_activity", "commit_throttled",
                             "diarized_transcript", "committed_transcript_with_timestamps"}) {
        QTest::newRow(qPrintable(QStringLiteral("ignored %1 with error").arg(QLatin1String(type))))
            << json(F::error(QLatin1String(type), QStringLiteral("x"))) << QStringList{marker};
    }
    // An unknown type with a text error closes the session, the type and error joined by a
    // full-width colon. Without such an error, the unknown type is ignored.
    QTest::newRow("unknown type with error closes")
        << json(F::error(QStringLiteral("invalid_request"), QStringLiteral("keyterms too long")))
        << QStringList{QStringLiteral("closed:invalid_request：keyterms too long")};
    QTest::newRow("unknown type without error")
        << QStringLiteral(R"({"message_type":"something_new","detail":"x"})") << QStringList{marker};
    QTest::newRow("unknown type with a non-text error")
        << QStringLiteral(R"({"message_type":"something_new","error":{"code":1}})") << QStringList{marker};
    // Unreadable messages are skipped without ending the connection: broken JSON, a non-object, a
    // non-text type, or a 4 MiB unknown message.
    QTest::newRow("malformed JSON") << QStringLiteral(R"({"message_type":"committed_transcript",)")
                                    << QStringList{marker};
    QTest::newRow("JSON that is not an object") << QStringLiteral(R"(["committed_transcript"])")
                                                << QStringList{marker};
    QTest::newRow("type that is not text") << QStringLiteral(R"({"message_type":3,"error":"x"})")
                                           << QStringList{marker};
    QTest::newRow("oversized unknown message")
        << json(QJsonObject{{QStringLiteral("message_type"), QStringLiteral("blob")},
                            {QStringLiteral("data"), QString(4 * 1024 * 1024, u'x')}})
        << QStringList{marker};
    // An empty row stands for a binary frame. The committed JSON inside it must be ignored, so
    // only the marker appears.
    QTest::newRow("binary frame") << QString() << QStringList{marker};
}

void ScribeClientTest::messages()
{
    QFETCH(QString, message);
    QFETCH(QStringList, events);
    ClientHarness h(server->address());
    h.open();
    QTRY_COMPARE(h.events(), QStringList{QStringLiteral("started")});
    if (message.isEmpty())
        server->sendBinary(QByteArray(R"({"message_type":"committed_transcript","text":"bin"})"));
    else
        server->sendText(message);
    server->send(FakeScribeServer::committed(QStringLiteral("marker")));
    // Index 0 is "started", checked above, so more than one event means the row's outcome has
    // arrived.
    QTRY_VERIFY(h.events().size() > 1 && (h.events().last() == QLatin1String("committed:marker") || h.ended()));
    QCOMPARE(h.events().mid(1), events);
    // finished must be true exactly when the events ended in fatal or closed.
    QCOMPARE(h.finished(), h.ended());
}

void ScribeClientTest::refusedHandshake_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("end"); // the whole event, or how a closed one begins
    const QString keyRefused = QStringLiteral("fatal:ElevenLabs 拒绝了连接（HTTP %1），请检查密钥。");
    // Statuses 401 and 403 give a fatal key message naming the status. Others end as "closed:"
    // with the status number somewhere in the reason.
    QTest::newRow("401") << 401 << keyRefused.arg(401);
    QTest::newRow("403") << 403 << keyRefused.arg(403);
    // Only the key's refusals are fatal; anything else is a failed connection, tried again.
    QTest::newRow("429") << 429 << QStringLiteral("closed:");
    QTest::newRow("500") << 500 << QStringLiteral("closed:");
    QTest::newRow("502") << 502 << QStringLiteral("closed:");
    QTest::newRow("503") << 503 << QStringLiteral("closed:");
}

void ScribeClientTest::refusedHandshake()
{
    QFETCH(int, status);
    QFETCH(QString, end);
    server->mode = FakeScribeServer::Mode::refuse;
    server->refusalStatus = status;
    ClientHarness h(server->address());
    h.open();
    // The held audio must never be written on a refused connection, as the checks at the end show.
    h.send(QByteArray(3200, '\1')); // held while the handshake runs
    QTRY_VERIFY(h.ended());
    QCOMPARE(h.events().size(), 1);
    if (end.startsWith(QLatin1String("fatal")))
        QCOMPARE(h.events().first(), end);
    else
        QVERIFY2(h.events().first().startsWith(end) && h.events().first().contains(QString::number(status)),
                 qPrintable(h.events().first()));
    QVERIFY(h.finished());
    // A refused upgrade never reports an opening.
    QCOMPARE(h.opened(), 0);
    // The client ends the refused connection without a byte after its request: neither the
    // held audio nor a WebSocket closing frame, which an HTTP server reads as garbage.
    QTRY_COMPARE(server->refusedEnded, 1);
    // toHex makes a failing comparison print the stray bytes readably.
    QCOMPARE(server->strayBytes.toHex(), QByteArray());
}

void ScribeClientTest::silentServerEndsClosed()
{
    server->mode = FakeScribeServer::Mode::silent;
    // A 400 ms handshake time-out keeps the test short; the 5 s wait leaves room for a slow
    // machine.
    ClientHarness h(Endpoints{.scribe = server->address(), .scribeHandshakeTimeoutMs = 400});
    h.open();
    QTRY_VERIFY_WITH_TIMEOUT(h.ended(), 5000);
    // The client connects from its own thread; the server takes the connection when the test
    // thread's event loop next runs, which on a busy machine may be after the client gave up.
    QTRY_COMPARE(server->rawConnections(), 1);
    QCOMPARE(h.events().size(), 1);
    QVERIFY(h.events().first().startsWith(QLatin1String("closed")));
}

void ScribeClientTest::closeFromServer()
{
    ClientHarness h(server->address());
    h.open();
    QTRY_COMPARE(h.events(), QStringList{QStringLiteral("started")});
    server->closeFromServer();
    QTRY_VERIFY(h.ended());
    // A close begun by the server yields a bare "closed", with no reason.
    QCOMPARE(h.events(), (QStringList{QStringLiteral("started"), QStringLiteral("closed")}));
    QVERIFY(h.finished());
    // The harness still calls send after the end; the server must receive no chunk.
    h.send(QByteArray(3200, '\0')); // sends nothing once finished
    QTest::qWait(50);
    QCOMPARE(server->last().chunks.size(), 0);
}

void ScribeClientTest::ownCloseReportsNothing()
{
    ClientHarness h(server->address());
    h.open();
    QTRY_COMPARE(h.events(), QStringList{QStringLiteral("started")});
    h.close();
    // The second close adds no event and does not disturb the first.
    h.close();
    QVERIFY(h.finished());
    QTRY_VERIFY(server->last().closedByClient);
    // Whatever the server still says, and the end of the socket, reach nobody.
    server->send(FakeScribeServer::committed(QStringLiteral("late")));
    server->send(FakeScribeServer::error(QStringLiteral("auth_error"), QStringLiteral("x")));
    QTest::qWait(100);
    QCOMPARE(h.events(), QStringList{QStringLiteral("started")});
}

void ScribeClientTest::unreachableServer()
{
    const QUrl address = server->address();
    // Destroying the server stops listening, so the client's connection fails and ends as a single
    // closed event.
    server.reset(); // nothing listens there any more
    ClientHarness h(address);
    h.open();
    QTRY_VERIFY(h.ended());
    QCOMPARE(h.events().size(), 1);
    QVERIFY(h.events().first().startsWith(QLatin1String("closed")));
}

DODEDAROV_TEST(ScribeClientTest)
#include "ScribeClientTest.moc"
