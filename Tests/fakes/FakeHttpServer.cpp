/*
 * Accepts loopback connections and buffers each connection's bytes until a whole request, its head
 * plus a Content-Length body, has arrived. It then parses the head into a Request and passes it to
 * the owner's handler. Partial input waits in m_pending, keyed by socket. A disconnect drops that
 * entry and schedules the socket for deletion. answer writes one complete JSON response and then
 * closes, for handlers that need no streaming.
 */
#include "fakes/FakeHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

// Gives the reason phrase for the status line. Any code not listed gets the placeholder "Status"
// after its number.
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

FakeHttpServer::FakeHttpServer(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Takes every pending connection, since one newConnection signal can stand for several.
        while (QTcpSocket *connection = m_server.nextPendingConnection()) {
            connection->setParent(this);
            connect(connection, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
            connect(connection, &QTcpSocket::disconnected, this, [this, connection] {
                m_pending.remove(connection);
                connection->deleteLater();
            });
        }
    });
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen()
{
    // Port 0 lets the system pick a free port, which baseUrl reads back through serverPort().
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl FakeHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void FakeHttpServer::readFrom(QTcpSocket *connection)
{
    QByteArray &buffer = m_pending[connection];
    buffer.append(connection->readAll());
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;

    Request request = readHead(buffer.left(headEnd));
    // A missing or unparsable Content-Length becomes 0, so a request without a body is complete as
    // soon as its head is in.
    const qsizetype length = request.header("content-length").toLongLong();
    // For example, a head ending at offset 100 with a length of 20 needs 124 bytes buffered: the
    // head, the 4-byte blank line and the body.
    if (buffer.size() < headEnd + 4 + length)
        return; // the body is still on its way
    request.body = buffer.mid(headEnd + 4, length);
    // Done with the buffer before the handler runs: an answer that aborts the connection
    // removes it from m_pending at once.
    buffer.remove(0, headEnd + 4 + length);
    // Bytes left over, such as a following request, stay buffered but are parsed only when the
    // next readyRead arrives.
    if (buffer.isEmpty())
        m_pending.remove(connection);
    m_handler(connection, request);
}

FakeHttpServer::Request FakeHttpServer::readHead(const QByteArray &head)
{
    Request request;
    // Splitting on '\n' and trimming each line accepts both CRLF and bare LF line ends.
    const QList<QByteArray> lines = head.split('\n');
    // value() gives an empty array for a missing part, so a malformed request line yields an empty
    // method or path.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // colon > 0 skips lines with no name. A repeated header name keeps only its last value,
        // because insert overwrites.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return request;
}

void FakeHttpServer::answer(QTcpSocket *connection, int status, const QByteArray &body,
                            const QByteArray &location)
{
    // Content-Length is set from the body's real size and "Connection: close" is declared,
    // matching the disconnect that follows.
    connection->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status)
                      + (location.isEmpty() ? QByteArray() : "\r\nLocation: " + location)
                      + "\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // disconnectFromHost closes only after the pending write has gone out.
    connection->disconnectFromHost();
}
