/*
 * Serves scripted pages, one request per connection. readFrom parses the head, records a Request
 * and picks a Page: 400 when an expected header is wrong, 405 for anything but GET, the served
 * page, or else 404. answer writes the head and hands the steps to pump. pump works through the
 * steps on the Connection and returns whenever it must wait for a timer or for the socket to
 * drain; the timer or the bytesWritten handler calls it again. Each Connection is held by
 * shared_ptr in the socket map and in pending lambdas, and its QPointer tells those lambdas when
 * the socket is gone. end marks a response over once and signals it.
 */
#include "fakes/FakePageServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Gives the reason phrase for the status line. Any code not listed gets "Status" after its number.
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// While the client keeps up, an unpaced stream writes until this much waits in the socket.
constexpr qint64 kDrainMark = 256 * 1024;

} // namespace

// Holds per-socket state. index points into m_requests and stays -1 until a head arrives. steps
// are what is left to send. repeatsLeft counts down the repeat step at the front. The flags record
// a wait for drain and the end of the response.
struct FakePageServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    int index = -1;
    Framing framing = Framing::length;
    QList<Step> steps;
    qint64 repeatsLeft = 0;
    // repeating marks that repeatsLeft was loaded from the front step's count. It is cleared when
    // that step is removed, so the next repeat step loads its own count.
    bool repeating = false;
    bool waitingForDrain = false;
    bool ended = false;
};

FakePageServer::Page &FakePageServer::Page::send(const QByteArray &bytes)
{
    // The aggregate order is {kind, bytes, ms, count}.
    steps.append({Step::Kind::send, bytes, 0, 0});
    return *this;
}

FakePageServer::Page &FakePageServer::Page::pause(int ms)
{
    steps.append({Step::Kind::pause, {}, ms, 0});
    return *this;
}

FakePageServer::Page &FakePageServer::Page::drop()
{
    steps.append({Step::Kind::drop, {}, 0, 0});
    return *this;
}

FakePageServer::Page &FakePageServer::Page::repeat(const QByteArray &bytes, qint64 count,
                                                   int everyMs)
{
    // everyMs becomes the step's ms and count its count; a negative count never runs out.
    steps.append({Step::Kind::repeat, bytes, everyMs, count});
    return *this;
}

FakePageServer::Page &FakePageServer::Page::header(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

// Joins what the steps would send, stopping at a drop or at a repeat with no positive count;
// pauses add nothing. For example, send("ab"), repeat("x", 3), drop(), send("c") gives "abxxx".
QByteArray FakePageServer::Page::body() const
{
    QByteArray all;
    for (const Step &step : steps) {
        if (step.kind == Step::Kind::send)
            all += step.bytes;
        else if (step.kind == Step::Kind::repeat && step.count > 0)
            all += step.bytes.repeated(step.count);
        else if (step.kind == Step::Kind::drop || step.kind == Step::Kind::repeat)
            break;
    }
    return all;
}

FakePageServer::Page FakePageServer::html(const QByteArray &body, const QByteArray &contentType)
{
    Page page;
    page.contentType = contentType;
    page.send(body);
    return page;
}

FakePageServer::Page FakePageServer::json(const QByteArray &body)
{
    return html(body, "application/json; charset=UTF-8");
}

FakePageServer::Page FakePageServer::error(int status, const QByteArray &body)
{
    // An error page keeps html's text/html type and its single send step.
    Page page = html(body);
    page.status = status;
    return page;
}

FakePageServer::Page FakePageServer::redirect(const QByteArray &location, int status)
{
    // A redirect carries a small HTML body along with its Location header.
    Page page = html("<html><body>moved</body></html>");
    page.status = status;
    page.header("Location", location);
    return page;
}

FakePageServer::FakePageServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            m_connections.insert(socket, connection);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            // Resumes pump only when it is waiting on drain and the queue has fallen below the
            // mark. The flag is cleared first, so a later bytesWritten does not pump a second
            // time.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, connection] {
                if (connection->waitingForDrain && connection->socket
                    && connection->socket->bytesToWrite() < kDrainMark) {
                    connection->waitingForDrain = false;
                    pump(connection);
                }
            });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, connection] {
                // A client that hangs up after its head was read, but before the response ended,
                // is recorded as closedByClient and ended. A connection closed before a full head
                // arrived leaves no request behind.
                if (connection->index >= 0 && !connection->ended) {
                    m_requests[connection->index].closedByClient = true;
                    end(connection);
                }
                m_connections.remove(socket);
                // Lambdas still holding the Connection see its QPointer turn null once the socket
                // is deleted.
                socket->deleteLater();
            });
        }
    });
}

FakePageServer::~FakePageServer() = default;

bool FakePageServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 FakePageServer::port() const
{
    return m_server.serverPort();
}

QUrl FakePageServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void FakePageServer::serve(const QByteArray &path, const Page &page)
{
    m_pages.insert(path, page);
}

void FakePageServer::expectHeader(const QByteArray &name, const QByteArray &value)
{
    m_expected.append({name.toLower(), value});
}

int FakePageServer::openConnections() const
{
    return int(m_connections.size());
}

void FakePageServer::readFrom(QTcpSocket *socket)
{
    const std::shared_ptr<Connection> connection = m_connections.value(socket);
    if (!connection || connection->index >= 0) {
        socket->readAll(); // one request per connection; anything after it is ignored
        return;
    }
    connection->buffer.append(socket->readAll());
    const qsizetype headEnd = connection->buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;

    // The request comes from the parsed head with bytesSent 0 and both flags false. Any body is
    // never read.
    const Request request{FakeHttpServer::readHead(connection->buffer.left(headEnd)), 0, false, false};
    connection->buffer.clear();
    // index is set before the emit, so a slot can read requests()[index].
    connection->index = int(m_requests.size());
    m_requests.append(request);
    emit requestReceived(connection->index);

    Page page;
    bool headersGood = true;
    // Every expected header is checked and each mismatch is listed. A missing one reads as empty,
    // e.g. `/page: header x-key was ""`.
    for (const auto &[name, value] : m_expected) {
        if (request.header(name) != value) {
            headersGood = false;
            m_problems.append(QStringLiteral("%1: header %2 was \"%3\"")
                                  .arg(QString::fromLatin1(request.path), QString::fromLatin1(name),
                                       QString::fromLatin1(request.header(name))));
        }
    }
    // The header check comes first, so a bad header on a served path still gets a 400.
    if (!headersGood)
        page = error(400);
    else if (request.method != "GET")
        page = error(405);
    else if (m_pages.contains(request.path))
        page = m_pages.value(request.path);
    else
        page = error(404);

    if (page.headDelayMs > 0) {
        // The page is copied into the lambda. answer checks the socket again, because the client
        // may leave during the delay.
        QTimer::singleShot(page.headDelayMs, this,
                           [this, connection, page] { answer(connection, page); });
    } else {
        answer(connection, page);
    }
}

void FakePageServer::answer(const std::shared_ptr<Connection> &connection, const Page &page)
{
    // Skips a delayed answer whose client has gone or whose response has already ended.
    if (!connection->socket || connection->ended)
        return;
    Framing framing = page.framing;
    bool endless = false;
    for (const Step &step : page.steps)
        endless = endless || (step.kind == Step::Kind::repeat && step.count < 0);
    // An endless body has no length to write, so length framing without a declared length falls
    // back to close framing. With a declared length, that length is written as it is.
    if (framing == Framing::length && endless && !page.declaredLength)
        framing = Framing::close;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(page.status) + ' ' + reason(page.status)
                      + "\r\n";
    if (!page.contentType.isEmpty())
        head += "Content-Type: " + page.contentType + "\r\n";
    for (const auto &[name, value] : page.headers)
        head += name + ": " + value + "\r\n";
    if (framing == Framing::length)
        head += "Content-Length: "
                + QByteArray::number(page.declaredLength.value_or(page.body().size())) + "\r\n";
    else if (framing == Framing::chunked)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    connection->socket->write(head);
    connection->framing = framing;
    // The steps are copied, so pump can consume them without changing the served page.
    connection->steps = page.steps;
    pump(connection);
}

void FakePageServer::pump(const std::shared_ptr<Connection> &connection)
{
    auto write = [this, &connection](const QByteArray &bytes) {
        if (bytes.isEmpty())
            return; // an empty chunk would end a chunked body
        // The chunk size is in hex: 300 bytes are sent as "12c\r\n", the bytes, then "\r\n".
        if (connection->framing == Framing::chunked)
            connection->socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        else
            connection->socket->write(bytes);
        // Only body bytes are counted, not the chunk framing.
        m_requests[connection->index].bytesSent += bytes.size();
    };

    while (connection->socket && !connection->ended) {
        // Once the steps are used up, a chunked body gets its terminating chunk, the request is
        // marked completed, and the socket closes after its pending writes.
        if (connection->steps.isEmpty()) {
            if (connection->framing == Framing::chunked)
                connection->socket->write("0\r\n\r\n");
            m_requests[connection->index].completed = true;
            end(connection);
            connection->socket->disconnectFromHost();
            return;
        }
        Step &step = connection->steps.first();
        switch (step.kind) {
        case Step::Kind::send:
            write(step.bytes);
            connection->steps.removeFirst();
            break;
        case Step::Kind::pause: {
            const int ms = step.ms;
            connection->steps.removeFirst();
            // The step is removed before the timer starts, so the resumed pump goes on with the
            // next step.
            QTimer::singleShot(ms, this, [this, connection] { pump(connection); });
            return;
        }
        case Step::Kind::drop:
            // The response is ended before the abort, so if the abort triggers the disconnected
            // handler, that handler finds the response ended and does not mark it closedByClient.
            end(connection);
            connection->socket->abort();
            return;
        case Step::Kind::repeat:
            // The first visit to a repeat step loads its count. Later visits keep counting down.
            if (!connection->repeating) {
                connection->repeating = true;
                connection->repeatsLeft = step.count;
            }
            // A count of 0, or one that has run out, removes the step and the loop moves on.
            if (connection->repeatsLeft == 0) {
                connection->repeating = false;
                connection->steps.removeFirst();
                break;
            }
            write(step.bytes);
            // A negative count is never decremented, so that step repeats until the client leaves.
            if (connection->repeatsLeft > 0)
                --connection->repeatsLeft;
            if (step.ms > 0) {
                // Each paced write is flushed before the wait, so the bytes go out at each
                // interval rather than in a batch.
                connection->socket->flush();
                QTimer::singleShot(step.ms, this, [this, connection] { pump(connection); });
                return;
            }
            // An unpaced stream keeps writing until 256 KiB wait in the socket, then stops until
            // the bytesWritten handler resumes it.
            if (connection->socket->bytesToWrite() >= kDrainMark) {
                connection->waitingForDrain = true;
                return;
            }
            break;
        }
    }
}

void FakePageServer::end(const std::shared_ptr<Connection> &connection)
{
    // end can be reached from the finished steps, a drop and a disconnect; only the first call
    // emits responseEnded.
    if (connection->ended)
        return;
    connection->ended = true;
    emit responseEnded(connection->index);
}
