#pragma once

#include <QObject>
#include <QTcpServer>
#include <QUrl>

// A loopback front that hands each connection to the service it points at when the connection
// arrives, bytes unchanged both ways. A model is made with the front's address and keeps it for
// its life; a test moves the model's requests from one fake to another by pointing the front
// elsewhere. The chat fakes answer one request per connection and close it, so a connection
// never carries a later request to a service the front no longer points at.
class ServiceSwitch final : public QObject {
    Q_OBJECT
public:
    explicit ServiceSwitch(QObject *parent = nullptr);

    bool listen();
    QUrl baseUrl() const; // http://127.0.0.1:<port>

    // Where connections from now on go: a fake's http://127.0.0.1:<port>.
    void pointAt(const QUrl &service) { m_target = service; }
    QUrl target() const { return m_target; }

private:
    QTcpServer m_server;
    QUrl m_target;
};
