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
class LinkSecurity;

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

    // Null: plain sockets only. `inPlace`: every dial's socket can go under TLS later
    // (Connection::startTls), as the capability channel's does after the hellos.
    void setSecurity(const LinkSecurity* security, bool inPlace = false);
    // Dials from now on go under TLS, their certificate judged by the security; a link that
    // stands is dialled again so and the new connection takes the old one's place without a
    // disconnect or a connect event. A secure dial that fails is an error of the link: it is
    // reported and the link closes, and nothing goes on plain.
    void upgrade();
    // Back to plain dials, for the next peer; what stands is left as it is.
    void downgradeNextDials() { secure_ = false; }
    bool isSecure() const { return secure_; }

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
    // The link is encrypted from now on: after onConnect for a dial under TLS, or when the
    // connection dialled by upgrade() has taken the plain one's place.
    std::function<void()> onSecured;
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
    Connection* makeConnection(bool secure);
    void wire(Connection* c);
    void replaceWith(Connection* c);

    Guard& guard_;
    QHostAddress bindAddress_;
    HostResolver* resolver_ = nullptr;
    QString host_;
    int port_ = 0;
    QPointer<Connection> connection_;
    const LinkSecurity* security_ = nullptr;
    bool inPlace_ = false;
    bool secure_ = false;
    // The secure dial that is to take the place of the plain connection that stands.
    QPointer<Connection> replacement_;
    bool active_ = false;
    int retries_ = 0;
    int retryDelayMs_ = 0;
    int retriesLeft_ = 0;
    quint64 dialId_ = 0; // tells a pending retry whether its dial is still the current one
};

} // namespace net
