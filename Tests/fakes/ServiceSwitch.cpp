#include "fakes/ServiceSwitch.h"

#include "fakes/TlsServiceServer.h"

#include <QTcpSocket>

ServiceSwitch::ServiceSwitch(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            TlsServiceServer::passOn(socket, quint16(m_target.port(0)));
        }
    });
}

bool ServiceSwitch::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl ServiceSwitch::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}
