// The listening socket component: accepts connections, keeps them in a list, raises events.
#pragma once

#include "core/guard.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QTcpServer;

namespace net {

class Connection;
class LinkSecurity;

class ServerSocket : public QObject {
    Q_OBJECT
public:
    explicit ServerSocket(Guard& guard, QObject* parent = nullptr);
    ~ServerSocket() override;

    // The address to listen on; null means every local address.
    void setBindAddress(const QHostAddress& address) { bindAddress_ = address; }

    int port() const { return port_; }
    // Only while closed.
    void setPort(int port);

    // Binds and listens at once; throws when that fails (the port is taken). Does nothing
    // while open.
    void open();
    // Closes every connection without raising onClientDisconnect.
    void close();
    bool isActive() const { return server_ != nullptr; }

    int connectionCount() const { return int(connections_.size()); }
    // Throws when there is no connection at `index`.
    Connection* connection(int index) const;
    bool holds(const Connection* c) const;
    // Closes `c` and takes it out of the list, with no event.
    void drop(Connection* c);

    // Asked before a connection is taken; a refused one is closed at once, with no event.
    std::function<bool(const QHostAddress& peer)> acceptFilter;
    // Null: every connection is taken as it comes, plain. Otherwise a connection from a peer
    // that security->requiredFrom() names waits, unread, for its first byte: a TLS
    // ClientHello goes on under TLS, and joins the list only once its certificate passed;
    // anything else is closed. Another peer's bytes are neither delayed nor looked at.
    // `inPlace`: this listener's connections can go under TLS later (Connection::startTls),
    // and none waits for its first byte.
    void setSecurity(const LinkSecurity* security, bool inPlace = false);

    // When on, a connection taken from an address closes the older ones from that address
    // first, with no event: a peer that comes back replaces what it left behind.
    void setOnePerHost(bool on) { onePerHost_ = on; }

    // A new connection is in the list when onClientConnect runs; onAccept follows.
    std::function<void(Connection*)> onClientConnect;
    std::function<void(Connection*)> onAccept;
    // Raised while the connection is still in the list; it leaves the list afterwards.
    std::function<void(Connection*)> onClientDisconnect;
    std::function<void(Connection*)> onClientRead;
    // A connection under TLS has passed and stands in the list: after onAccept for a new
    // one, alone for one that took the place of its peer's plain connection.
    std::function<void(Connection*)> onSecured;

private:
    void incoming(qintptr descriptor);
    void hold(qintptr descriptor, const QHostAddress& peer);
    void firstBytes(qintptr descriptor, const QHostAddress& peer);
    void secureIncoming(qintptr descriptor, const QHostAddress& peer);
    // Takes `c` into the list and raises the events; `replaces`: a connection under TLS that
    // takes the place of the one its peer had here, silently.
    void admit(Connection* c, bool replaces);
    void wire(Connection* c);
    void acceptPending();
    void connectionClosed(Connection* c);
    void connectionFailed(Connection* c, const QString& message);
    void remove(Connection* c);
    void dropConnectionsFrom(const QHostAddress& peer);

    Guard& guard_;
    QHostAddress bindAddress_;
    int port_ = 0;
    QTcpServer* server_ = nullptr;
    const LinkSecurity* security_ = nullptr;
    bool inPlace_ = false;
    // Connections waiting for their first byte, or for their handshake.
    QList<QPointer<QObject>> waiting_;
    bool onePerHost_ = false;
    QList<QPointer<Connection>> connections_;
};

} // namespace net
