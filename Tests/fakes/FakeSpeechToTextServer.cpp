/*
 * Fakes the batch speech-to-text HTTP endpoint for tests. Each accepted socket gets a Connection
 * that parses its POST as the bytes arrive: first the head, then a multipart body walked by a
 * state machine that records text parts and hashes the file part without keeping it. Only the
 * first problem found is kept. Once the declared Content-Length is in, the Request is stored,
 * requestReceived is emitted, and answer() replies with a 400 for any problem, else with the next
 * queued Script, else with a one-word default transcript.
 */
#include "FakeSpeechToTextServer.h"

#include "fakes/FakeHttpServer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

// The parse of one connection's request, fed as bytes arrive.
struct FakeSpeechToTextServer::Connection {
    // In the head state, readFrom waits for the HTTP head. The remaining states follow the
    // multipart layout: preamble, part head, part body, the two bytes after a delimiter, the
    // closing line end, then the epilogue. The done state means the request is complete and
    // further bytes are ignored.
    enum class State { head, preamble, partHead, partBody, afterDelimiter, closing, epilogue, done };
    State state = State::head;
    QByteArray buffer;
    FakeSpeechToTextServer::Request request;
    // Stays -1 until a numeric Content-Length header is read.
    qint64 contentLength = -1;
    qint64 bodyReceived = 0;
    QByteArray partName;
    bool filePart = false;
    // Reset at each file part's head.
    QCryptographicHash hash{QCryptographicHash::Sha256};

    // Delimiters inside the body begin with the CRLF that ends the previous part's data, so
    // boundary "XYZ" gives "\r\n--XYZ".
    QByteArray delimiter() const { return "\r\n--" + request.boundary; }
    void problem(const QByteArray &what)
    {
        // Keeps only the first problem, so the 400 reply names the earliest fault.
        if (request.problem.isEmpty())
            request.problem = what;
    }
    void partBytes(const QByteArray &bytes)
    {
        // File bytes are only hashed and counted. Text bytes go to the text part opened most
        // recently by a part head.
        if (filePart) {
            hash.addData(bytes);
            request.fileSize += bytes.size();
        } else if (!request.textParts.isEmpty()) {
            request.textParts.back().value += bytes;
        }
    }
    void endPart()
    {
        if (filePart)
            request.fileSha256 = hash.result().toHex();
    }
    // Consumes what it can of `buffer`; the rest waits for more bytes.
    void parseBody();
};

namespace {

// Returns the text between the quotes after key=", or an empty array when the key or its closing
// quote is missing; name="audio" gives audio.
QByteArray quotedParameter(const QByteArray &line, const QByteArray &key)
{
    const QByteArray marker = key + "=\"";
    const qsizetype at = line.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype from = at + marker.size();
    const qsizetype to = line.indexOf('"', from);
    return to < 0 ? QByteArray() : line.mid(from, to - from);
}

} // namespace

void FakeSpeechToTextServer::Connection::parseBody()
{
    for (;;) {
        switch (state) {
        case State::head:
        case State::done:
            return;
        // The body must open with "--", the boundary and a line end, with no CRLF in front. A
        // mismatch is noted, but the same number of bytes is still dropped so that parsing goes
        // on.
        case State::preamble: {
            const QByteArray first = "--" + request.boundary + "\r\n";
            if (buffer.size() < first.size())
                return;
            if (!buffer.startsWith(first))
                problem("body does not open with the boundary");
            buffer.remove(0, first.size());
            state = State::partHead;
            break;
        }
        case State::partHead: {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Lines are split on LF and trimmed, which also strips the CR; only
            // Content-Disposition and Content-Type are allowed.
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            buffer.remove(0, end + 4);
            QByteArray disposition;
            QByteArray type;
            for (QByteArray line : lines) {
                line = line.trimmed();
                // Header names are matched case-insensitively here, but the disposition check
                // below needs the exact spelling.
                if (line.toLower().startsWith("content-disposition:"))
                    disposition = line;
                else if (line.toLower().startsWith("content-type:"))
                    type = line.mid(13).trimmed();
                else if (!line.isEmpty())
                    problem("unexpected part header: " + line);
            }
            if (!disposition.startsWith("Content-Disposition: form-data; name=\""))
                problem("bad part disposition: " + disposition);
            partName = quotedParameter(disposition, "name");
            // A filename parameter marks the file part. Any other part opens a new text part,
            // whose value fills as body bytes arrive.
            filePart = disposition.contains("; filename=\"");
            if (filePart) {
                request.fileField = partName;
                request.fileName = quotedParameter(disposition, "filename");
                request.fileContentType = type;
                hash.reset();
            } else {
                request.textParts.append({partName, {}});
            }
            state = State::partBody;
            break;
        }
        case State::partBody: {
            const QByteArray mark = delimiter();
            const qsizetype at = buffer.indexOf(mark);
            if (at < 0) {
                // Keep only what could be the start of the delimiter.
                const qsizetype keep = std::min<qsizetype>(buffer.size(), mark.size() - 1);
                partBytes(buffer.left(buffer.size() - keep));
                buffer.remove(0, buffer.size() - keep);
                return;
            }
            partBytes(buffer.left(at));
            buffer.remove(0, at + mark.size());
            endPart();
            state = State::afterDelimiter;
            break;
        }
        // After a delimiter, CRLF opens another part and "--" marks the closing delimiter.
        // Anything else is a problem, and the rest of the body is treated as epilogue.
        case State::afterDelimiter:
            if (buffer.size() < 2)
                return;
            if (buffer.startsWith("\r\n")) {
                buffer.remove(0, 2);
                state = State::partHead;
            } else if (buffer.startsWith("--")) {
                buffer.remove(0, 2);
                state = State::closing;
            } else {
                problem("garbage after a delimiter");
                state = State::epilogue;
            }
            break;
        case State::closing:
            if (buffer.size() < 2)
                return;
            if (!buffer.startsWith("\r\n"))
                problem("closing delimiter without its line end");
            buffer.remove(0, 2);
            state = State::epilogue;
            break;
        // The epilogue must be empty. Only bytes up to Content-Length are fed in, so these are
        // bytes inside the declared length.
        case State::epilogue:
            if (!buffer.isEmpty())
                problem("bytes after the closing delimiter");
            buffer.clear();
            return;
        }
    }
}

// Returns every text part of that name, in body order.
QList<QByteArray> FakeSpeechToTextServer::Request::values(const QByteArray &name) const
{
    QList<QByteArray> result;
    for (const Part &part : textParts) {
        if (part.name == name)
            result.append(part.value);
    }
    return result;
}

FakeSpeechToTextServer::Script FakeSpeechToTextServer::Script::reply(int status, const QByteArray &body)
{
    Script script;
    script.status = status;
    script.body = body;
    return script;
}

// Builds a 200 transcript. Each row becomes a word, and a spacing element spans the gap from the
// previous word's end to this word's start, with this row's speaker. A zero-length "(music)" event
// follows the first word. Rows A 0–0.5 and B 0.6–1.0 give A, (music) at 0.5, spacing 0.5–0.6, then
// B.
FakeSpeechToTextServer::Script FakeSpeechToTextServer::Script::words(const QList<Row> &rows,
                                                                     const QString &language)
{
    QJsonArray words;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        if (i > 0) {
            words.append(QJsonObject{{"text", " "}, {"start", rows.at(i - 1).end}, {"end", row.start},
                                     {"type", "spacing"}, {"speaker_id", row.speaker}});
        }
        QJsonObject word{{"text", row.text}, {"start", row.start}, {"end", row.end}, {"type", "word"},
                         {"logprob", -0.1}};
        // Words omit speaker_id when the row has none, while spacing always carries it.
        if (!row.speaker.isEmpty())
            word.insert("speaker_id", row.speaker);
        words.append(word);
        if (i == 0)
            words.append(QJsonObject{{"text", "(music)"}, {"start", row.end}, {"end", row.end},
                                     {"type", "audio_event"}});
    }
    QJsonObject object{{"language_code", language}, {"language_probability", 0.98}, {"words", words}};
    return reply(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

FakeSpeechToTextServer::FakeSpeechToTextServer(QObject *parent) : QObject(parent)
{
    // Every connection is counted and gets its own parse state. Both the state and the socket are
    // dropped when the client disconnects.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            m_open.insert(socket, std::make_shared<Connection>());
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_open.remove(socket);
                socket->deleteLater();
            });
            emit connectionAccepted();
        }
    });
}

FakeSpeechToTextServer::~FakeSpeechToTextServer()
{
    // The sockets would report their end to a half-destroyed server otherwise.
    const QList<QTcpSocket *> sockets = m_open.keys();
    m_open.clear();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}

bool FakeSpeechToTextServer::listen()
{
    // Port 0 lets the system pick a free port, which baseUrl() reads back.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl FakeSpeechToTextServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void FakeSpeechToTextServer::enqueue(const Script &script)
{
    m_scripts.enqueue(script);
}

void FakeSpeechToTextServer::readFrom(QTcpSocket *socket)
{
    // A socket without parse state, or one whose request is already complete, has its bytes read
    // and dropped.
    const std::shared_ptr<Connection> connection = m_open.value(socket);
    if (!connection || connection->state == Connection::State::done) {
        socket->readAll();
        return;
    }
    Request &request = connection->request;
    QByteArray incoming = socket->readAll();
    // Bytes are buffered until the blank line ending the head arrives. Whatever follows that line
    // in the buffer is the first body bytes.
    if (connection->state == Connection::State::head) {
        connection->buffer += incoming;
        const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // The body is not kept: it is read as it streams in, below.
        const FakeHttpServer::Request head = FakeHttpServer::readHead(connection->buffer.left(end));
        incoming = connection->buffer.mid(end + 4);
        connection->buffer.clear();
        request.method = head.method;
        request.path = head.path;
        request.headers = head.headers;
        bool ok = false;
        // A missing or non-numeric length becomes -1. The body is then taken as empty, and the
        // request completes right after the head with a problem recorded.
        connection->contentLength = request.header("content-length").toLongLong(&ok);
        if (!ok)
            connection->contentLength = -1;
        const QByteArray type = request.header("content-type");
        const QByteArray prefix = "multipart/form-data; boundary=";
        if (type.startsWith(prefix))
            request.boundary = type.mid(prefix.size());
        // These are checked in this order and problem() keeps the first, so a wrong method is
        // reported over a wrong path or key.
        if (request.method != "POST")
            connection->problem("method " + request.method);
        if (request.path != "/v1/speech-to-text")
            connection->problem("path " + request.path);
        if (request.header("xi-api-key") != expectedKey)
            connection->problem("wrong xi-api-key");
        if (request.boundary.isEmpty())
            connection->problem("no boundary in " + type);
        if (connection->contentLength < 0)
            connection->problem("no content length");
        // Without a boundary, parseBody is skipped. Starting at epilogue keeps the end check below
        // from adding a second problem.
        connection->state = request.boundary.isEmpty() ? Connection::State::epilogue
                                                        : Connection::State::preamble;
    }
    // Only bytes up to Content-Length count, and anything beyond is dropped: with a length of 100
    // and 60 already in, at most 40 bytes of the next read are taken.
    const qint64 wanted = std::max<qint64>(0, connection->contentLength - connection->bodyReceived);
    const QByteArray body = incoming.left(wanted);
    connection->bodyReceived += body.size();
    request.bodySize = connection->bodyReceived;
    if (!request.boundary.isEmpty()) {
        connection->buffer += body;
        connection->parseBody();
    }
    if (connection->bodyReceived < connection->contentLength)
        return;
    if (connection->state != Connection::State::epilogue)
        connection->problem("body ended inside the multipart");
    connection->state = Connection::State::done;
    // The request is stored and announced before the reply, so a directly connected
    // requestReceived slot that enqueues a script still shapes this answer.
    m_requests.append(request);
    emit requestReceived();
    answer(socket, request);
}

void FakeSpeechToTextServer::answer(QTcpSocket *socket, const Request &request)
{
    Script script;
    // A faulty request gets a 400 naming the problem and leaves the queued scripts untouched.
    if (!request.problem.isEmpty()) {
        script = Script::reply(400, QJsonDocument(QJsonObject{{"detail", QString::fromUtf8("fake: " + request.problem)}})
                                        .toJson(QJsonDocument::Compact));
    } else if (!m_scripts.isEmpty()) {
        script = m_scripts.dequeue();
    } else {
        script = Script::words({{QStringLiteral("Hello."), 0.0, 0.5, QStringLiteral("speaker_0")}});
    }
    // A silent script writes nothing and leaves the connection open.
    if (script.silent)
        return;
    // A QPointer, since the socket may be deleted on disconnect before a delayed send runs.
    QPointer<QTcpSocket> target(socket);
    const auto send = [target, script] {
        if (!target)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(script.status) + " Fake\r\n"
            + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(script.body.size())
            + "\r\nConnection: close\r\n";
        for (const auto &[name, value] : script.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        target->write(head);
        // The head still announces the full Content-Length, so the client gets only half the body
        // before the close: 10 bytes announced, 5 sent.
        if (script.cutShort) {
            target->write(script.body.left(script.body.size() / 2));
            target->flush();
            target->disconnectFromHost();
            return;
        }
        target->write(script.body);
        target->disconnectFromHost();
    };
    // The timer's context is this server, so a delayed reply is dropped if the server is destroyed
    // first.
    if (script.delayMs > 0)
        QTimer::singleShot(script.delayMs, this, send);
    else
        send();
}
