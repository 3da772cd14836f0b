#include "fakes/TlsServiceServer.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <memory>

namespace {

// Made for these tests only (openssl req -x509, EC P-256, CN and IP 127.0.0.1, 100 years).
const char certificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIULZpoHO+b15dSto++H54UIh7RXdkwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxMTA1MzUzOFoYDzIxMjYxMTE3
MDUzNTM4WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAARqxs99ne7t152QtoBHyz1epK386bX2DjgWTjpg82QZpMGuCYV1hcHn
KtNC1Q51ldzgduACOh53AK1Ul9eN8uLco2QwYjAdBgNVHQ4EFgQUahpjxeltQVj+
L5mZewSP7bwMojAwHwYDVR0jBBgwFoAUahpjxeltQVj+L5mZewSP7bwMojAwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC
IAvUT3JS5l+DvU6kZAkDInAAJLqbljsm1pSDPep4WgSMAiEAlBmZA23XkPjrLp/M
G3Vof5lUlrjAcSueHAr4g4VKDTQ=
-----END CERTIFICATE-----
)";
const char privateKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg1S9qp5KuhS+iF0q9
97HKmrovQZMT9QnaxRVMSEzpoo6hRANCAARqxs99ne7t152QtoBHyz1epK386bX2
DjgWTjpg82QZpMGuCYV1hcHnKtNC1Q51ldzgduACOh53AK1Ul9eN8uLc
-----END PRIVATE KEY-----
)";

} // namespace

TlsServiceServer::TlsServiceServer(QObject *parent)
    : QSslServer(parent)
{
}

QByteArray TlsServiceServer::certificatePem()
{
    return QByteArray(certificate);
}

QByteArray TlsServiceServer::privateKeyPem()
{
    return QByteArray(privateKey);
}

void TlsServiceServer::trustCertificate()
{
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    const QSslCertificate ours(certificatePem(), QSsl::Pem);
    if (trusting.caCertificates().contains(ours))
        return;
    trusting.addCaCertificate(ours);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

bool TlsServiceServer::listen(bool offerHttp2)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certificatePem(), QSsl::Pem));
    config.setPrivateKey(QSslKey(privateKeyPem(), QSsl::Ec, QSsl::Pem));
    QList<QByteArray> offered{QByteArray(QSslConfiguration::NextProtocolHttp1_1)};
    if (offerHttp2)
        offered.prepend(QSslConfiguration::ALPNProtocolHTTP2);
    config.setAllowedNextProtocols(offered);
    setSslConfiguration(config);
    connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            const QByteArray chosen =
                static_cast<QSslSocket *>(socket)->sslConfiguration().nextNegotiatedProtocol();
            const bool h2 = chosen == QSslConfiguration::ALPNProtocolHTTP2;
            protocols.append(h2 ? chosen : QByteArray(QSslConfiguration::NextProtocolHttp1_1));
            if (h2)
                passOn(socket, h2Port);
            else if (relayPort != 0)
                passOn(socket, relayPort);
            else
                serve(socket);
        }
    });
    return QSslServer::listen(QHostAddress::LocalHost, 0);
}

QUrl TlsServiceServer::baseUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(serverPort()));
}

void TlsServiceServer::passOn(QTcpSocket *client, quint16 port)
{
    if (port == 0) {
        client->disconnectFromHost();
        return;
    }
    auto *backend = new QTcpSocket(client);
    backend->connectToHost(QHostAddress::LocalHost, port);
    // The relay must add no wait of its own between the client and the h2 server.
    connect(backend, &QTcpSocket::connected, backend, [client, backend] {
        backend->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        backend->write(client->readAll());
    });
    connect(client, &QTcpSocket::readyRead, backend, [client, backend] {
        if (backend->state() == QAbstractSocket::ConnectedState)
            backend->write(client->readAll());
    });
    connect(backend, &QTcpSocket::readyRead, client,
            [client, backend] { client->write(backend->readAll()); });
    // Either side ending ends the other, as a connection to the server itself would.
    connect(backend, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    connect(client, &QTcpSocket::disconnected, backend, [backend] { backend->disconnectFromHost(); });
}

void TlsServiceServer::serve(QTcpSocket *socket)
{
    auto buffer = std::make_shared<QByteArray>();
    auto read = [this, socket, buffer] {
        *buffer += socket->readAll();
        for (;;) {
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QByteArray head = buffer->left(headEnd);
            qsizetype length = 0;
            for (const QByteArray &line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer->size() < headEnd + 4 + length)
                return;
            const QByteArray body = buffer->mid(headEnd + 4, length);
            buffer->remove(0, headEnd + 4 + length);
            ++requests;
            if (onRequest)
                onRequest(head, body);
            socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n"
                          "Content-Type: " + answer.contentType + "\r\n"
                          "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n"
                          + (answer.keepAlive ? "" : "Connection: close\r\n") + "\r\n"
                          + answer.body);
            if (!answer.keepAlive) {
                socket->disconnectFromHost();
                return;
            }
        }
    };
    connect(socket, &QTcpSocket::readyRead, socket, read);
    read();
}
