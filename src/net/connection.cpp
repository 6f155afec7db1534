#include "net/connection.h"

#include "core/error.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace net {

namespace {

// A peer that vanishes without a word (a crash, a pulled cable) ends the connection within
// about a minute instead of leaving it standing for hours.
constexpr int KeepIdleS = 30;
constexpr int KeepIntervalS = 10;
constexpr int KeepProbes = 3;

void keepAlive(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KeepIdleS, sizeof KeepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KeepIntervalS, sizeof KeepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KeepProbes, sizeof KeepProbes);
}

// The system's own receive buffer would grow to megabytes under a flood. What lies there is
// read before the peer's close is reported, so a small one keeps that report within moments
// of the close; text and game frames need no more.
constexpr int SystemReceiveBytes = 64 * 1024;

void boundSystemBuffer(int fd) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &SystemReceiveBytes, sizeof SystemReceiveBytes);
}

// After the peer's FIN the socket waits for our own close; a reset leaves it closed. Asked
// only while our side has sent no FIN: once both have, the socket is closed as well.
bool endedByReset(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

} // namespace

Connection::Connection(QTcpSocket* socket, QObject* parent)
    : QObject(parent), socket_(socket), tls_(qobject_cast<QSslSocket*>(socket)) {
    socket_->setParent(this);
    socket_->setReadBufferSize(ReadBufferBytes);
    connect(socket_, &QTcpSocket::connected, this, [this] {
        watchLink();
        if (connectWhenSecured_) {
            tlsStarted_ = true;
            handshakeLimit_.start();
            tls_->startClientEncryption();
            return;
        }
        QMetaObject::invokeMethod(this, &Connection::deliverConnected, Qt::QueuedConnection);
    });
    handshakeLimit_.setSingleShot(true);
    handshakeLimit_.setInterval(HandshakeLimitMs);
    connect(&handshakeLimit_, &QTimer::timeout, this, [this] {
        failTls(u"Шифрованное соединение не установлено: собеседник не ответил вовремя"_s);
    });
    if (tls_)
        connect(tls_, &QSslSocket::encrypted, this, &Connection::onEncrypted);
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::scheduleRead);
    connect(socket_, &QTcpSocket::disconnected, this, &Connection::onDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &Connection::onError);
    if (socket_->state() == QAbstractSocket::ConnectedState)
        watchLink(); // an accepted connection
}

Connection::~Connection() {
    shutDown();
    releaseWatch();
}

QString Connection::remoteAddress() const {
    return addressText(peerAddress());
}

bool Connection::isConnected() const {
    return socket_ && !shutDown_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void Connection::sendText(const QString& text) {
    sendBytes(text::encode(text));
}

void Connection::sendBytes(const QByteArray& bytes) {
    if (isConnected() && !bytes.isEmpty())
        socket_->write(bytes);
}

QString Connection::receiveText(qint64 maxBytes) {
    return text::decode(receiveBytes(maxBytes));
}

QByteArray Connection::receiveBytes(qint64 maxBytes) {
    if (!socket_)
        return {};
    QByteArray bytes = maxBytes < 0 ? socket_->readAll() : socket_->read(maxBytes);
    if (socket_->bytesAvailable() > 0)
        scheduleRead();
    return bytes;
}

qint64 Connection::bytesAvailable() const {
    return socket_ ? socket_->bytesAvailable() : 0;
}

void Connection::secureOnConnect(Judge judge) {
    if (!tls_)
        throw Error(u"Шифрованное соединение не установлено: сокет не умеет TLS"_s);
    judge_ = std::move(judge);
    connectWhenSecured_ = true;
}

void Connection::startTls(bool asServer, Judge judge) {
    if (!tls_ || tlsStarted_ || !isConnected())
        throw Error(u"Шифрованное соединение не установлено: соединение уже не годится"_s);
    judge_ = std::move(judge);
    tlsStarted_ = true;
    handshakeLimit_.start();
    if (asServer)
        tls_->startServerEncryption();
    else
        tls_->startClientEncryption();
}

QSslCertificate Connection::peerCertificate() const {
    return secured_ && tls_ ? tls_->peerCertificate() : QSslCertificate();
}

void Connection::readPending() {
    if (socket_ && socket_->bytesAvailable() > 0)
        scheduleRead();
}

void Connection::onEncrypted() {
    if (shutDown_ || endSeen_ || secured_)
        return;
    handshakeLimit_.stop();
    if (tls_->sessionProtocol() != QSsl::TlsV1_3)
        return failTls(u"Шифрованное соединение не установлено: собеседник не знает TLS 1.3"_s);
    const QSslCertificate certificate = tls_->peerCertificate();
    if (certificate.isNull())
        return failTls(u"Собеседник не предъявил ключ. Соединение прервано"_s);
    const QString refused = judge_ ? judge_(certificate) : QString();
    if (!refused.isEmpty())
        return failTls(refused);
    secured_ = true;
    if (connectWhenSecured_)
        QMetaObject::invokeMethod(this, &Connection::deliverConnected, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!shutDown_ && socket_ && !ended_)
                    raise([this] { emit secured(); });
            },
            Qt::QueuedConnection);
    if (socket_->bytesAvailable() > 0)
        scheduleRead();
}

// Nothing more goes either way: the socket is cut at once, and the end is a failure.
void Connection::failTls(const QString& message) {
    if (shutDown_ || endSeen_ || !socket_)
        return;
    endSeen_ = true;
    handshakeLimit_.stop();
    releaseWatch();
    failureCode_ = socketErrorCode(QAbstractSocket::SslHandshakeFailedError);
    failureText_ = message;
    socket_->abort();
    QMetaObject::invokeMethod(this, &Connection::deliverFailure, Qt::QueuedConnection);
}

void Connection::shutDown() {
    if (shutDown_ || !socket_)
        return;
    shutDown_ = true;
    releaseWatch();
    QTcpSocket* s = socket_;
    s->disconnect(this);
    // The socket leaves this object so that it can finish writing after we are gone; the
    // application takes it, so that one still closing when the program ends goes with it.
    s->setParent(QCoreApplication::instance());
    socket_ = nullptr;
    if (s->state() == QAbstractSocket::UnconnectedState) {
        s->deleteLater();
        return;
    }
    // A dial still under way is called off: left to itself it would reach the peer later
    // and show up there as a connection that nobody here wants.
    if (s->state() == QAbstractSocket::HostLookupState ||
        s->state() == QAbstractSocket::ConnectingState) {
        s->abort();
        s->deleteLater();
        return;
    }
    if (tls_ && tlsStarted_) {
        // TLS says its own goodbye (close_notify) once the last bytes are out.
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::errorOccurred, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
        if (secured_)
            s->disconnectFromHost();
        else
            s->abort();
        QTimer::singleShot(10000, s, [s] {
            s->abort();
            s->deleteLater();
        });
        return;
    }
    // Closing the descriptor while bytes from the peer lie unread would answer the peer with
    // a reset, and it would take us for broken. So only our sending side is closed, once the
    // last bytes are out; what still comes is dropped until the peer closes too.
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::errorOccurred, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
    auto finishSending = [s] {
        if (s->bytesToWrite() == 0 && s->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(s->socketDescriptor()), SHUT_WR);
    };
    QObject::connect(s, &QTcpSocket::bytesWritten, s, finishSending);
    s->readAll();
    finishSending();
    QTimer::singleShot(10000, s, [s] {
        s->abort();
        s->deleteLater();
    });
}

void Connection::release() {
    shutDown();
    if (raising_ > 0)
        releaseAsked_ = true;
    else
        deleteLater();
}

template <class F> bool Connection::raise(F emitIt) {
    QPointer<Connection> self(this);
    ++raising_;
    emitIt();
    if (!self)
        return false; // deleted outright with its owner
    if (--raising_ == 0 && releaseAsked_) {
        deleteLater();
        return false;
    }
    return !shutDown_ && socket_;
}

void Connection::scheduleRead() {
    if (readQueued_)
        return;
    readQueued_ = true;
    QMetaObject::invokeMethod(this, &Connection::deliverRead, Qt::QueuedConnection);
}

void Connection::deliverRead() {
    readQueued_ = false;
    if (shutDown_ || !socket_)
        return;
    const qint64 waiting = socket_->bytesAvailable();
    if (waiting > 0 && !raise([this] { emit readable(); }))
        return;
    // Once the handler has taken all, or takes nothing more, the peer's close is reported.
    const qint64 left = socket_->bytesAvailable();
    if (closePending_ && (left == 0 || left == waiting)) {
        closePending_ = false;
        reportEnd();
    }
}

void Connection::deliverConnected() {
    if (!shutDown_ && socket_ && !ended_)
        raise([this] { emit connected(); });
}

void Connection::onError(QAbstractSocket::SocketError error) {
    // The peer's close and its reset both come as this error; disconnected() follows and
    // tells them apart.
    if (shutDown_ || endSeen_ || error == QAbstractSocket::RemoteHostClosedError)
        return;
    if (tlsStarted_) {
        // OpenSSL's own words stay in brackets, for whoever looks into it further.
        const QString detail = socket_->errorString();
        return failTls(secured_ ? u"Шифрованное соединение прервано: %1"_s.arg(detail)
                                : u"Шифрованное соединение не установлено: %1"_s.arg(detail));
    }
    endSeen_ = true;
    releaseWatch();
    failureCode_ = socketErrorCode(error);
    failureText_ = socketErrorText(error, socket_->errorString());
    QMetaObject::invokeMethod(this, &Connection::deliverFailure, Qt::QueuedConnection);
}

void Connection::deliverFailure() {
    if (shutDown_ || !socket_ || ended_)
        return;
    ended_ = true;
    raise([this] { emit failed(failureCode_, failureText_); });
}

void Connection::onDisconnected() {
    if (shutDown_ || endSeen_)
        return;
    if (tlsStarted_ && !secured_)
        return failTls(u"Шифрованное соединение не установлено: собеседник закрыл соединение"_s);
    endSeen_ = true;
    broken_ = watch_ >= 0 && endedByReset(watch_);
    // Held no longer than this: until it goes, the system keeps the socket and sends no FIN.
    releaseWatch();
    // What the peer sent before it went is read before its going is reported.
    closePending_ = true;
    scheduleRead();
}

void Connection::reportEnd() {
    if (ended_)
        return;
    ended_ = true;
    if (!broken_) {
        raise([this] { emit closedByPeer(); });
        return;
    }
    const auto reset = QAbstractSocket::RemoteHostClosedError;
    const QString text = socketErrorText(reset, socket_->errorString());
    raise([&] { emit failed(socketErrorCode(reset), text); });
}

void Connection::watchLink() {
    if (socket_)
        peer_ = socket_->peerAddress();
    const qintptr fd = socket_ ? socket_->socketDescriptor() : -1;
    if (fd < 0 || watch_ >= 0)
        return;
    keepAlive(int(fd));
    boundSystemBuffer(int(fd));
    watch_ = ::fcntl(int(fd), F_DUPFD_CLOEXEC, 0);
}

void Connection::releaseWatch() {
    if (watch_ < 0)
        return;
    ::close(watch_);
    watch_ = -1;
}

namespace {

struct KnownError {
    QAbstractSocket::SocketError error;
    int code; // the numbers a Windows peer's user would know them by
    const char16_t* text;
};

constexpr KnownError KnownErrors[] = {
    {QAbstractSocket::ConnectionRefusedError, 10061, u"в соединении отказано"},
    {QAbstractSocket::RemoteHostClosedError, 10054, u"соединение разорвано удалённым компьютером"},
    {QAbstractSocket::HostNotFoundError, 11001, u"компьютер не найден"},
    {QAbstractSocket::SocketAccessError, 10013, u"нет прав"},
    {QAbstractSocket::SocketTimeoutError, 10060, u"время ожидания истекло"},
    {QAbstractSocket::NetworkError, 10050, u"сеть недоступна"},
    {QAbstractSocket::AddressInUseError, 10048, u"адрес уже используется"},
    {QAbstractSocket::SocketAddressNotAvailableError, 10049, u"адрес недоступен"},
};

const KnownError* known(QAbstractSocket::SocketError error) {
    for (const KnownError& k : KnownErrors)
        if (k.error == error)
            return &k;
    return nullptr;
}

} // namespace

int socketErrorCode(QAbstractSocket::SocketError error) {
    const KnownError* k = known(error);
    return k ? k->code : 10000 + int(error) + 1;
}

QString socketErrorText(QAbstractSocket::SocketError error, const QString& detail) {
    const KnownError* k = known(error);
    return u"Ошибка сокета %1: %2"_s.arg(socketErrorCode(error))
        .arg(k ? QString::fromUtf16(k->text) : detail);
}

} // namespace net
