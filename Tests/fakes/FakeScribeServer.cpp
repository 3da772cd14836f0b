/*
 * Plays the realtime speech-to-text service for tests on a local TCP port. Every incoming TCP
 * connection is counted and then, by mode, handed to the WebSocket server for a real handshake,
 * read and ignored, or answered with an HTTP refusal once its upgrade request is complete. Each
 * accepted WebSocket becomes a Connection record holding the decoded path, query and key, every
 * valid audio chunk and every bad text message. The scripting calls and message builders always
 * speak to the newest record, and each socket's handlers find their record by its index in
 * m_connections.
 */
#include "fakes/FakeScribeServer.h"

#include <QJsonDocument>
#include <QTcpSocket>

#include <sys/socket.h>

namespace {
const QString realtimePath = QStringLiteral("/v1/speech-to-text/realtime");

// The query as a server reads it: "+" is a blank, "%XX" the byte it stands for. A client that
// sends "C++" or "R&D" unencoded gets "C  " or a split item back, as it would from the service.
QList<QPair<QString, QString>> decodedQuery(const QByteArray &raw)
{
    const auto decode = [](QByteArray part) {
        part.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
    };
    QList<QPair<QString, QString>> items;
    // Items are split on the raw "&" before decoding, so an encoded "%26" stays inside its value.
    // Empty items from "&&" or a trailing "&" are dropped, and repeated keys are all kept in
    // order.
    for (const QByteArray &item : raw.split('&')) {
        if (item.isEmpty())
            continue;
        const qsizetype equals = item.indexOf('=');
        // An item without "=" gets a null value.
        items.append({decode(item.left(equals)), equals < 0 ? QString() : decode(item.mid(equals + 1))});
    }
    return items;
}

// Builds a complete HTTP refusal with an empty JSON object as body and a close header. A status
// outside the table gets the reason phrase "Refused", so 418 yields "HTTP/1.1 418 Refused".
QByteArray refusal(int status)
{
    static const QHash<int, QByteArray> texts = {
        {401, "Unauthorized"}, {403, "Forbidden"}, {429, "Too Many Requests"},
        {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    };
    return QByteArray("HTTP/1.1 ") + QByteArray::number(status) + ' ' + texts.value(status, "Refused")
        + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
}
}

QByteArray FakeScribeServer::Connection::audio() const
{
    // Joins the kept chunks in arrival order, and is empty when keepAudio was false.
    QByteArray all;
    for (const QByteArray &chunk : chunks)
        all += chunk;
    return all;
}

QStringList FakeScribeServer::Connection::values(const QString &key) const
{
    // Collects every value of key in query order, so a repeated parameter yields all of its
    // values; has() is true when this finds any.
    QStringList found;
    for (const auto &[k, v] : query)
        if (k == key)
            found.append(v);
    return found;
}

FakeScribeServer::FakeScribeServer(QObject *parent)
    : QObject(parent)
    , m_ws(QStringLiteral("fake-scribe"), QWebSocketServer::NonSecureMode)
{
    // Only m_tcp listens. m_ws never does and receives sockets solely through handleConnection in
    // accept mode, which is why address() reports the TCP port.
    connect(&m_tcp, &QTcpServer::newConnection, this, &FakeScribeServer::onTcpConnection);
    connect(&m_ws, &QWebSocketServer::newConnection, this, &FakeScribeServer::onWebSocket);
}

FakeScribeServer::~FakeScribeServer()
{
    // Aborts the sockets that are still alive; the QPointer is null for sockets already destroyed,
    // and those are skipped.
    for (Connection &c : m_connections)
        if (c.socket)
            c.socket->abort();
}

bool FakeScribeServer::listen()
{
    // Port 0 lets the system pick a free port, which address() reads back.
    return m_tcp.listen(QHostAddress::LocalHost, 0);
}

QUrl FakeScribeServer::address() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_tcp.serverPort()));
}

void FakeScribeServer::onTcpConnection()
{
    while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
        // Counted before the mode is looked at, so refused and silent attempts are included, not
        // only WebSocket sessions.
        ++m_rawConnections;
        if (mode == Mode::accept) {
            m_ws.handleConnection(socket);
            continue;
        }
        // Sockets kept here have no parent, so they delete themselves once the peer disconnects.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (mode == Mode::silent) {
            // Silent mode drains the client's request so it is consumed, yet nothing is ever
            // written back.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            continue;
        }
        const QByteArray answer = refusal(mode == Mode::refuse401 ? 401
                                          : mode == Mode::refuse403 ? 403
                                                                    : refusalStatus);
        // Answer once the whole upgrade request has arrived, as a real server would, then end
        // only our side of the connection: whatever the client still writes is read and kept
        // until the client closes its side.
        auto request = std::make_shared<QByteArray>();
        // Both request and answered are shared pointers because the readyRead handler and the
        // disconnected handler each hold a copy of this lambda, and both copies must see the same
        // state.
        auto answered = std::make_shared<bool>(false);
        const auto read = [this, socket, request, answered, answer] {
            const QByteArray bytes = socket->readAll();
            if (*answered) {
                strayBytes += bytes;
                return;
            }
            *request += bytes;
            // Bytes accumulate until the blank line ending the head arrives, so a request split
            // over several reads is answered once, when its last piece lands.
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            *answered = true;
            // Bytes after the head that came in the same read already count as stray.
            strayBytes += request->mid(end + 4);
            socket->write(answer);
            socket->flush();
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        };
        connect(socket, &QTcpSocket::readyRead, this, read);
        // A final read collects whatever arrived together with the close, and only then is the
        // ended connection counted.
        connect(socket, &QTcpSocket::disconnected, this, [this, read] {
            read();
            ++refusedEnded;
        });
    }
}

void FakeScribeServer::onWebSocket()
{
    while (QWebSocket *socket = m_ws.nextPendingConnection()) {
        // Parented to the server so it is destroyed with it; Connection::socket is a QPointer and
        // turns null if the socket goes earlier.
        socket->setParent(this);
        Connection connection;
        connection.path = socket->requestUrl().path();
        connection.query = decodedQuery(socket->requestUrl().query(QUrl::FullyEncoded).toLatin1());
        connection.apiKey = socket->request().rawHeader("xi-api-key");
        connection.socket = socket;
        m_connections.append(connection);
        // The handlers capture this index rather than a reference, because appending to
        // m_connections can move its elements.
        const qsizetype index = m_connections.size() - 1;

        connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString &text) {
            onText(m_connections[index], text);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, index] { ++m_connections[index].binaryMessages; });
        connect(socket, &QWebSocket::disconnected, this, [this, index] {
            m_connections[index].closedByClient = true;
            emit clientClosed();
        });

        // The checks run in this order, so closeAtOnce outranks a wrong path and a wrong path
        // outranks a wrong key. A wrong key earns an auth_error message, but the socket stays
        // open.
        if (closeAtOnce) {
            socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("busy"));
        } else if (connection.path != realtimePath) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not found"));
        } else if (connection.apiKey != expectedKey) {
            // send() targets last(), which is the record just appended, so these messages reach
            // this socket.
            send(error(QStringLiteral("auth_error"), QStringLiteral("Invalid API key")));
        } else if (startSession) {
            send(sessionStarted());
        }
        // Emitted for every accepted socket, even one closed just above.
        emit clientConnected();
    }
}

void FakeScribeServer::onText(Connection &connection, const QString &text)
{
    // Only exactly the documented four members with their documented types count.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject message = document.object();
    // The raw-text check also demands the integer spelling, so 16000.0 is refused even though it
    // is equal as a JSON number.
    const bool wellFormed = document.isObject() && message.size() == 4
        && message.value(QStringLiteral("message_type")) == QStringLiteral("input_audio_chunk")
        && message.value(QStringLiteral("commit")) == QJsonValue(false)
        && message.value(QStringLiteral("sample_rate")) == QJsonValue(16000)
        && text.contains(QStringLiteral("\"sample_rate\":16000"))
        && message.value(QStringLiteral("audio_base_64")).isString();
    // With AbortOnBase64DecodingErrors, invalid input decodes to nothing, and the empty check
    // below turns that into a bad message.
    const QByteArray pcm = QByteArray::fromBase64Encoding(
        message.value(QStringLiteral("audio_base_64")).toString().toLatin1(),
        QByteArray::AbortOnBase64DecodingErrors).decoded;
    // Accepted audio must be a nonempty, even number of bytes. Anything else, including a message
    // with an extra member, is kept verbatim in badMessages and is not counted.
    if (!wellFormed || pcm.isEmpty() || pcm.size() % 2 != 0) {
        connection.badMessages.append(text);
        return;
    }
    // audioBytes sums over all connections and grows even when keepAudio is false.
    audioBytes += pcm.size();
    if (keepAudio)
        connection.chunks.append(pcm);
    emit audioReceived(pcm.size());
}

void FakeScribeServer::send(const QJsonObject &message)
{
    sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void FakeScribeServer::sendText(const QString &text)
{
    // Scripting calls do nothing when no client has connected yet or when the newest socket is
    // gone.
    if (!m_connections.isEmpty() && last().socket)
        last().socket->sendTextMessage(text);
}

void FakeScribeServer::sendBinary(const QByteArray &bytes)
{
    if (!m_connections.isEmpty() && last().socket)
        last().socket->sendBinaryMessage(bytes);
}

void FakeScribeServer::flush()
{
    if (!m_connections.isEmpty() && last().socket)
        last().socket->flush();
}

void FakeScribeServer::closeFromServer()
{
    if (!m_connections.isEmpty() && last().socket)
        last().socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
}

QJsonObject FakeScribeServer::sessionStarted()
{
    return {{QStringLiteral("message_type"), QStringLiteral("session_started")},
            {QStringLiteral("session_id"), QStringLiteral("fake-session")}};
}

QJsonObject FakeScribeServer::partial(const QString &text, const QJsonArray &words)
{
    // Starts from the text-only message and adds the words array.
    QJsonObject message = partial(text);
    message.insert(QStringLiteral("words"), words);
    return message;
}

QJsonObject FakeScribeServer::partial(const QString &text)
{
    return {{QStringLiteral("message_type"), QStringLiteral("partial_transcript")},
            {QStringLiteral("text"), text}};
}

QJsonObject FakeScribeServer::committed(const QString &text)
{
    return {{QStringLiteral("message_type"), QStringLiteral("committed_transcript")},
            {QStringLiteral("text"), text}};
}

QJsonObject FakeScribeServer::speakersMerged(const QString &from, const QString &to)
{
    return {{QStringLiteral("message_type"), QStringLiteral("speakers_merged")},
            {QStringLiteral("from_speaker_id"), from},
            {QStringLiteral("to_speaker_id"), to}};
}

QJsonObject FakeScribeServer::error(const QString &type, const QString &message)
{
    // The given type becomes message_type, so any error kind can be scripted.
    return {{QStringLiteral("message_type"), type}, {QStringLiteral("error"), message}};
}

// Builds an element for the words array of partial(); spacing() differs in carrying no speaker.
QJsonObject FakeScribeServer::word(const QString &text, const QString &speaker)
{
    return {{QStringLiteral("text"), text},
            {QStringLiteral("type"), QStringLiteral("word")},
            {QStringLiteral("speaker_id"), speaker}};
}

QJsonObject FakeScribeServer::spacing()
{
    return {{QStringLiteral("text"), QStringLiteral(" ")}, {QStringLiteral("type"), QStringLiteral("spacing")}};
}

QJsonObject FakeScribeServer::audioEvent(const QString &text, const QString &speaker)
{
    return {{QStringLiteral("text"), text},
            {QStringLiteral("type"), QStringLiteral("audio_event")},
            {QStringLiteral("speaker_id"), speaker}};
}
