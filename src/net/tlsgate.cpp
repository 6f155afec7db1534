#include "net/tlsgate.h"

#include "net/connection.h"
#include "net/linksecurity.h"
#include "trust/firstbytes.h"

#include <QPointer>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace net {

namespace {

// Watches `socket`'s handshake: `passed` once it is encrypted and its certificate judged
// good, `refused` otherwise; a handshake that stalls is refused too.
void judgeHandshake(QSslSocket* socket, const LinkSecurity* security, std::function<void()> passed,
                    std::function<void(const QString&)> refused) {
    auto done = std::make_shared<bool>(false);
    auto refuse = [socket, done, refused](const QString& message) {
        if (*done)
            return;
        *done = true;
        socket->abort();
        if (refused)
            refused(message);
    };
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, socket, [refuse] {
        refuse(u"Шифрованное соединение не установлено: собеседник не ответил вовремя"_s);
    });
    limit->start(Connection::HandshakeLimitMs);
    QObject::connect(
        socket, &QSslSocket::encrypted, socket, [socket, security, done, refuse, passed, limit] {
            limit->stop();
            const QString verdict =
                socket->sessionProtocol() != QSsl::TlsV1_3
                    ? u"Шифрованное соединение не установлено: собеседник не "
                      u"знает TLS 1.3"_s
                    : security->judge(socket->peerAddress(), socket->peerCertificate());
            if (!verdict.isEmpty())
                return refuse(verdict);
            *done = true;
            if (passed)
                passed();
        });
    QObject::connect(socket, &QSslSocket::errorOccurred, socket, [socket, done, refuse] {
        if (!*done)
            refuse(u"Шифрованное соединение не установлено: %1"_s.arg(socket->errorString()));
    });
}

} // namespace

QTcpSocket* fileLinkSocket(const LinkSecurity* security, const QHostAddress& peer,
                           std::function<void()> secured,
                           std::function<void(const QString&)> refused) {
    if (!security || !security->requiredFrom(peer))
        return new QTcpSocket;
    QSslSocket* socket = security->newSocket();
    QObject::connect(socket, &QSslSocket::connected, socket,
                     [socket] { socket->startClientEncryption(); });
    judgeHandshake(socket, security, std::move(secured), std::move(refused));
    return socket;
}

bool holdForTls(QTcpSocket* plain, const LinkSecurity* security, QObject* parent,
                std::function<void(QSslSocket*)> take,
                std::function<void(const QString&)> refused) {
    if (!security || !security->requiredFrom(plain->peerAddress()) || plain->bytesAvailable() > 0)
        return false;
    const int descriptor = ::fcntl(int(plain->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    {
        const QSignalBlocker quiet(plain);
        plain->abort();
    }
    plain->deleteLater();
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, parent);
    auto handedOn = std::make_shared<bool>(false);
    QObject::connect(notifier, &QObject::destroyed, [descriptor, handedOn] {
        if (!*handedOn)
            ::close(descriptor);
    });
    auto* limit = new QTimer(notifier);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, notifier, &QObject::deleteLater);
    limit->start(Connection::HandshakeLimitMs);
    QObject::connect(notifier, &QSocketNotifier::activated, parent,
                     [notifier, descriptor, handedOn, security, parent, take, refused] {
                         const QByteArray head = firstbytes::peek(descriptor);
                         const firstbytes::Kind kind = firstbytes::classify(head);
                         notifier->setEnabled(false);
                         notifier->deleteLater();
                         if (head.isEmpty() || (kind != firstbytes::Kind::ClientHello &&
                                                kind != firstbytes::Kind::NeedMore))
                             return; // closed, or plain where only TLS may come now
                         QSslSocket* socket = security->newSocket();
                         socket->setParent(parent);
                         *handedOn = true;
                         if (!socket->setSocketDescriptor(descriptor)) {
                             ::close(descriptor);
                             socket->deleteLater();
                             return;
                         }
                         const QPointer<QSslSocket> held(socket);
                         judgeHandshake(
                             socket, security,
                             [held, take] {
                                 if (held && take)
                                     take(held);
                             },
                             [held, refused](const QString& message) {
                                 if (held)
                                     held->deleteLater();
                                 if (refused)
                                     refused(message);
                             });
                         socket->startServerEncryption();
                     });
    return true;
}

} // namespace net
