#include "net/clientsocket.h"

#include "net/connection.h"
#include "net/hostresolver.h"

#include <QTcpSocket>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace net {

ClientSocket::ClientSocket(Guard& guard, QObject* parent) : QObject(parent), guard_(guard) {}

ClientSocket::~ClientSocket() {
    onDisconnect = nullptr; // no handler runs while the owner is being torn down
    dropConnection();
}

void ClientSocket::setHost(const QString& host) {
    if (active_)
        throw Error(u"Нельзя сменить адрес открытого сокета"_s);
    host_ = host;
}

void ClientSocket::setPort(int port) {
    if (active_)
        throw Error(u"Нельзя сменить порт открытого сокета"_s);
    port_ = port;
}

bool ClientSocket::isDialling() const {
    return connection_ && !active_;
}

void ClientSocket::setRefusedRetries(int count, int delayMs) {
    retries_ = count;
    retryDelayMs_ = delayMs;
}

void ClientSocket::open() {
    if (active_)
        return;
    retriesLeft_ = retries_;
    dial();
}

void ClientSocket::dial() {
    dropConnection();
    if (host_.trimmed().isEmpty())
        throw Error(u"Не указан компьютер для соединения"_s);
    if (port_ < 1 || port_ > 65535)
        throw Error(u"Недопустимый номер порта %1"_s.arg(port_));
    auto* socket = new QTcpSocket;
    if (!bindAddress_.isNull() && !socket->bind(bindAddress_, 0)) {
        const QString message = socketErrorText(socket->error(), socket->errorString());
        delete socket;
        throw Error(message);
    }
    auto* c = new Connection(socket, this);
    connection_ = c;
    ++dialId_;
    connect(c, &Connection::connected, this, &ClientSocket::handleConnected);
    connect(c, &Connection::readable, this, [this, c] {
        // What no handler takes is dropped, so a peer cannot pile bytes up here.
        if (!onRead) {
            c->receiveBytes();
            return;
        }
        guard_([this] { onRead(); });
    });
    // A peer's close ends the link as ours does; before the connect it only drops the dial.
    connect(c, &Connection::closedByPeer, this, &ClientSocket::close);
    connect(c, &Connection::failed, this, [this](int code, const QString& message) {
        handleFailed(code, message, code == socketErrorCode(QAbstractSocket::HostNotFoundError));
    });
    const QString name = host_.trimmed();
    // An address is dialled as typed, its scope kept: a link-local one needs its interface.
    const QHostAddress typed = typedAddress(name);
    if (!typed.isNull()) {
        socket->connectToHost(plainAddress(typed), quint16(port_));
        return;
    }
    if (!resolver_) {
        socket->connectToHost(name, quint16(port_));
        return;
    }
    resolver_->lookUp(name, c,
                      [this, c](const QList<QHostAddress>& addresses, const QString& error) {
                          lookupDone(c, addresses, error);
                      });
}

void ClientSocket::lookupDone(Connection* c, const QList<QHostAddress>& addresses,
                              const QString& error) {
    if (c != connection_ || active_)
        return; // the dial was dropped meanwhile
    // A bound source can only reach addresses of its own kind.
    for (const QHostAddress& a : addresses) {
        const QHostAddress to = plainAddress(a);
        if (bindAddress_.isNull() || to.protocol() == bindAddress_.protocol()) {
            c->socket()->connectToHost(to, quint16(port_));
            return;
        }
    }
    handleFailed(socketErrorCode(QAbstractSocket::HostNotFoundError),
                 socketErrorText(QAbstractSocket::HostNotFoundError, error), true);
}

void ClientSocket::close() {
    if (!active_) {
        dropConnection();
        return;
    }
    active_ = false;
    dropConnection();
    guard_([this] {
        if (onDisconnect)
            onDisconnect();
    });
}

void ClientSocket::sendText(const QString& text) {
    if (active_ && connection_)
        connection_->sendText(text);
}

QString ClientSocket::receiveText(qint64 maxBytes) {
    return connection_ ? connection_->receiveText(maxBytes) : QString();
}

Connection* ClientSocket::connection() const {
    return active_ ? connection_.data() : nullptr;
}

QHostAddress ClientSocket::peerAddress() const {
    return active_ && connection_ ? connection_->peerAddress() : QHostAddress();
}

void ClientSocket::handleConnected() {
    active_ = true;
    guard_([this] {
        if (onConnect)
            onConnect();
    });
}

void ClientSocket::handleFailed(int code, const QString& message, bool lookupFailed) {
    const bool wasActive = active_;
    if (lookupFailed) {
        // A name that does not resolve is the socket layer's own error: no event.
        dropConnection();
        guard_.report(message);
        return;
    }
    if (!wasActive && code == socketErrorCode(QAbstractSocket::ConnectionRefusedError) &&
        retriesLeft_ > 0) {
        --retriesLeft_;
        dropConnection();
        const quint64 id = ++dialId_;
        QTimer::singleShot(retryDelayMs_, this, [this, id] {
            if (id == dialId_ && !active_ && !connection_)
                guard_([this] { dial(); });
        });
        return;
    }
    QPointer<ClientSocket> self(this);
    QPointer<Connection> failed = connection_;
    guard_([&] {
        int c = code;
        if (onError)
            onError(c);
        if (c != 0)
            guard_.report(message);
    });
    // The box's loop may have closed this socket, dialled again or deleted it: what stands
    // now stays.
    if (!self || connection_ != failed)
        return;
    if (wasActive)
        close(); // the connection is gone: its disconnect event follows the error
    else
        dropConnection();
}

void ClientSocket::dropConnection() {
    ++dialId_; // a retry that is still pending belongs to a dial that is over now
    if (Connection* c = connection_) {
        connection_ = nullptr;
        c->release();
    }
}

} // namespace net
