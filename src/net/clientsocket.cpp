#include "net/clientsocket.h"

#include "net/connection.h"
#include "net/hostresolver.h"
#include "net/linksecurity.h"

#include <QSslSocket>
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

void ClientSocket::setSecurity(const LinkSecurity* security, bool inPlace) {
    security_ = security;
    inPlace_ = inPlace;
}

void ClientSocket::upgrade() {
    if (!security_)
        return;
    secure_ = true;
    if (!active_) {
        if (connection_) // a plain dial under way is dialled again under TLS
            dial();
        return;
    }
    if (replacement_)
        return;
    Connection* c = makeConnection(true);
    replacement_ = c;
    connect(c, &Connection::connected, this, [this, c] { replaceWith(c); });
    const auto failedSo = [this, c](const QString& message) {
        if (replacement_ != c)
            return;
        replacement_ = nullptr;
        c->release();
        QPointer<ClientSocket> self(this);
        guard_.report(message);
        if (self)
            close();
    };
    connect(c, &Connection::failed, this,
            [failedSo](int, const QString& message) { failedSo(message); });
    connect(c, &Connection::closedByPeer, this, [failedSo] {
        failedSo(u"Шифрованное соединение не установлено: собеседник закрыл соединение"_s);
    });
    // The address the plain link reached: no second lookup, no other computer.
    c->socket()->connectToHost(connection_->peerAddress(), quint16(port_));
}

void ClientSocket::replaceWith(Connection* c) {
    if (replacement_ != c || !active_)
        return;
    replacement_ = nullptr;
    c->disconnect(this);
    Connection* old = connection_;
    connection_ = c;
    wire(c);
    if (old) {
        // The listener may not have taken the new connection yet (its side of the handshake
        // ends after ours): were the old one closed now, it would see the link end. So the
        // old one goes quiet and waits for the listener to close it, which it does as it
        // takes the new one.
        old->disconnect(this);
        QPointer<Connection> quiet(old);
        connect(old, &Connection::readable, old, [old] { old->receiveBytes(); });
        connect(old, &Connection::closedByPeer, old, &Connection::release);
        connect(old, &Connection::failed, old, &Connection::release);
        QTimer::singleShot(Connection::HandshakeLimitMs, old, [quiet] {
            if (quiet)
                quiet->release();
        });
    }
    c->readPending();
    guard_([this] {
        if (onSecured)
            onSecured();
    });
}

Connection* ClientSocket::makeConnection(bool secure) {
    QTcpSocket* socket =
        security_ && (secure || inPlace_) ? security_->newSocket() : new QTcpSocket;
    if (!bindAddress_.isNull() && !socket->bind(bindAddress_, 0)) {
        const QString message = socketErrorText(socket->error(), socket->errorString());
        delete socket;
        throw Error(message);
    }
    auto* c = new Connection(socket, this);
    if (secure) {
        const LinkSecurity* security = security_;
        c->secureOnConnect([security, c](const QSslCertificate& certificate) {
            return security->judge(c->peerAddress(), certificate);
        });
    }
    return c;
}

void ClientSocket::wire(Connection* c) {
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
}

void ClientSocket::dial() {
    dropConnection();
    if (host_.trimmed().isEmpty())
        throw Error(u"Не указан компьютер для соединения"_s);
    if (port_ < 1 || port_ > 65535)
        throw Error(u"Недопустимый номер порта %1"_s.arg(port_));
    Connection* c = makeConnection(secure_);
    QTcpSocket* socket = c->socket();
    connection_ = c;
    ++dialId_;
    connect(c, &Connection::connected, this, &ClientSocket::handleConnected);
    wire(c);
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
    QPointer<ClientSocket> self(this);
    guard_([this] {
        if (onConnect)
            onConnect();
    });
    if (self && active_ && connection_ && connection_->isEncrypted())
        guard_([this] {
            if (onSecured)
                onSecured();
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
    if (Connection* r = replacement_) {
        replacement_ = nullptr;
        r->release();
    }
    if (Connection* c = connection_) {
        connection_ = nullptr;
        c->release();
    }
}

} // namespace net
