// The request to ElevenLabs' batch recogniser: the multipart body assembled on disk, posted
// from that file, and the reply turned into its bytes or a Chinese message.
#include "records/MediaImporter.h"

#include "common/ServiceRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// User-facing Chinese messages carried in ImportError; each constant's name says which failure it
// reports.
const QString cannotPrepare = QStringLiteral("无法准备上传文件。");
const QString cannotRead = QStringLiteral("读不了这个文件。");
const QString emptyFile = QStringLiteral("这个文件是空的。");
const QString noConnection = QStringLiteral("连不上 ElevenLabs，请检查网络后再试。");
const QString timedOut = QStringLiteral("ElevenLabs 转写超时了，请稍后再试。");
const QString connectionLost = QStringLiteral("和 ElevenLabs 的连接断了，请再试一次。");
const QString invalidReply = QStringLiteral("ElevenLabs 没有返回有效响应。");
const QString invalidKey = QStringLiteral("ElevenLabs 密钥无效，请在设置里重新填写。");
const QString noQuota = QStringLiteral("ElevenLabs 额度不够了。");

// A fresh uppercase UUID without braces; upload uses it both for the body file's name and for the
// multipart boundary, so neither repeats between uploads.
QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A header value must not end its line early or break out of its quotes.
QByteArray headerFileName(const QString &name)
{
    // Quotes, backslashes and control characters, including CR and LF, are dropped: a name such as
    // a"b\r.mp3 becomes ab.mp3.
    QString clean;
    for (const QChar c : name) {
        if (c == u'"' || c == u'\\' || c.category() == QChar::Other_Control)
            continue;
        clean.append(c);
    }
    return clean.toUtf8();
}

// CR and LF become spaces so a keyterm cannot end its form part early; every other character is
// kept.
QByteArray partValue(const QString &value)
{
    QString clean = value;
    clean.replace(u'\r', u' ').replace(u'\n', u' ');
    return clean.toUtf8();
}

// One form-data field: the boundary line, its Content-Disposition header, a blank line, the value
// and a closing CRLF.
QByteArray textPart(const QByteArray &boundary, const QByteArray &name, const QByteArray &value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n"
        + value + "\r\n";
}

// Result of assemble. No error also covers a copy stopped by cancellation; upload's continuation
// tells the two apart by reading cancelled.
struct Assembly {
    std::optional<QString> error; // empty when the body is complete
};

// Writes the whole body file; runs on a worker thread.
Assembly assemble(const QString &audio, const QString &bodyPath, const QByteArray &boundary,
                  const QStringList &keyterms, bool englishOnly, const std::atomic_bool &cancelled,
                  const MediaImporter::Disk::ChunkReader &readChunk)
{
    // Truncate drops anything already at bodyPath.
    QFile body(bodyPath);
    if (!body.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {cannotPrepare};
    // The fixed fields come first; englishOnly adds a language_code part, and each keyterm becomes
    // its own part under the same name.
    QByteArray head = textPart(boundary, "model_id", "scribe_v2")
        + textPart(boundary, "timestamps_granularity", "word") + textPart(boundary, "diarize", "true")
        + textPart(boundary, "tag_audio_events", "false");
    if (englishOnly)
        head += textPart(boundary, "language_code", "en");
    for (const QString &term : keyterms)
        head += textPart(boundary, "keyterms", partValue(term));
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\""
        + headerFileName(QFileInfo(audio).fileName())
        + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";

    // The source is opened and its size checked before the head is written, so an unreadable or
    // empty file stops with the body file still empty.
    QFile source(audio);
    if (!source.open(QIODevice::ReadOnly))
        return {cannotRead};
    const qint64 size = source.size();
    if (size == 0)
        return {emptyFile};
    if (body.write(head) != head.size())
        return {cannotPrepare};

    // The copy goes in chunkSize pieces through readChunk when one is given, otherwise through
    // QFile::read.
    QByteArray buffer(MediaImporter::chunkSize, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        // Cancellation is checked before each chunk and returns no error; the continuation then
        // reports a cancel.
        if (cancelled.load())
            return {};
        const qint64 read = readChunk
            ? readChunk(source, buffer.data(), buffer.size())
            : source.read(buffer.data(), buffer.size());
        if (read < 0)
            return {cannotRead};
        if (read == 0)
            break;
        if (body.write(buffer.constData(), read) != read)
            return {cannotPrepare};
        copied += read;
    }
    // A file that shrank while it was read would be sent cut short.
    if (copied != size)
        return {cannotRead};
    // The leading CRLF ends the file part before the closing delimiter.
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    if (body.write(tail) != tail.size() || !body.flush())
        return {cannotPrepare};
    body.close();
    // close can still fail while writing buffered bytes, so the error is checked after it.
    if (body.error() != QFileDevice::NoError)
        return {cannotPrepare};
    return {};
}

// Up to 300 bytes of an error reply as text. A cut inside the last character drops that
// character; bytes that are not UTF-8 elsewhere give nothing.
QString replyExcerpt(const QByteArray &body)
{
    QByteArray head = body.left(300);
    if (body.size() > 300) {
        // Walks back over at most three continuation bytes (10xxxxxx) at the cut to find the byte
        // that starts the last character.
        qsizetype lead = head.size() - 1;
        int continuation = 0;
        while (lead >= 0 && continuation < 3 && (uchar(head.at(lead)) & 0xC0) == 0x80) {
            --lead;
            ++continuation;
        }
        if (lead >= 0) {
            const uchar first = uchar(head.at(lead));
            // The lead byte gives the sequence length. Example: a three-byte character whose first
            // two bytes are the last two of the 300 gives continuation 1 and length 3; 2 < 3, so
            // the head is cut to 298 bytes.
            const int length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            if (length > 1 && continuation + 1 < length)
                head.truncate(lead);
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(head);
    // Any invalid UTF-8 left in the head gives an empty excerpt rather than replacement
    // characters.
    if (decoder.hasError())
        return {};
    return text;
}

bool quotaExceeded(const QByteArray &body)
{
    // A body that is not a JSON object, or has no detail object, gives empty values, so the check
    // is false.
    const QJsonObject detail = QJsonDocument::fromJson(body).object().value(QLatin1String("detail")).toObject();
    const QString marker = QStringLiteral("quota_exceeded");
    return detail.value(QLatin1String("status")).toString() == marker
        || detail.value(QLatin1String("code")).toString() == marker;
}

QString statusMessage(int status, const QByteArray &body)
{
    // The quota marker wins over the status: a 401 whose body says quota_exceeded is reported as
    // no quota. Statuses other than 401 and 402 get the status number and an excerpt of the body.
    if (quotaExceeded(body))
        return noQuota;
    if (status == 401)
        return invalidKey;
    if (status == 402)
        return noQuota;
    return QStringLiteral("ElevenLabs 转写失败（HTTP ") + QString::number(status) + QStringLiteral("）：")
        + replyExcerpt(body);
}

bool isConnectFailure(QNetworkReply::NetworkError error)
{
    // The errors that mean the request never reached the service; finished uses this only when no
    // HTTP status arrived.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

} // namespace

// One upload in flight. Main-thread fields except `cancelled`, which the copy reads.
struct MediaImporter::Upload::State {
    std::atomic_bool cancelled{false};
    MediaImporter::UploadHandler done;
    QString bodyFile;
    QPointer<QNetworkAccessManager> manager;
    QPointer<QNetworkReply> reply;
    // The first limit timer to fire records itself here; finished picks the message by it.
    enum class Limit { none, connect, idle, total } limit = Limit::none;

    void finish(const MediaImporter::UploadResult &result)
    {
        // The manager goes later, not at once, because finish runs inside a handler of a reply the
        // manager made.
        if (manager)
            manager->deleteLater();
        // Released before the call so nothing the handler holds outlives the upload.
        const MediaImporter::UploadHandler handler = std::move(done);
        // After the move done is empty, so a second finish call reports nothing. The caller's copy
        // of the result is given the body file's path.
        done = nullptr;
        if (handler) {
            MediaImporter::UploadResult withBody = result;
            withBody.bodyFile = bodyFile;
            handler(withBody);
        }
    }
};

void MediaImporter::Upload::cancel() const
{
    // A handle that never got a state does nothing. Before the post there is no reply, and the
    // flag alone stops the copy and is read by the continuation.
    if (!m_state)
        return;
    m_state->cancelled = true;
    if (m_state->reply)
        m_state->reply->abort(); // reports through finished, as a cancel
}

namespace {

// The upload limits: from the post until the first body bytes leave; without any byte sent or
// received (the service is silent while it transcribes); the whole transfer.
void post(const std::shared_ptr<MediaImporter::Upload::State> &state, const Endpoints &endpoints,
          const QString &key, const QByteArray &boundary)
{
    using State = MediaImporter::Upload::State;
    // On the main thread; the body file is opened for reading, and a failure is reported as
    // cannotPrepare.
    auto *body = new QFile(state->bodyFile);
    if (!body->open(QIODevice::ReadOnly)) {
        delete body;
        state->finish({{}, MediaImporter::ImportError{cannotPrepare}, false, {}});
        return;
    }
    // A manager per upload: nothing of one upload (cookies, connections, cache) reaches another.
    auto *manager = new QNetworkAccessManager;
    // Kept so finish can delete the manager.
    state->manager = manager;
    QUrl url = endpoints.elevenLabs;
    // One trailing slash is stripped from the base path, so there is no doubled slash when
    // uploadPath begins with one.
    url.setPath(url.path().chopped(url.path().endsWith(u'/') ? 1 : 0) + MediaImporter::uploadPath);
    QNetworkRequest request = ServiceRequest::to(url);
    request.setRawHeader("xi-api-key", key.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=" + boundary));
    // No redirects followed, no cache, no cookies: the answer comes straight from this request,
    // and a 3xx arrives as its own status and goes to statusMessage.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = manager->post(request, body);
    // The body file now belongs to the reply and is freed with it.
    body->setParent(reply);
    state->reply = reply;

    // Each limit is a single-shot timer owned by the reply. On timeout it records its limit only
    // if none is recorded yet, then aborts, which reports through finished.
    const auto limitTimer = [&](double seconds, State::Limit limit) {
        auto *timer = new QTimer(reply);
        timer->setSingleShot(true);
        timer->setInterval(std::chrono::milliseconds(qint64(seconds * 1000)));
        QObject::connect(timer, &QTimer::timeout, reply, [state, limit] {
            if (state->limit == State::Limit::none)
                state->limit = limit;
            if (state->reply)
                state->reply->abort();
        });
        timer->start();
        return timer;
    };
    // All three limits start at the post; the total timer is never restarted.
    QTimer *connectTimer = limitTimer(endpoints.uploadConnectTimeout, State::Limit::connect);
    QTimer *idleTimer = limitTimer(endpoints.uploadIdleTimeout, State::Limit::idle);
    limitTimer(endpoints.uploadTotalTimeout, State::Limit::total);

    // The first byte sent stops the connect limit; each progress report restarts the idle limit.
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [connectTimer, idleTimer](qint64 sent, qint64) {
        if (sent > 0)
            connectTimer->stop();
        idleTimer->start();
    });
    // Anything received also restarts the idle limit.
    const auto heard = [idleTimer] { idleTimer->start(); };
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, heard);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, heard);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, heard);

    QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply] {
        // deleteLater keeps the reply readable for the rest of this handler.
        reply->deleteLater();
        const QNetworkReply::NetworkError error = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Limits are checked before cancellation and errors because a timer's abort also shows up
        // as an error.
        if (state->limit == State::Limit::connect) {
            state->finish({{}, MediaImporter::ImportError{noConnection}, false, {}});
        } else if (state->limit != State::Limit::none) {
            state->finish({{}, MediaImporter::ImportError{timedOut}, false, {}});
        } else if (state->cancelled) {
            state->finish({{}, std::nullopt, true, {}});
        } else if (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
            // Transport failures; a reply cut short (also shorter than it declared) lands here
            // once its head has arrived.
            const bool before = !status.isValid() && isConnectFailure(error);
            state->finish({{}, MediaImporter::ImportError{before ? noConnection : connectionLost}, false, {}});
        } else if (!status.isValid()) {
            state->finish({{}, MediaImporter::ImportError{invalidReply}, false, {}});
        } else if (status.toInt() == 200) {
            state->finish({reply->readAll(), std::nullopt, false, {}});
        } else {
            state->finish({{}, MediaImporter::ImportError{statusMessage(status.toInt(), reply->readAll())}, false, {}});
        }
    });
}

} // namespace

// The body file goes in work with a unique name. Assembly runs on workers(), and its continuation
// runs on the application's thread, where cancellation is checked first. A cancel during the copy
// is therefore reported as a cancel even if assembly failed. The handle shares the state, so
// cancel reaches both the copy and the post.
MediaImporter::Upload MediaImporter::upload(const Endpoints &endpoints, const QString &audio,
                                            const QString &key, const QStringList &keyterms,
                                            bool englishOnly, const QString &work, UploadHandler done,
                                            Disk::ChunkReader readChunk)
{
    auto state = std::make_shared<Upload::State>();
    state->done = std::move(done);
    state->bodyFile = QDir(work).filePath(QStringLiteral("upload-") + uuidText() + QStringLiteral(".bin"));
    const QByteArray boundary = "TessalyBoundary" + uuidText().toLatin1();
    QtConcurrent::run(&workers(), [state, audio, boundary, keyterms, englishOnly, readChunk = std::move(readChunk)] {
        return assemble(audio, state->bodyFile, boundary, keyterms, englishOnly, state->cancelled, readChunk);
    }).then(QCoreApplication::instance(), [state, endpoints, key, boundary](const Assembly &assembly) {
        if (state->cancelled)
            state->finish({{}, std::nullopt, true, {}});
        else if (assembly.error)
            state->finish({{}, ImportError{*assembly.error}, false, {}});
        else
            post(state, endpoints, key, boundary);
    });
    Upload handle;
    handle.m_state = state;
    return handle;
}
