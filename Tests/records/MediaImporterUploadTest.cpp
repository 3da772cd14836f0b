// The upload to the batch recogniser against a loopback fake: the body file byte for byte, the
// header fields made safe, every reply status, the time limits, and failures while the body is
// assembled, which must send nothing.
#include "TestMain.h"

#include "fakes/FakeSpeechToTextServer.h"
#include "fakes/FileSizeLimit.h"
#include "records/MediaImporter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

using Script = FakeSpeechToTextServer::Script;
// The fake is told to accept only this key, and every failure message in `replies` is checked so
// that it never contains it.
const QString key = QStringLiteral("test-elevenlabs-key");

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The generator is seeded with the size, so a given size gives the same bytes on every run.
    // Each byte keeps the low 8 bits of a 32-bit draw.
    QRandomGenerator generator{quint32(size)};
    for (char &byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

// Builds one text part the way the upload body must have it. For example, boundary "B", name
// "diarize" and value "true" give `--B\r\nContent-Disposition: form-data;
// name="diarize"\r\n\r\ntrue\r\n`.
QByteArray part(const QByteArray &boundary, const QByteArray &name, const QByteArray &value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

} // namespace

// Registers `Script` as a metatype so it can be a data column for `QTest::addColumn` and `QFETCH`.
Q_DECLARE_METATYPE(Script)

class MediaImporterUploadTest final : public QObject {
    Q_OBJECT

private:
    // Made again in `init` for every test function and data row, and destroyed in `cleanup`, so
    // requests and connections counted by the fake belong to one row only.
    std::unique_ptr<FakeSpeechToTextServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    Endpoints m_endpoints; // the fake recogniser, with the product's upload limits unless a test sets its own

    // Writes into the per-test temporary folder. It returns an empty path when opening fails or
    // fewer bytes are written than given, which callers can check with `isEmpty`.
    QString makeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_folder->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // One upload, waited for; its work folder stays for the test to look into.
    MediaImporter::UploadResult upload(const QString &audio, const QStringList &keyterms = {},
                                       bool englishOnly = false)
    {
        std::optional<MediaImporter::UploadResult> result;
        MediaImporter::upload(m_endpoints, audio, key, keyterms, englishOnly, m_folder->path(),
                              [&result](const MediaImporter::UploadResult &r) { result = r; });
        // Spins the event loop for up to 60 s. On timeout it returns a made-up error result, so
        // callers report "test: no result" instead of reading an empty optional.
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 60000))
            return {{}, MediaImporter::ImportError{QStringLiteral("test: no result")}, false, {}};
        return *result;
    }

private slots:
    // Endpoints are reset to their defaults on every row, so a time limit set by one `limits` row
    // does not carry into the next. Only the recogniser address is pointed at the loopback fake.
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_server = std::make_unique<FakeSpeechToTextServer>();
        // The fake must be listening before `baseUrl` gives a usable address.
        QVERIFY(m_server->listen());
        m_server->expectedKey = key.toUtf8();
        m_endpoints = Endpoints();
        m_endpoints.elevenLabs = m_server->baseUrl();
    }

    void cleanup()
    {
        m_server.reset();
        m_folder.reset();
    }

    // The rows cover both optional parts, the English-only language code and the key terms,
    // including terms with non-ASCII text.
    void bodyIsExactlyTheMultipart_data()
    {
        QTest::addColumn<bool>("englishOnly");
        QTest::addColumn<QStringList>("keyterms");
        QTest::newRow("plain") << false << QStringList();
        QTest::newRow("english only") << true << QStringList();
        QTest::newRow("key terms") << false << QStringList{"Tessaly", "Dodedarov 会议", "三个词"};
        QTest::newRow("english only and key terms") << true << QStringList{"Alpha", "Beta"};
    }

    void bodyIsExactlyTheMultipart()
    {
        QFETCH(bool, englishOnly);
        QFETCH(QStringList, keyterms);
        // Random content means any reordering, truncation or re-encoding of the audio shows up in
        // the byte-for-byte comparison below.
        const QByteArray audioBytes = randomBytes(70000);
        const QString audio = makeFile(QStringLiteral("clip.m4a"), audioBytes);
        const MediaImporter::UploadResult result = upload(audio, keyterms, englishOnly);
        QVERIFY2(!result.error, qPrintable(result.error ? result.error->message : QString()));
        QCOMPARE(m_server->requests().size(), 1);
        const FakeSpeechToTextServer::Request &request = m_server->requests().front();
        QCOMPARE(request.problem, QByteArray());
        // The boundary is the 15-character prefix followed by 36 more characters. The suffix must
        // equal its uppercase form, so it holds no lowercase letters.
        QVERIFY(request.boundary.startsWith("TessalyBoundary"));
        QCOMPARE(request.boundary.size(), 15 + 36);
        QCOMPARE(request.boundary.mid(15), request.boundary.mid(15).toUpper());

        // Expected order: the four fixed fields, then `language_code` only when English-only, then
        // one `keyterms` part per term in the given order, then the file part, then the closing
        // boundary with its trailing "--". Any other order fails the comparison.
        QByteArray expected = part(request.boundary, "model_id", "scribe_v2")
            + part(request.boundary, "timestamps_granularity", "word")
            + part(request.boundary, "diarize", "true") + part(request.boundary, "tag_audio_events", "false");
        if (englishOnly)
            expected += part(request.boundary, "language_code", "en");
        for (const QString &term : keyterms)
            expected += part(request.boundary, "keyterms", term.toUtf8());
        expected += "--" + request.boundary
            + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"clip.m4a\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n"
            + audioBytes + "\r\n--" + request.boundary + "--\r\n";

        // The body file, named `upload-…`, lies directly in the work folder given to `upload` and
        // still exists after the result arrives.
        QVERIFY(QFileInfo(result.bodyFile).fileName().startsWith(QStringLiteral("upload-")));
        QCOMPARE(QFileInfo(result.bodyFile).absolutePath(), QFileInfo(m_folder->path()).absoluteFilePath());
        QFile body(result.bodyFile);
        QVERIFY(body.open(QIODevice::ReadOnly));
        QCOMPARE(body.readAll(), expected);

        // The fake read the same parts off the wire.
        QCOMPARE(request.values("keyterms").size(), keyterms.size());
        // Four fixed text parts plus the optional language part plus one per term. For example,
        // "english only and key terms" expects 4 + 1 + 2 = 7.
        QCOMPARE(request.textParts.size(), 4 + (englishOnly ? 1 : 0) + keyterms.size());
        // Size and SHA-256 of the file part as the fake received it, checking the bytes on the
        // wire and not only the file on disk.
        QCOMPARE(request.fileSize, audioBytes.size());
        QCOMPARE(request.fileSha256, QCryptographicHash::hash(audioBytes, QCryptographicHash::Sha256).toHex());
        QCOMPARE(request.header("xi-api-key"), key.toUtf8());
        // The boundary in the header must be the same one that delimits the body.
        QCOMPARE(request.header("content-type"), "multipart/form-data; boundary=" + request.boundary);
    }

    // The file name loses double quotes, line feeds, carriage returns, backslashes and control
    // characters. A key term keeps its quote but has each CR and each LF replaced by a space, so
    // "x\r\ny" becomes "x  y" with two spaces. Chinese text passes through as UTF-8 in both.
    void headerFieldsAreMadeSafe_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("sentName");
        QTest::addColumn<QString>("keyterm");
        QTest::addColumn<QByteArray>("sentKeyterm");
        QTest::newRow("double quote") << "say \"hi\".m4a" << QByteArray("say hi.m4a") << "a\"b" << QByteArray("a\"b");
        QTest::newRow("line feed") << "two\nlines.mp3" << QByteArray("twolines.mp3") << "x\ny" << QByteArray("x y");
        QTest::newRow("carriage return") << "cr\r.mp3" << QByteArray("cr.mp3") << "x\r\ny" << QByteArray("x  y");
        QTest::newRow("backslash") << "back\\slash.wav" << QByteArray("backslash.wav") << "t" << QByteArray("t");
        QTest::newRow("control") << QStringLiteral("bell\u0007.wav") << QByteArray("bell.wav") << "t" << QByteArray("t");
        QTest::newRow("chinese") << "会议 录音.m4a" << QStringLiteral("会议 录音.m4a").toUtf8() << "语音" << QStringLiteral("语音").toUtf8();
    }

    void headerFieldsAreMadeSafe()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, sentName);
        QFETCH(QString, keyterm);
        QFETCH(QByteArray, sentKeyterm);
        const QString audio = makeFile(fileName, randomBytes(1000));
        QVERIFY(!audio.isEmpty());
        const MediaImporter::UploadResult result = upload(audio, {keyterm});
        QVERIFY2(!result.error, qPrintable(result.error ? result.error->message : QString()));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().front().problem, QByteArray());
        QCOMPARE(m_server->requests().front().fileName, sentName);
        // Exactly one `keyterms` value must arrive, holding the sanitized term.
        QCOMPARE(m_server->requests().front().values("keyterms"), QList<QByteArray>{sentKeyterm});
    }

    void replies_data()
    {
        QTest::addColumn<Script>("script");
        // This column's existing comment gives its meaning. A non-empty message must match
        // exactly.
        QTest::addColumn<QString>("message"); // empty: success with the body
        // Builds the fallback message from the status code and the reply text, for statuses that
        // have no specific message.
        const auto general = [](int status, const QString &text) {
            return QStringLiteral("ElevenLabs 转写失败（HTTP %1）：").arg(status) + text;
        };
        const Script words = Script::words({{"Hi", 0, 0.4, "speaker_0"}});
        QTest::newRow("200 words") << words << QString();
        // A 200 with a non-JSON body still counts as success; the raw body is handed back in
        // `data`.
        QTest::newRow("200 not json") << Script::reply(200, "<html>busy</html>") << QString();
        QTest::newRow("401") << Script::reply(401, R"({"detail":{"status":"invalid_api_key"}})")
                             << "ElevenLabs 密钥无效，请在设置里重新填写。";
        QTest::newRow("402") << Script::reply(402, "{}") << "ElevenLabs 额度不够了。";
        // `quota_exceeded` in either `detail.status` or `detail.code` gives the same message as
        // 402, whatever the status (401 or 400 here).
        QTest::newRow("401 quota_exceeded status")
            << Script::reply(401, R"({"detail":{"status":"quota_exceeded","message":"This request exceeds your quota."}})")
            << "ElevenLabs 额度不够了。";
        QTest::newRow("400 quota_exceeded code")
            << Script::reply(400, R"({"detail":{"code":"quota_exceeded"}})") << "ElevenLabs 额度不够了。";
        const QByteArray keytermsBody = R"({"detail":{"status":"invalid_keyterms","message":"Too many keyterms"}})";
        QTest::newRow("400 keyterms") << Script::reply(400, keytermsBody) << general(400, QString::fromUtf8(keytermsBody));
        // Only 200 counts as success; other 2xx codes such as 201 and 204 get the fallback
        // message.
        QTest::newRow("201") << Script::reply(201, "{}") << general(201, "{}");
        QTest::newRow("204") << Script::reply(204, {}) << general(204, {});
        // The Location header points at port 1 on loopback. The expected 301 fallback message,
        // together with the single-request check, shows the redirect is reported and not followed.
        Script moved = Script::reply(301, "moved");
        moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.1:1/elsewhere")));
        QTest::newRow("301 is not followed") << moved << general(301, "moved");
        // Reply text in the message is cut to 300 bytes: 400 'e' become 300 'e'.
        QTest::newRow("500 over 300 bytes") << Script::reply(500, QByteArray(400, 'e')) << general(500, QString(300, u'e'));
        // 299 'e' plus two 3-byte UTF-8 characters make 305 bytes. The 300-byte cut falls inside
        // the first character, which is dropped whole, leaving 299 'e'.
        QTest::newRow("500 cut inside a character")
            << Script::reply(500, QByteArray(299, 'e') + QStringLiteral("字尾").toUtf8())
            << general(500, QString(299, u'e'));
        // 297 + 3 = 300 bytes exactly, so the final character is kept.
        QTest::newRow("500 of exactly 300 bytes ending in a character")
            << Script::reply(500, QByteArray(297, 'e') + QStringLiteral("字").toUtf8())
            << general(500, QString(297, u'e') + QStringLiteral("字"));
        // An invalid byte at the start leaves the reply text empty instead of partly decoded.
        QTest::newRow("500 invalid UTF-8 before the cut")
            << Script::reply(500, "\xff" + QByteArray(20, 'e')) << general(500, {});
        // The fake sends less than it declares, and the result is the lost-connection message even
        // though the status is 200.
        Script cut = Script::reply(200, words.body);
        cut.cutShort = true;
        QTest::newRow("reply shorter than declared") << cut << "和 ElevenLabs 的连接断了，请再试一次。";
    }

    void replies()
    {
        QFETCH(Script, script);
        QFETCH(QString, message);
        m_server->enqueue(script);
        const MediaImporter::UploadResult result = upload(makeFile(QStringLiteral("a.m4a"), randomBytes(5000)), {"kt"});
        QVERIFY(!result.cancelled);
        if (message.isEmpty()) {
            QVERIFY2(!result.error, qPrintable(result.error ? result.error->message : QString()));
            QCOMPARE(result.data, script.body);
        } else {
            QVERIFY(result.error);
            QCOMPARE(result.error->message, message);
            // The key must never leak into a user-facing message.
            QVERIFY(!result.error->message.contains(key));
        }
        // One request per row: no retry and no follow-up request after any reply.
        QCOMPARE(m_server->requests().size(), 1);
    }

    void limits_data()
    {
        // Time limits in the following columns are in seconds; `delayMs` is in milliseconds.
        QTest::addColumn<int>("delayMs"); // -1: silent
        QTest::addColumn<double>("connect");
        QTest::addColumn<double>("idle");
        QTest::addColumn<double>("total");
        QTest::addColumn<QString>("message");
        // With idle 0.5 s and total 60 s, the idle limit fires. The next row swaps them so the
        // total limit fires. Both give the same timeout message.
        QTest::newRow("silence hits the idle limit") << -1 << 30.0 << 0.5 << 60.0 << "ElevenLabs 转写超时了，请稍后再试。";
        QTest::newRow("silence hits the total limit") << -1 << 30.0 << 30.0 << 0.5 << "ElevenLabs 转写超时了，请稍后再试。";
        // The connect limit ends once the body starts to leave; a long wait for the answer after
        // that is the service transcribing.
        QTest::newRow("answer slower than the connect limit")
            << 4000 << 2.0 << 30.0 << 60.0 << QString();
    }

    void limits()
    {
        QFETCH(int, delayMs);
        QFETCH(double, connect);
        QFETCH(double, idle);
        QFETCH(double, total);
        QFETCH(QString, message);
        Script script = Script::words({{"Hi", 0, 0.4, "speaker_0"}});
        // A negative delay means the fake never answers; `std::max` keeps the delay passed to the
        // fake at zero or above.
        script.silent = delayMs < 0;
        script.delayMs = std::max(delayMs, 0);
        m_server->enqueue(script);
        // Set after `init` has reset the endpoints, so these limits apply to this row only.
        m_endpoints.uploadConnectTimeout = connect;
        m_endpoints.uploadIdleTimeout = idle;
        m_endpoints.uploadTotalTimeout = total;
        const MediaImporter::UploadResult result = upload(makeFile(QStringLiteral("a.m4a"), randomBytes(5000)));
        QVERIFY(!result.cancelled);
        if (message.isEmpty()) {
            QVERIFY2(!result.error, qPrintable(result.error ? result.error->message : QString()));
            QCOMPARE(result.data, script.body);
        } else {
            QVERIFY(result.error);
            QCOMPARE(result.error->message, message);
        }
    }

    // Listening on port 0 picks a free loopback port. Closing the server before the upload leaves
    // nothing listening there, so the connection is refused and the unreachable-service message is
    // expected.
    void noServer()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        m_endpoints.elevenLabs = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
        closed.close();
        const MediaImporter::UploadResult result = upload(makeFile(QStringLiteral("a.m4a"), randomBytes(100)));
        QVERIFY(result.error);
        QCOMPARE(result.error->message, QStringLiteral("连不上 ElevenLabs，请检查网络后再试。"));
    }

    void cancelIsNotATimeout()
    {
        Script silent;
        silent.silent = true;
        m_server->enqueue(silent);
        // A 600 s idle limit means no timeout can end the wait; a result here can only come from
        // the cancel.
        m_endpoints.uploadIdleTimeout = 600;
        std::optional<MediaImporter::UploadResult> result;
        const MediaImporter::Upload handle = MediaImporter::upload(
            m_endpoints, makeFile(QStringLiteral("a.m4a"), randomBytes(100)), key, {}, false, m_folder->path(),
            [&result](const MediaImporter::UploadResult &r) { result = r; });
        // Waiting until the fake has received the request puts the cancel while the request is in
        // flight. The result must then be marked cancelled and carry no error, unlike a timeout.
        QSignalSpy received(m_server.get(), &FakeSpeechToTextServer::requestReceived);
        QVERIFY(received.wait(30000));
        handle.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        QVERIFY(result->cancelled);
        QVERIFY(!result->error);
    }

    // Nothing may be sent when the body could not be assembled whole.
    void assemblyFailuresSendNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty file") << "empty" << "这个文件是空的。";
        QTest::newRow("missing file") << "missing" << "读不了这个文件。";
        QTest::newRow("read error after the first chunk") << "read error" << "读不了这个文件。";
        QTest::newRow("file shorter than at opening") << "short read" << "读不了这个文件。";
        QTest::newRow("work folder missing") << "no folder" << "无法准备上传文件。";
    }

    void assemblyFailuresSendNothing()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        // The file is one chunk plus 1000 bytes, so reading it takes at least two reads and the
        // injected reader can fail on the second.
        QString audio = makeFile(QStringLiteral("big.m4a"), randomBytes(MediaImporter::chunkSize + 1000));
        if (failure == u"empty")
            audio = makeFile(QStringLiteral("empty.m4a"), {});
        else if (failure == u"missing")
            audio = m_folder->filePath(QStringLiteral("gone.m4a"));
        int reads = 0;
        MediaImporter::Disk::ChunkReader readChunk;
        // Only the "read error" and "short read" rows install a reader.
        if (failure == u"read error" || failure == u"short read") {
            const bool error = failure == u"read error";
            // The first call reads real data. Later calls return -1 to signal an error, or 0 to
            // end early, as if the file were shorter than when it was opened.
            readChunk = [&reads, error](QFile &source, char *buffer, qint64 size) -> qint64 {
                if (++reads == 1)
                    return source.read(buffer, size);
                return error ? -1 : 0;
            };
        }
        std::optional<MediaImporter::UploadResult> result;
        // Two folder levels that do not exist under the temporary folder, so the body file cannot
        // be created.
        const QString work = failure == u"no folder" ? m_folder->filePath(QStringLiteral("none/deeper")) : m_folder->path();
        MediaImporter::upload(m_endpoints, audio, key, {}, false, work, [&result](const MediaImporter::UploadResult &r) { result = r; },
                              readChunk);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        QVERIFY(result->error);
        QCOMPARE(result->error->message, message);
        // Zero connections: no TCP connection was opened at all, not just no complete request.
        QCOMPARE(m_server->connections(), 0);
    }

    // A body that can't be written whole (here: the file-size limit) is never posted.
    void writeFailureSendsNothing()
    {
        // The 300000-byte audio makes a body larger than the 100000-byte limit set below, so
        // writing it cannot finish.
        const QString audio = makeFile(QStringLiteral("a.m4a"), randomBytes(300000));
        std::optional<MediaImporter::UploadResult> result;
        bool arrived = false;
        {
            // The limit lives only inside this block, and the wait happens inside it, so the body
            // is written under the limit. The limit is lifted again before the checks and
            // `cleanup` run.
            const FileSizeLimit limit(100000);
            QVERIFY(limit.holds());
            MediaImporter::upload(m_endpoints, audio, key, {}, false, m_folder->path(),
                                  [&result](const MediaImporter::UploadResult &r) { result = r; });
            arrived = QTest::qWaitFor([&] { return result.has_value(); }, 30000);
        }
        QVERIFY(arrived);
        QVERIFY(result->error);
        QCOMPARE(result->error->message, QStringLiteral("无法准备上传文件。"));
        QCOMPARE(m_server->connections(), 0);
    }
};

DODEDAROV_TEST(MediaImporterUploadTest)
#include "MediaImporterUploadTest.moc"
