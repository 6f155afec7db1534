// The dialling socket component: looks up a host, connects, and raises its events.
#pragma once

#include "core/guard.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <functional>

namespace net {

class Connection;
class HostResolver;

class ClientSocket : public QObject {
    Q_OBJECT
public:
    explicit ClientSocket(Guard& guard, QObject* parent = nullptr);
    ~ClientSocket() override;

    // The source address of every dial; null lets the system choose.
    void setBindAddress(const QHostAddress& address) { bindAddress_ = address; }
    // Who turns a host name into an address; null leaves it to the socket layer.
    void setResolver(HostResolver* resolver) { resolver_ = resolver; }

    QString host() const { return host_; }
    int port() const { return port_; }
    // Host and port can only be changed while the socket is closed.
    void setHost(const QString& host);
    void setPort(int port);

    // Starts the lookup and the connect in the background; a dial already under way is
    // dropped. Does nothing while connected. Throws when the dial cannot even start.
    void open();
    // When connected, raises onDisconnect before it returns; a dial under way is dropped.
    void close();
    // A refused connect is tried again up to `count` times, `delayMs` apart, before the
    // error is raised. The derived links use it: the peer opens their listeners when it
    // handles its own side of the chat connect, which may come a moment after our dial.
    void setRefusedRetries(int count, int delayMs);

    // From the connect event to the disconnect event; a dial under way counts as closed.
    bool isActive() const { return active_; }
    bool isDialling() const;

    // Nothing is sent while not connected.
    void sendText(const QString& text);
    // As Connection::receiveText.
    QString receiveText(qint64 maxBytes = -1);
    QHostAddress peerAddress() const;
    // The connection while connected; null otherwise.
    Connection* connection() const;

    std::function<void()> onConnect;
    std::function<void()> onDisconnect;
    std::function<void()> onRead;
    // Given the error code; setting it to 0 marks the error handled. Without this handler
    // errors go to the general error box.
    std::function<void(int& code)> onError;

private:
    void handleConnected();
    void handleFailed(int code, const QString& message, bool lookupFailed);
    void lookupDone(Connection* c, const QList<QHostAddress>& addresses, const QString& error);
    void dropConnection();
    void dial();

    Guard& guard_;
    QHostAddress bindAddress_;
    HostResolver* resolver_ = nullptr;
    QString host_;
    int port_ = 0;
    QPointer<Connection> connection_;
    bool active_ = false;
    int retries_ = 0;
    int retryDelayMs_ = 0;
    int retriesLeft_ = 0;
    quint64 dialId_ = 0; // tells a pending retry whether its dial is still the current one
};

} // namespace net
