#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

// The HTTP/1.1 side that the loopback fakes of request-and-answer services share: it listens on
// 127.0.0.1, reads each request from its connection (the head, then a body of the length the
// head gives) and hands it, with the connection to answer on, to its owner's handler, which
// decides what to write back. One per fake, owned by it; the connections are its children and
// are deleted when their client goes.
class FakeHttpServer final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case, values trimmed
        QByteArray body;

        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    // Called once per complete request; the connection is the handler's to answer or leave open.
    using Handler = std::function<void(QTcpSocket *connection, const Request &request)>;

    explicit FakeHttpServer(Handler handler, QObject *parent = nullptr);
    ~FakeHttpServer() override;

    bool listen();
    QUrl baseUrl() const;

    // The method, path and headers of a request's head: its text up to the blank line.
    static Request readHead(const QByteArray &head);

    // A whole answer with a JSON body, a "Location" header when one is given, and the
    // connection closed after it, as a service's error or account answer comes.
    static void answer(QTcpSocket *connection, int status, const QByteArray &body,
                       const QByteArray &location = {});

private:
    void readFrom(QTcpSocket *connection);

    Handler m_handler;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};
