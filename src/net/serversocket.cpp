#include "net/serversocket.h"

#include "net/acceptpause.h"
#include "net/connection.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace Qt::Literals::StringLiterals;

namespace net {

ServerSocket::ServerSocket(Guard& guard, QObject* parent) : QObject(parent), guard_(guard) {}

ServerSocket::~ServerSocket() {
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
    if (port_ < 1 || port_ > 65535)
        throw Error(u"Недопустимый номер порта %1"_s.arg(port_));
    auto* server = new QTcpServer(this);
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
    server_ = server;
    restAfterFailedAccepts(*server_);
    connect(server_, &QTcpServer::newConnection, this, &ServerSocket::acceptPending);
}

void ServerSocket::close() {
    if (!server_)
        return;
    QTcpServer* server = server_;
    server_ = nullptr;
    server->close();
    server->deleteLater();
    const auto list = connections_;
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

bool ServerSocket::holds(const Connection* c) const {
    for (const auto& p : connections_)
        if (p == c)
            return true;
    return false;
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
        if (onePerHost_)
            dropConnectionsFrom(socket->peerAddress());
        auto* c = new Connection(socket, this);
        connections_.append(c);
        QPointer<Connection> guardC(c);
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
        guard_([&] {
            if (onClientConnect)
                onClientConnect(c);
        });
        if (!self)
            return;
        if (!guardC || !holds(c))
            continue; // the handler closed the listener
        guard_([&] {
            if (onAccept)
                onAccept(c);
        });
        if (!self)
            return;
    }
}

void ServerSocket::connectionClosed(Connection* c) {
    if (!holds(c))
        return;
    QPointer<ServerSocket> self(this);
    guard_([&] {
        if (onClientDisconnect)
            onClientDisconnect(c);
    });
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
