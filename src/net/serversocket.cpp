/*
 * Listens on a port and turns accepted descriptors into the connections held in connections_. By
 * default a descriptor becomes a socket at once, joins the server's pending queue and passes
 * through acceptPending() to admit(). Where security_ requires TLS from the peer and does not
 * start it in place, the descriptor waits unread for its first byte, then goes through
 * secureIncoming() and a handshake before admit(). Until then waiting_ keeps it, so that close()
 * can end it too. Handlers run through guard_ and may close or delete this component, so members
 * are used after a handler only once QPointers and holds() have been checked.
 */
#include "net/serversocket.h"

#include "net/acceptpause.h"
#include "net/connection.h"
#include "net/linksecurity.h"
#include "trust/firstbytes.h"

#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace net {

namespace {

// Hands every accepted descriptor to its ServerSocket before any socket is made of it.
class Listener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    // Must be set before listen(), because calling an empty std::function throws.
    std::function<void(qintptr)> incoming;
    void take(QTcpSocket* socket) { addPendingConnection(socket); }

protected:
    void incomingConnection(qintptr descriptor) override { incoming(descriptor); }
};

// Asks the system, as no socket object exists yet at this point; a failed query gives a null
// address, which sameHost() matches to nothing.
QHostAddress peerOf(qintptr descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    QHostAddress peer(reinterpret_cast<const sockaddr*>(&address));
    return peer;
}

} // namespace

ServerSocket::ServerSocket(Guard& guard, QObject* parent) : QObject(parent), guard_(guard) {}

ServerSocket::~ServerSocket() {
    // Closing here, while the destroyed() connections of the waiting notifiers still stand, lets
    // those notifiers close their descriptors.
    close();
}

void ServerSocket::setPort(int port) {
    if (isActive())
        throw Error(u"Нельзя сменить порт открытого сокета"_s);
    port_ = port;
}

void ServerSocket::open() {
    if (isActive())
        return;
    // The range is checked here and not in setPort(), so an unusable port can be stored but not
    // opened; 0 is refused too, although the system would take it as "any free port".
    if (port_ < 1 || port_ > 65535)
        throw Error(u"Недопустимый номер порта %1"_s.arg(port_));
    auto* server = new Listener(this);
    server->incoming = [this](qintptr descriptor) { incoming(descriptor); };
    const QHostAddress address =
        bindAddress_.isNull() ? QHostAddress(QHostAddress::Any) : bindAddress_;
    if (!server->listen(address, quint16(port_))) {
        const QAbstractSocket::SocketError error = server->serverError();
        const QString message =
            u"%1 (порт %2)"_s.arg(socketErrorText(error, server->errorString())).arg(port_);
        delete server;
        if (error == QAbstractSocket::AddressInUseError)
            throw PortBusyError(message, port_);
        throw Error(message);
    }
    // Set only once listening has succeeded, so a failed open() leaves the component closed and
    // may be tried again.
    server_ = server;
    restAfterFailedAccepts(*server_);
    connect(server_, &QTcpServer::newConnection, this, &ServerSocket::acceptPending);
}

void ServerSocket::close() {
    if (!server_)
        return;
    QTcpServer* server = server_;
    // Cleared first, so that a loop in acceptPending() further up the stack sees the listener
    // closed and stops; the server itself goes by deleteLater() because one of its signals may be
    // running.
    server_ = nullptr;
    server->close();
    server->deleteLater();
    for (const QPointer<QObject>& w : std::exchange(waiting_, {}))
        delete w.data();
    const auto list = connections_;
    // The list is empty before the first release, so holds() is already false for each of these
    // connections and none raises a disconnect event.
    connections_.clear();
    for (const QPointer<Connection>& c : list)
        if (c)
            c->release();
}

Connection* ServerSocket::connection(int index) const {
    if (index < 0 || index >= connections_.size() || !connections_.at(index))
        throw Error(u"Индекс соединения вне допустимого диапазона (%1)"_s.arg(index));
    return connections_.at(index);
}

// Compares pointers without following `c`, so it can be asked about a connection that a handler
// may have deleted.
bool ServerSocket::holds(const Connection* c) const {
    for (const auto& p : connections_)
        if (p == c)
            return true;
    return false;
}

void ServerSocket::setSecurity(const LinkSecurity* security, bool inPlace) {
    // Kept, not owned: the judge given to startTls() holds the same pointer, so the object must
    // outlive the handshakes under way.
    security_ = security;
    inPlace_ = inPlace;
}

void ServerSocket::incoming(qintptr descriptor) {
    const QHostAddress peer = peerOf(descriptor);
    if (security_ && !inPlace_ && security_->requiredFrom(peer))
        return hold(descriptor, peer);
    // With TLS in place the socket can encrypt later, but it starts plain like the others.
    QTcpSocket* socket = security_ && inPlace_ ? security_->newSocket() : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    static_cast<Listener*>(server_)->take(socket);
}

// Nothing is read: the descriptor is watched until its first byte can be looked at. It is
// the notifier's until it is handed on, and closed with it otherwise.
void ServerSocket::hold(qintptr descriptor, const QHostAddress& peer) {
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    waiting_.append(notifier);
    // Shared by both lambdas: it tells the destroyed() handler whether the descriptor has found a
    // new owner. Timeout, close() and a refused first byte all leave it false, so the descriptor
    // is closed in one place.
    auto handedOn = std::make_shared<bool>(false);
    connect(notifier, &QObject::destroyed, this, [descriptor, handedOn] {
        if (!*handedOn)
            ::close(int(descriptor));
    });
    auto* limit = new QTimer(notifier);
    limit->setSingleShot(true);
    const auto drop = [this, notifier] {
        waiting_.removeAll(notifier);
        // The peeked byte stays unread, so an enabled notifier would fire again and again until
        // its deletion.
        notifier->setEnabled(false);
        notifier->deleteLater();
    };
    connect(limit, &QTimer::timeout, notifier, drop);
    connect(notifier, &QSocketNotifier::activated, this, [this, drop, descriptor, peer, handedOn] {
        const QByteArray head = firstbytes::peek(descriptor);
        const firstbytes::Kind kind = firstbytes::classify(head);
        // Comes before the accept filter runs: once out of waiting_, the notifier cannot be
        // deleted by a close() from inside its own signal.
        drop();
        // The first octet parts TLS from the classic wire; the handshake judges the
        // rest. A peer that closed, or spoke plain where only TLS may come now, is
        // closed.
        if (head.isEmpty() ||
            (kind != firstbytes::Kind::ClientHello && kind != firstbytes::Kind::NeedMore))
            return;
        *handedOn = true;
        guard_([&] { secureIncoming(descriptor, peer); });
    });
    limit->start(Connection::HandshakeLimitMs);
}

void ServerSocket::secureIncoming(qintptr descriptor, const QHostAddress& peer) {
    if (!server_) {
        ::close(int(descriptor));
        return;
    }
    if (acceptFilter) {
        // Stays false unless the filter returns a verdict, so a filter that fails refuses the
        // peer.
        bool take = false;
        QPointer<ServerSocket> self(this);
        guard_([&] { take = acceptFilter(peer); });
        if (!self || !take) {
            ::close(int(descriptor));
            return;
        }
    }
    QSslSocket* socket = security_->newSocket();
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    auto* c = new Connection(socket, this);
    waiting_.append(c);
    connect(c, &Connection::secured, this, [this, c] {
        waiting_.removeAll(c);
        // The handlers for the handshake phase go before admit() wires the lasting ones; otherwise
        // a later failure would be reported and released twice.
        c->disconnect(this);
        admit(c, true);
    });
    connect(c, &Connection::failed, this, [this, c](int, const QString& message) {
        waiting_.removeAll(c);
        c->release();
        guard_.report(message);
    });
    connect(c, &Connection::closedByPeer, this, [this, c] {
        waiting_.removeAll(c);
        c->release();
    });
    const LinkSecurity* security = security_;
    c->startTls(true, [security, peer](const QSslCertificate& certificate) {
        return security->judge(peer, certificate);
    });
}

// Each handler may open a box, and the box's loop may close the listener, delete this
// component or end the new connection; whatever is used after a handler is checked first.
void ServerSocket::acceptPending() {
    QPointer<ServerSocket> self(this);
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        if (acceptFilter) {
            bool take = false;
            const QHostAddress peer = socket->peerAddress();
            // The server owns its pending sockets, so a filter that closes the listener can take
            // this one along.
            const QPointer<QTcpSocket> held(socket);
            guard_([&] { take = acceptFilter(peer); });
            if (!self)
                return; // the socket went with the listener
            if (!held)
                continue;
            if (!take || !server_) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
        }
        admit(new Connection(socket, this), false);
        if (!self)
            return;
    }
}

// With `replaces`, the first connection from the same host gives up its slot and indexes stay put:
// P, Q becomes P', Q. If none matches, `c` is appended as a new client and its events come in the
// order connect, accept, secured.
void ServerSocket::admit(Connection* c, bool replaces) {
    QPointer<ServerSocket> self(this);
    for (qsizetype i = 0; replaces && i < connections_.size(); ++i) {
        const QPointer<Connection> old = connections_.at(i);
        if (old && sameHost(old->peerAddress(), c->peerAddress())) {
            // The same link goes on encrypted: no event, as nothing ended.
            connections_[i] = c;
            old->release();
            wire(c);
            // Bytes that arrived before wire() had no reader; this raises readable() for them.
            c->readPending();
            guard_([&] {
                if (onSecured)
                    onSecured(c);
            });
            return;
        }
    }
    // Runs before the append, or the new connection would be dropped with the old ones. Those go
    // without a disconnect event.
    if (onePerHost_)
        dropConnectionsFrom(c->peerAddress());
    connections_.append(c);
    QPointer<Connection> guardC(c);
    wire(c);
    guard_([&] {
        if (onClientConnect)
            onClientConnect(c);
    });
    if (!self)
        return;
    if (!guardC || !holds(c))
        return; // the handler closed the listener
    guard_([&] {
        if (onAccept)
            onAccept(c);
    });
    if (self && guardC && holds(c) && c->isEncrypted())
        guard_([&] {
            if (onSecured)
                onSecured(c);
        });
}

void ServerSocket::wire(Connection* c) {
    connect(c, &Connection::readable, this, [this, c] {
        // What no handler takes is dropped, so a peer cannot pile bytes up here.
        if (!onClientRead) {
            c->receiveBytes();
            return;
        }
        guard_([&] { onClientRead(c); });
    });
    connect(c, &Connection::closedByPeer, this, [this, c] { connectionClosed(c); });
    connect(c, &Connection::failed, this,
            [this, c](int, const QString& message) { connectionFailed(c, message); });
}

void ServerSocket::connectionClosed(Connection* c) {
    if (!holds(c))
        return;
    QPointer<ServerSocket> self(this);
    guard_([&] {
        if (onClientDisconnect)
            onClientDisconnect(c);
    });
    // Removed only after the handler, which can therefore still find `c` in the list; if the
    // handler dropped it already, remove() finds nothing and does nothing.
    if (self)
        remove(c);
}

// The box stands while the loop turns: there the peer may dial again and replace `c`, or
// the listener may close. Only a connection still held goes on to its disconnect event.
void ServerSocket::connectionFailed(Connection* c, const QString& message) {
    if (!holds(c))
        return;
    QPointer<ServerSocket> self(this);
    QPointer<Connection> failed(c);
    guard_.report(message);
    if (self && failed)
        connectionClosed(c);
}

void ServerSocket::dropConnectionsFrom(const QHostAddress& peer) {
    // Runs backwards so that removeAt() shifts only entries already looked at: in P, Q, P it
    // removes index 2, then 0. Entries whose connection is gone are cleared out as well.
    for (qsizetype i = connections_.size() - 1; i >= 0; --i) {
        const QPointer<Connection> c = connections_.at(i);
        if (c && !sameHost(c->peerAddress(), peer))
            continue;
        connections_.removeAt(i);
        if (c)
            c->release();
    }
}

void ServerSocket::drop(Connection* c) {
    remove(c);
}

void ServerSocket::remove(Connection* c) {
    for (qsizetype i = 0; i < connections_.size(); ++i) {
        if (connections_.at(i) == c) {
            connections_.removeAt(i);
            c->release();
            return;
        }
    }
}

} // namespace net
